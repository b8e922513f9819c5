// Message contents in the chat page over the real chat manager and core, signed in against the
// test peer with its image server: demo2's pictures load through the resource console (three
// attempts a second apart when the server has no such picture), faces and mentions show, and a
// video's card shows its placeholder until the thumbnail came.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QImage>
#include <QBuffer>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>

#include "app/chat/ChatManager.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/toolkit/AppStrings.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/runtime/events/NotificationEvent.h"
#include "peer/MessageAnswers.h"
#include "peer/MessageContentAnswers.h"
#include "peer/PeerMediaServers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chatpage/ChatPagePeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;
using Clock = std::chrono::steady_clock;

std::vector<uint8_t> pngBytes(int width, int height, QColor color) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return {bytes.begin(), bytes.end()};
}

// Receives the URLs the desktop would open (the image viewer's handler of file URLs).
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

class ContentsPeerTest : public test::ChatPagePeerFixture {
  protected:
    void openPage() {
        ASSERT_TRUE(media_.start(wire));
        ASSERT_NO_FATAL_FAILURE(test::ChatPagePeerFixture::openPage(520, 700));
    }
    void TearDown() override {
        page_.reset();
        media_.stop();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        test::ChatPagePeerFixture::TearDown();
    }
    QString src(const std::string& fileId) {
        return js(QString::fromStdString("(function(){var i=document.querySelector('#img_" + fileId +
                                         " img'); return i ? i.getAttribute('src') : '';})()"));
    }
    void push(const std::vector<ZuBMMessageContentPtr>& contents) {
        peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid, MessageBodyXml::write(contents));
    }

    peer::PeerMediaServers media_;
};

TEST_F(ContentsPeerTest, DemosPicturesLoadAndAMissingOneIsTriedThreeTimes) {
    installAppStrings(QStringLiteral("zh_CN"));
    ASSERT_NO_FATAL_FAILURE(openPage());

    // A picture the image server has: its file after the load.
    const std::string md5 = media_.images().putImage(pngBytes(240, 140, QColor(90, 160, 230)));
    auto picture = std::make_shared<ZuBMMessageContentPicture>();
    picture->fileID = md5;
    picture->type = "png";
    picture->name = "one.png";
    auto face = std::make_shared<ZuBMMessageContentFace>();
    face->name = "nosuchface";
    push({face, picture});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return src(md5).startsWith(QStringLiteral("data:image/png;base64,")); }, kWait))
        << src(md5).left(60).toStdString();
    EXPECT_TRUE(js(QStringLiteral("document.body.textContent")).contains(QStringLiteral("[nosuchface]")));

    // A click reaches the desktop's handler of file URLs with the picture's file.
    ui::setWorkspace(std::make_shared<ui::DesktopWorkspace>());
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    js(QString::fromStdString("document.querySelector('#img_" + md5 + " img').click()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !catcher.urls.isEmpty(); }, kWait));
    ASSERT_TRUE(catcher.urls.front().isLocalFile()) << catcher.urls.front().toString().toStdString();
    EXPECT_EQ(QImage(catcher.urls.front().toLocalFile()).size(), QSize(240, 140));

    // A picture the server does not have: three downloads a second apart, then the failure.
    const int before = media_.images().downloadRequests();
    std::vector<Clock::time_point> attempts;
    auto missing = std::make_shared<ZuBMMessageContentPicture>();
    missing->fileID = "0123456789abcdef0123456789abcdef";
    missing->type = "png";
    missing->name = "missing.png";
    push({missing});
    int seen = before;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const int now = media_.images().downloadRequests();
            while (seen < now) {
                attempts.push_back(Clock::now());
                ++seen;
            }
            return src(missing->fileID) == QStringLiteral("./img_failed.png");
        },
        kWait))
        << src(missing->fileID).toStdString();
    QTest::qWait(1500);
    EXPECT_EQ(media_.images().downloadRequests() - before, 3);
    ASSERT_EQ(attempts.size(), 3u);
    for (size_t i = 1; i < attempts.size(); ++i)
        EXPECT_GE(attempts[i] - attempts[i - 1], std::chrono::milliseconds(800));
}

