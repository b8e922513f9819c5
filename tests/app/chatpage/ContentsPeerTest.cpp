// Message contents in the chat page over the real chat manager and core, signed in against the
// test peer with its image server: demo2's pictures load through the resource console (three
// attempts a second apart when the server has no such picture), faces and mentions show, and a
// video's card shows its placeholder until the thumbnail came. Name cards of a colleague from
// the organisation's directory, a stranger, a group without portrait and a service account, each
// opening its information window.

#include <gtest/gtest.h>

#include <QDesktopServices>
#include <QLabel>
#include <QImage>
#include <QBuffer>
#include <QTest>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <chrono>
#include <future>

#include "app/chat/ChatManager.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/groups/GroupInfoWindowController.h"
#include "app/groups/GroupInfoWindowsInstall.h"
#include "app/groups/GroupWindowsInstall.h"
#include "app/profiles/ProfileWindows.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/entity/ZuBMGroup.h"
#include "model/groups/GroupManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"
#include "runtime/events/NotificationEvent.h"
#include "peer/MessageAnswers.h"
#include "peer/MessageContentAnswers.h"
#include "peer/PeerMediaServers.h"
#include "peer/SeedConversations.h"
#include "peer/SocialAnswers.h"
#include "tests/app/chat/OrganisationFixture.h"
#include "tests/app/chat/ServiceAccountsFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chatpage/ChatPagePeerFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"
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
        [&] { return src(md5).startsWith(QStringLiteral("quenda-picture:")); }, kWait))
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

    // A picture the server does not have: three downloads a second apart, then the failure. The
    // server notes when each request came, before it answered: the next attempt waits a second
    // from the answer, so the notes are that far apart however late the page is looked at.
    const auto downloadsOf = [&](const std::string& fileId) {
        std::vector<Clock::time_point> times;
        for (const auto& download : media_.images().downloads())
            if (download.md5 == fileId)
                times.push_back(download.at);
        return times;
    };
    const auto missingPicture = [](const std::string& fileId) {
        auto missing = std::make_shared<ZuBMMessageContentPicture>();
        missing->fileID = fileId;
        missing->type = "png";
        missing->name = "missing.png";
        return missing;
    };
    const std::string missing = "0123456789abcdef0123456789abcdef";
    push({missingPicture(missing)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return src(missing) == QStringLiteral("./img_failed.png"); },
                                kWait))
        << src(missing).toStdString();
    // A fourth download would come by the loader's own retry timer a second after the third,
    // which marks nothing. A second missing picture, pushed now, fails only after two such
    // seconds: by then that fourth download would have come.
    const std::string later = "fedcba9876543210fedcba9876543210";
    push({missingPicture(later)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return src(later) == QStringLiteral("./img_failed.png"); },
                                kWait))
        << src(later).toStdString();
    for (const std::string& fileId : {missing, later}) {
        SCOPED_TRACE(fileId);
        const auto attempts = downloadsOf(fileId);
        ASSERT_EQ(attempts.size(), 3u);
        for (size_t i = 1; i < attempts.size(); ++i)
            EXPECT_GE(attempts[i] - attempts[i - 1], std::chrono::milliseconds(800));
    }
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
        [&] {
            return card(
                       "String((function (i) { return !!i && "
                       "i.getAttribute('src').indexOf('quenda-picture:') === 0 &&"
                       " i.complete && i.naturalWidth > 0; "
                       "})(c.querySelector('img.video_thumbimg')))") == QStringLiteral("true");
        },
        kWait));
    EXPECT_EQ(card("c.querySelectorAll('img.video_defaultimg').length"), QStringLiteral("0"));
}

// demo in the peer's organisation (corporation 1) with a colleague among the friends (10003, "研发部"), a
// stranger the peer knows (10009), a group of demo's without portrait (12345) and a followed
// service account; the application's information windows are installed.
class NameCardsPeerTest : public test::WithServiceAccounts<test::WithOrganisation<ContentsPeerTest>> {
  protected:
    static constexpr int64_t kColleague = 10003;
    static constexpr int64_t kStranger = 10009;
    static constexpr int64_t kGroup = 12345;