TEST_F(ContentsPeerTest, AnHdVoiceClipShowsTheServersRecognisedWordsAsText) {
    installAppStrings(QStringLiteral("zh_CN"));
    ASSERT_NO_FATAL_FAILURE(openPage());
    // demo2's clip, stored on the resource server.
    const std::string md5 = media_.resources().putFile(std::vector<uint8_t>(3000, 7), 4242);
    auto clip = std::make_shared<ZuBMMessageContentHdVoice>();
    clip->fileID = md5;
    clip->fid = "4242";
    clip->type = "amr";
    clip->duration = 10000;
    push({clip});
    const QString id = QString::fromStdString("hdaudio_" + md5);
    const auto box = [&] {
        return js(QStringLiteral("(function(){var b=document.querySelector('#") + id +
                  QStringLiteral(" .hdvoice_text'); return b ? b.textContent : '-';})()"));
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return box() == QStringLiteral(""); }, kWait)) << box().toStdString();
    // Received and unplayed: the animation and the unread dot.
    EXPECT_EQ(js(QStringLiteral("String(document.querySelectorAll('#") + id +
                 QStringLiteral(" .hdvoice.animation, #") + id + QStringLiteral(" .hdvoice_unread').length)")),
              QStringLiteral("2"));

    // Done: the words show as text. (The server's "still converting" answers are covered with
    // the page alone: over the wire the client asks once and hears no further answer.)
    peer::scriptVoiceRecognition(wire, {{"200", "<b>&'"}});
    js(QStringLiteral("executeUINative('") + id + QStringLiteral("', 'retryAudioText', {objId: '") + id +
       QStringLiteral("', fid: '4242'})"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box() == QStringLiteral("语音转文字<b>&'"); }, kWait))
        << box().toStdString() << " after " << peer::scriptedRecognitionRequests(wire) << " requests";
    EXPECT_EQ(peer::scriptedRecognitionRequests(wire), 1);
    EXPECT_EQ(js(QStringLiteral("String(document.querySelectorAll('#") + id + QStringLiteral(" .hdvoice_text b').length)")),
              QStringLiteral("0"));
}

TEST_F(ContentsPeerTest, ADemo2VideoShowsItsPlaceholderThenTheThumbnailFromTheImageServer) {
    installAppStrings(QStringLiteral("zh_CN"));
    ASSERT_NO_FATAL_FAILURE(openPage());
    const std::string thumb = media_.images().putImage(pngBytes(640, 360, QColor(200, 90, 60)));
    media_.images().holdAnswers(true);
    auto video = std::make_shared<ZuBMMessageContentVideo>();
    video->fileID = "VID-PEER";
    video->fid = "peer-fid";
    video->name = "trip";
    video->type = ".mp4";
    video->size = 1500000;
    video->duration = 3725;
    video->thumbMd5 = thumb;
    video->thumbSize = {640, 360};
    push({video});
    const auto card = [&](const char* expression) {
        return js(QStringLiteral("(function(){var c=document.querySelector('.video_item'); return c ? String(") +
                  QString::fromLatin1(expression) + QStringLiteral(") : '-';})()"));
    };
    // The placeholder while the thumbnail is on its way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card("c.querySelectorAll('img.video_defaultimg').length") == "1"; }, kWait))
        << pageText().toStdString();
    EXPECT_EQ(card("c.querySelector('.video_size').textContent"), QStringLiteral("1.4MB"));
    EXPECT_EQ(card("c.querySelector('.video_duration').textContent"), QStringLiteral("62:05"));
    EXPECT_EQ(card("c.getAttribute('style')"), QStringLiteral("width:600.0px;height:337.0px;"));
    EXPECT_EQ(card("c.querySelector('.video_img_action').getAttribute('src')"),
              QStringLiteral("./video_download_start.png"));
    // The server answers: the card is built again with the thumbnail.
    media_.images().holdAnswers(false);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card("(c.querySelector('img.video_thumbimg') || {src: ''}).src.slice(0, 22)") == "data:image/png;base64,"; },
        kWait));
    EXPECT_EQ(card("c.querySelectorAll('img.video_defaultimg').length"), QStringLiteral("0"));
}

}  // namespace
}  // namespace quenda::app

#include "ContentsPeerTest.moc"