    void installHooks(AppDelegate::Hooks&) override {
        installProfileWindows();
        installGroupWindows();
    }
    static std::shared_ptr<ZuBMMessageContentNameCardMsg> card(int64_t type, int64_t id,
                                                               std::string title, std::string digest) {
        auto content = std::make_shared<ZuBMMessageContentNameCardMsg>();
        content->cardtype = type;
        content->id = id;
        content->title = std::move(title);
        content->digest = std::move(digest);
        return content;
    }
    // The script of the card whose title reads `title`, as an expression ("c" is the card).
    QString onCard(const QString& title, const QString& expression) {
        return js(QStringLiteral("(function(){var c=[...document.querySelectorAll('.namecard-Box')].find("
                                 "function(b){var t=b.querySelector('[class^=namecard-title]');"
                                 "return t && t.textContent==%1;}); return c ? String(%2) : '-';})()")
                      .arg(QString::fromStdString(nlohmann::json(title.toStdString()).dump()), expression));
    }
    // The visible window of `kind` the UI manager holds, or null.
    QWidget* shownWindow(const char* kind) {
        auto ui = Facade::sharedInstance().uiManager();
        IWindowController* held = ui ? ui->windows().find(kind) : nullptr;
        QWidget* window = held ? held->window() : nullptr;
        return window && window->isVisible() ? window : nullptr;
    }
};

TEST_F(NameCardsPeerTest, ColleagueStrangerGroupAndServiceAccountCardsOpenTheirWindows) {
    installAppStrings(QStringLiteral("zh_CN"));
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.users[test::kDemoUid].friends.push_back({kColleague, 1, true, ""});
        s.persons[kColleague] = {{"nickname", "carol"}, {"status", "1"}};
        s.persons[kStranger] = {{"nickname", "陌生人"}, {"status", "1"}};
        peer::SocialGroup group;
        group.name = "团队周会";
        group.owner = test::kDemoUid;
        group.members = {test::kDemoUid, test::kFriendUid};
        s.groups[kGroup] = group;
        return 0;
    });
    // Corporation 1: the one whose colleagues' cards carry its logo.
    auto organisation = peer::demoOrganisation(test::kDemoUid, test::kFriendUid, {kColleague});
    organisation.corpId = 1;
    joinOrganisation(std::move(organisation));
    const auto accounts = peer::seedServiceAccounts(publicService.publicAccounts(), 1);
    ASSERT_EQ(accounts.size(), 1u);
    const int64_t account = accounts.front();
    ASSERT_NO_FATAL_FAILURE(openPage());
    auto access = CoreAccess::current();
    // What the cards are drawn from is in: the colleague's directory record, demo's group, the
    // followed account; demo has looked the stranger up before.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto record =
                access.staff ? access.staff->getCacheStaffById(UserId(kColleague)) : nullptr;
            return record && record->isValidStaff() &&
                   access.groups->getCachedGroupById(GroupId(kGroup)) &&
                   access.publicAccounts->getCachedPubById(PublicAccountId(account));
        },
        kWait))
        << "the directory record, the group or the service account never arrived";
    auto lookup = std::async(std::launch::async,
                             [&] { return access.persons->loadPersonById(UserId(kStranger)); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return lookup.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, kWait));
    ASSERT_NE(lookup.get(), nullptr);

    push({card(1, kColleague, "carol", "E10003")});
    push({card(1, kStranger, "陌生人", "stranger09")});
    push({card(2, kGroup, "团队周会", "")});
    push({card(7, account, "天气预报", "每日天气")});
    const QString colleague = QStringLiteral("同事1");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return count(QStringLiteral(".namecard-Box")) == 4 &&
                   onCard(colleague, QStringLiteral("1")) == QStringLiteral("1");
        },
        kWait))
        << pageText().toStdString();

    // The colleague: the directory's name and department, the organisation's logo.
    EXPECT_EQ(onCard(colleague, QStringLiteral("c.querySelector('.namecard-digest').textContent")),
              QStringLiteral("部门：研发部"));
    EXPECT_EQ(onCard(colleague, QStringLiteral("c.querySelectorAll('.namecard-logo').length")), QStringLiteral("1"));
    EXPECT_EQ(onCard(colleague, QStringLiteral("c.querySelector('.namecard-cardtype').textContent")),
              QStringLiteral("个人名片"));
    // The stranger: the account line, no logo.
    EXPECT_EQ(onCard(QStringLiteral("陌生人"), QStringLiteral("c.querySelector('.namecard-digest').textContent")),
              QStringLiteral("账号：stranger09"));
    EXPECT_EQ(onCard(QStringLiteral("陌生人"), QStringLiteral("c.querySelectorAll('.namecard-logo').length")),
              QStringLiteral("0"));
    // The group: its number, the coloured first character for a group without portrait.
    EXPECT_EQ(onCard(QStringLiteral("团队周会"), QStringLiteral("c.querySelector('.namecard-digest').textContent")),
              QStringLiteral("群号：12345"));
    EXPECT_EQ(onCard(QStringLiteral("团队周会"),
                     QStringLiteral("c.querySelector('.namecard-portrait-box-groupavatar').textContent")),
              QStringLiteral("团"));
    EXPECT_EQ(onCard(QStringLiteral("团队周会"),
                     QStringLiteral("getComputedStyle(c.querySelector('.namecard-portrait-box-groupavatar')).backgroundColor")),
              QStringLiteral("rgb(249, 110, 117)"));
    // The service account.
    EXPECT_EQ(onCard(QStringLiteral("天气预报"), QStringLiteral("c.querySelector('.namecard-cardtype').textContent")),
              QStringLiteral("服务号名片"));
    page_->view()->resize(520, 760);
    ASSERT_TRUE(quenda::test::waitForPageFrame(page_->view()->findChild<QWebEngineView*>()->page()));
    quenda::test::saveScreenshot(page_->view(), QStringLiteral("chat-page-cards-peer"));

    // A click on each card opens its window, showing that card's character.
    struct Click {
        QString title;
        const char* kind;
        QString shows;  // a label text of the opened window
    };
    const Click clicks[] = {
        {colleague, "personInfo", colleague},
        {QStringLiteral("陌生人"), "personInfo", QStringLiteral("陌生人")},
        {QStringLiteral("团队周会"), kGroupInfoWindowKind, QString()},
        {QStringLiteral("天气预报"), "pubInfo", QStringLiteral("天气预报")},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.title.toStdString());
        if (QWidget* open = shownWindow(c.kind))
            open->close();
        onCard(c.title, QStringLiteral("(c.click(), 1)"));
        QWidget* window = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (window = shownWindow(c.kind)) != nullptr; }, kWait))
            << "no window of kind " << c.kind;
        if (auto* groupWindow = dynamic_cast<GroupInfoWindowController*>(window)) {
            ASSERT_NE(groupWindow->group(), nullptr);
            EXPECT_EQ(groupWindow->group()->uid(), kGroup);
            EXPECT_EQ(groupWindow->selectedTab(), 0);
        }
        if (!c.shows.isEmpty()) {
            const auto shown = [&] {
                for (QLabel* label : window->findChildren<QLabel*>())
                    if (label->isVisible() && label->text() == c.shows)
                        return true;
                return false;
            };
            EXPECT_TRUE(QTest::qWaitFor(shown, kWait)) << "the window does not name " << c.shows.toStdString();
        }
        window->close();
    }
}

}  // namespace
}  // namespace quenda::app

#include "ContentsPeerTest.moc"
