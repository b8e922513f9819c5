// The message contents in the real chat page: pictures, faces, replies, links, mentions, voice
// lines and HD voice clips (played by the page's audio element, their words shown as text),
// the news, bus, to-do and share cards, the names a line brings; the page against the native
// tree, outside values in every field, and the screenshots "chat-page-media", "chat-page-names"
// and "chat-page-cards".

#include <gtest/gtest.h>

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <nlohmann/json.hpp>

#include "app/chatpage/ChatContentServices.h"
#include "app/chatpage/ChatWebPage.h"
#include "app/chatpage/PageMenus.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/WebViewAdapter.h"
#include "app/chatpage/ZuWebView.h"
#include "app/pagekit/PagePictures.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/IMessageServices.h"
#include "model/message/MsgRequestFields.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/crypto/SecurityHelper.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chatpage/ContentChatFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/support/LargePictures.h"
#include "tests/model/entity/FakeEntityServices.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// Held in a constant so that the lambda runs during static initialisation, before a test can
// create a web view. Chromium reads its flags from the environment when the web engine starts, so
// setting them inside a test could come too late. The value itself carries no information.
const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Milliseconds, as an upper bound for the waits below: `QTest::qWaitFor` returns as soon as its
// condition holds, so a passing test spends just the time the page really takes.
constexpr int kWait = 20000;
// A picture too large for the page is decoded whole off the GUI thread to make its thumbnail:
// a 16,000 x 16,000 one takes seconds, and several times as long on a loaded machine with other
// test programs beside it. The wait is a backstop above that road.
constexpr int kPictureWait = 90000;

// Turns the native tree into the same JSON shape that `kDescribePage` builds from the browser's
// DOM, so that `expectPageEqualsTree` can compare the two with one equality. It recurses through
// the children; a key added here has to be added to the script too, or the two sides differ
// everywhere.
nlohmann::json describe(const ui::PageElement& element) {
    // A text node carries just its tag and text, without id, classes, attributes or children,
    // matching the script's branch for node type 3.
    if (element.tag() == "#text")
        return {{"tag", "#text"}, {"text", element.text()}};
    nlohmann::json children = nlohmann::json::array();
    // An element's own text stands before its child elements, as the first text node does in the
    // DOM. Empty text is left out because the browser has no node for it; an empty entry here
    // would make equal trees compare as different.
    if (!element.text().empty())
        children.push_back({{"tag", "#text"}, {"text", element.text()}});
    for (const auto& child : element.children())
        children.push_back(describe(*child));
    return {{"tag", element.tag()},
            {"id", element.id()},
            {"classes", element.classes()},
            {"attributes", element.attributes()},
            {"children", children}};
}

// Runs in the page and returns a JSON string, which crosses to C++ as one plain value. Id and
// class are taken out of the attributes because they have keys of their own, as in `describe`. The
// class list and the children are arrays, so their order counts in the comparison.
constexpr const char* kDescribePage = R"JS(
(function () {
  function d(n) {
    if (n.nodeType === 3) return { tag: '#text', text: n.data };
    var o = { tag: n.tagName.toLowerCase(), id: n.id, classes: Array.from(n.classList),
              attributes: {}, children: [] };
    Array.from(n.attributes).forEach(function (a) {
      if (a.name !== 'id' && a.name !== 'class') o.attributes[a.name] = a.value;
    });
    for (var c = n.firstChild; c; c = c.nextSibling) o.children.push(d(c));
    return o;
  }
  return JSON.stringify(d(document.body));
})()
)JS";

// Receives the URLs the desktop would open (the image viewer's handler of file URLs).
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    // `QDesktopServices::setUrlHandler` finds this method by its name as a string and calls it
    // through the meta-object system. It therefore has to stay an invokable slot of that name, and
    // the file needs its moc include at the end.
    void open(const QUrl& url) { urls << url; }
};

// A picture file of that size, in one colour.
std::string pictureFile(const QString& folder, const QString& name, int width, int height,
                        QColor color, const char* format = "PNG") {
    // Writes over a file already there under that name, which the portrait test relies on to
    // replace a head picture in place. The format is passed explicitly and does not come from the
    // name, so a cache file without an extension can be a PNG. A JPEG may come back with slightly
    // shifted colours.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    const QString path = folder + QLatin1Char('/') + name;
    image.save(path, format);
    return path.toStdString();
}

// A short WAV file: half a second of a quiet tone.
std::string wavFile(const std::string& path) {
    // 8000 samples a second and 4000 samples of two bytes give 8000 bytes of sound, and with the
    // 44 header bytes a file of 8044 bytes. The page test checks for a duration above 0.4 seconds,
    // so shortening the clip would break that check.
    const uint32_t rate = 8000;
    const uint32_t samples = rate / 2;
    QByteArray data;
    // WAV numbers are little-endian. These two helpers write the lowest byte first by shifting, so
    // the result does not depend on the byte order of the machine.
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) data.append(char((v >> (8 * i)) & 0xff)); };
    auto u16 = [&](uint16_t v) { data.append(char(v & 0xff)); data.append(char(v >> 8)); };
    data.append("RIFF");
    // The RIFF size counts what follows its own eight bytes: 4 for the "WAVE" mark, 24 for the
    // format chunk, 8 for the data chunk's header, together 36, plus the samples. Here that is 36
    // + 8000 = 8036.
    u32(36 + samples * 2);
    data.append("WAVEfmt ");
    // The format chunk in order: its length of 16, plain PCM, one channel, the sample rate, the
    // bytes a second (8000 * 2 = 16000), two bytes a sample frame and 16 bits a sample. The fields
    // depend on each other, so a change of rate or width has to reach them all.
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    data.append("data");
    u32(samples * 2);
    // A square wave: 20 samples up and 20 down make a period of 40, thus 200 Hz at this rate. The
    // 800 is low against the 32767 a sample can hold, hence quiet.
    for (uint32_t i = 0; i < samples; ++i)
        u16(static_cast<uint16_t>(static_cast<int16_t>((i % 40 < 20) ? 800 : -800)));
    // The local `QFile` closes, and so flushes, when the function returns; the caller then finds
    // the whole file at the path it gets back.
    QFile file(QString::fromStdString(path));
    file.open(QIODevice::WriteOnly);
    file.write(data);
    return path;
}

// Drives the real controller and page over the fixture's fake services. A test first fills
// `contents_` with stored files and cached characters, builds its messages, then calls `open()`
// and `answerHistory()` in that order, and afterwards reads the page by script. Whatever a message
// needs at its first drawing has to be in place before the history is answered.
class ContentsWebTest : public test::ContentChatFixture {
  protected:
    // The fatal check ends this method when the base could not set itself up, before `group_` is
    // used.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::ContentChatFixture::SetUp());
        group_->setGroupName("team");
    }
    // The controller goes first, while the services and the folder its page uses still exist. The
    // URL handler is taken away because a test registers a catcher on its own stack, which is gone
    // by now; a leftover registration would point to a dead object.
    void TearDown() override {
        controller_.reset();
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    // Sent that many seconds into the chat.
    ZuBMMessagePtr message(std::vector<ZuBMMessageContentPtr> contents, int64_t seconds,
                           bool mine = false) {
        // The id is the time in milliseconds shifted left by 20 bits, so that later messages get
        // larger ids: second 10 gives 1765000010000 << 20. The multiplication runs in 64 bits,
        // which the result needs. The tests address elements by this id, so messages of one chat
        // need different seconds.
        return groupMessage(std::move(contents), mine,
                            uint64_t(uint64_t(1765000000 + seconds) * 1000) << 20,
                            Date{double(1765000000 + seconds)});
    }

    // Takes `page_` and `contents_` as they are at this moment into the context; a test that swaps
    // them has to do so before this call. The controller is asked to start the chat only after the
    // page's HTML has loaded.
    void open() {
        auto c = std::make_shared<ChatPageContext>();
        c->chatType = ZUBMChatType::Group;
        c->target = group_;
        c->uid = 77;
        c->services = page_;
        c->contents = contents_;
        controller_ = std::make_unique<V2ChatMessageViewController>();
        controller_->setContext(c);
        controller_->messageView()->resize(560, 900);
        controller_->messageView()->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->htmlLoaded(); }, kWait));
        controller_->initChat();
        // Starting the chat asks for the history exactly once, and that request stays pending
        // until `answerHistory` serves it. A test can therefore still prepare things between the
        // two calls.
        ASSERT_EQ(page_->historyRequests.size(), 1u);
    }
    // Needs a pending request, which `open()` guarantees; taking the front of an empty queue would
    // be undefined. The callback is moved out and its entry removed before it runs, so a request
    // made from within the callback is not the one that gets popped.
    void answerHistory(std::vector<ZuBMMessagePtr> newestFirst) {
        auto done = std::move(page_->historyRequests.front());
        page_->historyRequests.pop_front();
        done(std::move(newestFirst), nullptr);
        // Answering just starts the drawing. The count of messages still being loaded falls to
        // zero when they are in the page, and the tests read the page after that.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
    }
    // Runs a script in the page and waits for its value. When no value comes, the test is marked
    // as failed with the script's text and goes on with an invalid variant, which reads as 0,
    // false or an empty string. A later comparison with such a value can then look right although
    // the test has already failed.
    QVariant js(const QString& script) {
        const auto value =
            quenda::test::scriptValue(controller_->messageView()->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant());
    }
    // The selector is dumped as JSON, which quotes it as a valid script string. An element that is
    // not there gives an undefined text and no script error, so it reads as an empty string; a
    // check for empty text therefore does not prove that the element exists.
    QString text(const std::string& selector) {
        return js(QString::fromStdString("(document.querySelector(" + nlohmann::json(selector).dump() +
                                         ") || {}).textContent"))
            .toString();
    }
    // Flushing sends the adapter's gathered changes to the page, and waiting for the queued work
    // lets them arrive before the DOM is read; without either step the page would lag behind the
    // tree. Parsing runs without exceptions, so an unreadable answer fails the comparison and does
    // not end the test program. Call it when nothing is about to redraw, since the tree is read
    // after the page.
    void expectPageEqualsTree() {
        controller_->adapter().flush();
        ASSERT_TRUE(quenda::test::waitForQueuedWork());
        const QString page = js(QString::fromLatin1(kDescribePage)).toString();
        const nlohmann::json dom = nlohmann::json::parse(page.toStdString(), nullptr, false);
        EXPECT_EQ(dom, describe(controller_->adapter().document().body()));
    }
    void waitForPictures() {
        // A picture that failed to load also counts as complete, but with a natural width of 0, so
        // both conditions are needed. With a broken picture the wait runs to its end, and the
        // message then lists the addresses of the pictures that did not show.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return js(QStringLiteral("Array.from(document.images).every(function (i) {"
                                         " return i.complete && i.naturalWidth > 0; })"))
                    .toBool();
            },
            kPictureWait))
            << js(QStringLiteral("Array.from(document.images).filter(function (i) {"
                                 " return !(i.complete && i.naturalWidth > 0); }).map(function (i) {"
                                 " return i.getAttribute('src'); }).join(' ')"))
                   .toString()
                   .toStdString();
        // Loaded is not yet drawn: a further frame makes sure that a screenshot taken next has the
        // pictures in it.
        ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    }
    // Whether the picture of the selector shows a stored file: the page's own address of it,
    // loaded and decoded.
    bool storedShown(const std::string& selector) {
        return js(QString::fromStdString(
                      "(function (i) { return !!i && "
                      "i.getAttribute('src').indexOf('quenda-picture:') === 0 &&"
                      " i.complete && i.naturalWidth > 0; })(document.querySelector(" +
                      nlohmann::json(selector).dump() + "))"))
            .toBool();
    }
    // What the picture of the selector shows, for a failure's message.
    std::string pictureState(const std::string& selector) {
        // The address is cut at 80 characters, since a picture may also be shown by a data URL,
        // which holds the whole file and would flood the message.
        return js(QString::fromStdString(
                      "(function (i) { return !i ? 'none' : i.getAttribute('src').slice(0, 80) + ' "
                      "complete ' +"
                      " i.complete + ' width ' + i.naturalWidth; })(document.querySelector(" +
                      nlohmann::json(selector).dump() + "))"))
            .toString()
            .toStdString();
    }
    // The decimal form of the base id as it stands in the page's element ids, such as `#msg_`,
    // `#share_` or `#namecard_` followed by this number.
    static std::string idOf(const ZuBMMessagePtr& m) {
        return std::to_string(static_cast<long long>(m->s_basemsgid()));
    }
    // The news picture already in the cache, as the loader stores it.
    void cacheNewsPicture(const std::string& url, QColor color, int w = 480, int h = 200) {
        // The cache names a file by the MD5 of its address, without an extension. A test has to
        // call this before the history is answered; otherwise the card finds no file and the
        // loader tries the address over the network.
        const QString folder = dir_.path() + QStringLiteral("/Quenda/share_msg_images");
        QDir().mkpath(folder);
        pictureFile(folder, QString::fromStdString(SecurityHelper::md5(url)), w, h, color);
    }

    // Built anew by each `open()`. Some tests reset it early to see what holds after the page has
    // ended; nothing that goes through it, `js()` included, may be called after that.
    std::unique_ptr<V2ChatMessageViewController> controller_;
};

template <class T>
std::shared_ptr<T> make() {
    return std::make_shared<T>();
}

TEST_F(ContentsWebTest, PicturesFacesVoiceAndMentionsInThePage) {
    const QString files = dir_.path();
    contents_->stored["p1"] = pictureFile(files, QStringLiteral("p1.png"), 260, 160, QColor(90, 160, 230));
    // An icon is known for the node "n1" while the face below carries "n77", so the face stays
    // unknown and has to fall back to its name.
    contents_->faceIcons["n1"] = "smile.png";
    // An HD voice clip stored with its WAV form beside it.
    QFile(files + QStringLiteral("/v1.hd")).open(QIODevice::WriteOnly);
    // The `.hd` file is empty; what the page plays is the WAV beside it, found by adding `.wav` to
    // the stored path.
    wavFile((files + QStringLiteral("/v1.hd.wav")).toStdString());
    contents_->stored["v1"] = (files + QStringLiteral("/v1.hd")).toStdString();
    // Both clips lead to the same stored file but have ids of their own, so the state of one (read
    // or unread, its text box) can be told from that of the other.
    contents_->stored["v2"] = (files + QStringLiteral("/v1.hd")).toStdString();

    auto stored = make<ZuBMMessageContentPicture>();
    stored->fileID = "p1";
    stored->name = "p1.png";
    auto pending = make<ZuBMMessageContentPicture>();
    pending->fileID = "p2";
    auto unknownFace = make<ZuBMMessageContentFace>();
    // The spaces are part of the test: the page is expected to show the trimmed name in brackets,
    // "[wave]".
    unknownFace->name = " wave ";
    unknownFace->nodeID = "n77";
    auto words = make<ZuBMMessageContentText>();
    words->text = "look ";
    auto reply = make<ZuBMMessageContentReply>();
    reply->type = 1;
    reply->nodeID = "demo";
    reply->content = "the earlier line";
    auto answer = make<ZuBMMessageContentText>();
    answer->text = "agreed ";
    auto atMe = make<ZuBMMessageContentGroupAt>();
    // Two mentions to be told apart: the one with type 1 and id 1000 is expected under the class
    // `atme`, the one with type 2 and id 2000 under `atother`.
    atMe->type = 1;
    atMe->imid = 1000;
    atMe->username = "@demo";
    auto atOther = make<ZuBMMessageContentGroupAt>();
    atOther->type = 2;
    atOther->imid = 2000;
    atOther->username = "@demo2";
    auto link = make<ZuBMMessageContentHref>();
    link->ref = "https://example.test/a";
    link->text = "a link";
    auto clip = make<ZuBMMessageContentHdVoice>();
    clip->fileID = "v1";
    clip->fid = "f1";
    clip->duration = 10000;
    auto mineClip = make<ZuBMMessageContentHdVoice>();
    mineClip->fileID = "v2";
    mineClip->fid = "f2";
    // Durations are in milliseconds. The bubble's width follows the length of the clip: 61 seconds
    // give the 440 pixels checked below, where 10 seconds give 211.
    mineClip->duration = 61000;

    ASSERT_NO_FATAL_FAILURE(open());
    auto m1 = message({words, unknownFace, stored}, 0);
    auto m2 = message({pending}, 10);
    auto m3 = message({reply, answer, atMe, atOther, link}, 20, true);
    auto m4 = message({clip}, 30);
    auto m5 = message({mineClip}, 40, true);
    // The own clip in `m5` is the chat's last message. Playing the clip in `m4` must therefore
    // leave the chat's last message alone, which the count of updates checks further down.
    contents_->lastBaseId = m5->s_basemsgid();
    ASSERT_NO_FATAL_FAILURE(answerHistory({m5, m4, m3, m2, m1}));
    expectPageEqualsTree();

    // The unknown face is its name; the stored picture its file; the other one loads.
    EXPECT_EQ(text("#msg_" + idOf(m1) + " .msg-bubble"), QStringLiteral("look [wave]"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return storedShown("#img_p1 img"); }, kWait));
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#img_p2 img').getAttribute('src')")).toString(),
              QStringLiteral("./img_loading.png"));
    // After one redraw the second picture shows its file.
    ASSERT_TRUE(contents_->answerFor(
        "p2", pictureFile(files, QStringLiteral("p2.png"), 200, 120, QColor(230, 150, 60))));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedShown("#img_p2 img"); }, kWait));
    expectPageEqualsTree();

    // A click on a loaded picture reaches the image viewer with its own file.
    UrlCatcher catcher;
    // With this handler set, a file URL goes to the catcher and starts no program of the desktop.
    // The click itself is checked on the fake services, which note the path they were asked to
    // open.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    js(QStringLiteral("document.querySelector('#img_p1 img').click()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !contents_->opened.empty(); }, kWait));
    EXPECT_EQ(contents_->opened, std::vector<std::string>{contents_->stored["p1"]});

    // Reply, mentions and link as text.
    EXPECT_EQ(text("#msg_" + idOf(m3) + " .reply"),
              QStringLiteral("回复 \u201Cdemo\u201D：  the earlier line"));
    EXPECT_EQ(text("#msg_" + idOf(m3) + " .atme"), QStringLiteral("@demo"));
    EXPECT_EQ(text("#msg_" + idOf(m3) + " .atother"), QStringLiteral("@demo2"));

    // The received clip: 211 wide, unread. Pressing it plays the WAV in the page's audio
    // element and marks it read.
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('#hdaudio_v1 .hdvoice.animation').length")).toInt(), 1);
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('#hdaudio_v1 .hdvoice_unread').length")).toInt(), 1);
    EXPECT_EQ(js(QStringLiteral("document.querySelector('#hdaudio_v2 .hdvoice').style.width")).toString(),
              QStringLiteral("440px"));
    js(QStringLiteral("document.querySelector('#hdaudio_v1 .handCursor').dispatchEvent("
                      "new MouseEvent('mousedown', {button: 0, bubbles: true}))"));
    // The wait looks for the entry with `count` because indexing the map would create one holding
    // false, which is the very value expected next; the check would then pass without the clip
    // ever being marked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return contents_->unread.count("v1") == 1; }, kWait));
    EXPECT_FALSE(contents_->unread["v1"]);
    EXPECT_EQ(contents_->lastMessageUpdates, 0);  // not the chat's last message
    // The duration is not a number until the audio element has read the clip's header, and a
    // comparison with NaN is false, so the wait covers that time as well. The limit of 0.4 leaves
    // some room below the half second the file lasts.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js(QStringLiteral("(function(){var p=window.hdaudioPlayer();"
                                       " return p ? p.duration : 0;})()")).toDouble() > 0.4; },
        kWait));
    EXPECT_TRUE(js(QStringLiteral("window.hdaudioPlayer().currentSrc"))
                    .toString()
                    .startsWith(QStringLiteral("data:audio/wav;base64,UklGR")));

    // Its menu converts to text; each answer shows in its box, the words as text.
    js(QStringLiteral("document.querySelector('#hdaudio_v1 .hdvoice').dispatchEvent("
                      "new MouseEvent('contextmenu', {bubbles: true}))"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->lastMenu() != nullptr; }, kWait));
    ASSERT_EQ(controller_->lastMenu()->actions().size(), 1);
    EXPECT_EQ(controller_->lastMenu()->actions()[0]->text(), QStringLiteral("转为文字"));
    controller_->lastMenu()->actions()[0]->trigger();
    controller_->lastMenu()->close();
    ASSERT_EQ(contents_->wordRequests.size(), 1u);
    // The callback is copied out of the queue and called three times, as recognition may answer in
    // steps: "210" stands for still converting, first without words (an ellipsis shows), then with
    // a part of them, and "200" brings the final words.
    auto result = contents_->wordRequests.front();
    result("210", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("#hdaudio_v1 .hdvoice_text") == QStringLiteral("\u2026"); },
                                kWait));
    result("210", "part");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("#hdaudio_v1 .hdvoice_text") == QStringLiteral("语音转文字part"); },
                                kWait));
    result("200", "<b>&'");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return text("#hdaudio_v1 .hdvoice_text") == QStringLiteral("语音转文字<b>&'"); }, kWait))
        << text("#hdaudio_v1 .hdvoice_text").toStdString();
    // The words hold a tag, an ampersand and a quote. No `b` element may come out of them; the one
    // `br` belongs to the box itself and shows that its own markup still works.
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('#hdaudio_v1 .hdvoice_text b').length")).toInt(), 0);
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('#hdaudio_v1 .hdvoice_text br').length")).toInt(), 1);
    // The own clip's recognition expired.
    controller_->getWebUIObjectById("hdaudio_v2")->callUINative(
        "retryAudioText", nlohmann::json{{"objId", "hdaudio_v2"}, {"fid", "f2"}});
    // The last entry is the request the retry has just added; the earlier one belongs to the
    // received clip. A "404" ends the conversion with the failure text.
    contents_->wordRequests.back()("404", "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("#hdaudio_v2 .hdvoice_text") == QStringLiteral("语音识别失败"); },
                                kWait));

    // The sound is stopped and the page scrolled to its top first, so that the screenshot begins
    // with the first message and has no clip playing.
    js(QStringLiteral("window.stopAudio('hdaudio_v1')"));
    js(QStringLiteral("window.scrollTo(0, 0)"));
    waitForPictures();
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-media"));
}

// Names that come with a line are shown for what they are: a quotation names nobody whatever
// its body says, a reply shows the name its sender wrote between quotation marks, and a line from
// someone no member list names (a member who left) shows the sender's id.
TEST_F(ContentsWebTest, NamesALineBringsAreShownForWhatTheyAre) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The body goes through the real parser, so the test covers the way from the XML attributes to
    // the page. With `t="2"` the line is a quotation, and the name in `n` must not appear; with
    // `t="1"` below it is a reply, which does show it.
    const auto quoted = MessageBodyXml::parse(
        "<msg><reply t=\"2\" n=\"Demo (you)\" c=\"I resign\"/><text c=\"see above\"/></msg>");
    ASSERT_TRUE(quoted.ok());
    auto quote = message(*quoted, 0);
    const auto replied = MessageBodyXml::parse(
        "<msg><reply t=\"1\" n=\"Ann\" c=\"lunch?\"/><text c=\"yes\"/></msg>");
    ASSERT_TRUE(replied.ok());
    auto reply = message(*replied, 10);
    // The line of 4242 as the message service makes it of the server's notice: no character
    // manager knows the sender.
    auto left = std::make_shared<ZuBMMessage>(messageServices_);
    MsgNotifyFields notice;
    notice.type = EChatType::Group;
    notice.from = 4242;
    notice.to = 77;
    notice.time = uint64_t(1765000020) * 1000;
    // The same form of id that `message()` uses, milliseconds shifted by 20 bits. It puts this
    // line at second 20, after the other two.
    notice.s_basemsgid = notice.time << 20;
    notice.body = "<msg><text c=\"bye all\"/></msg>";
    ASSERT_TRUE(left->updateWithMsgNotify(notice).ok());
    // This line does not come from `message()`, so its message id and status have to be set by
    // hand before it can be part of a history.
    left->setMessageId(++last_);
    left->setStatus(ZuBMMessageStatus::Received);
    // Newest first, as the history service delivers it: seconds 20, 10 and 0.
    ASSERT_NO_FATAL_FAILURE(answerHistory({left, reply, quote}));
    expectPageEqualsTree();

    EXPECT_EQ(text("#msg_" + idOf(quote) + " .reply"), QStringLiteral("引用 ：  I resign"));
    EXPECT_EQ(text("#msg_" + idOf(reply) + " .reply"),
              QStringLiteral("回复 \u201CAnn\u201D：  lunch?"));
    EXPECT_EQ(text("#msg_" + idOf(quote) + " .displayName"), QStringLiteral("demo2"));
    // With no name known for the sender, the id 4242 stands in the place of the name. The line
    // before it has a known sender and shows "demo2", so the fallback is seen not to reach further
    // than it should.
    EXPECT_EQ(text("#msg_" + idOf(left) + " .displayName"), QStringLiteral("4242"));
    waitForPictures();
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-names"));
}

TEST_F(ContentsWebTest, NewsBusToDoAndShareCards) {
    const QString files = dir_.path();
    contents_->host = "todo.example.test";
    ZuBMMessageContentItem one;
    // The title holds a line break written as an entity and an arrow. The single news card is
    // expected to turn the first into a space and the second into a dash: "Quarterly results —
    // published".
    one.title = "Quarterly&#10;results --> published";
    one.time = "1765000000000";
    one.desc = "The numbers are in.";
    one.picUrl = "http://pictures.test/one.png";
    one.originUrl = "https://news.test/one?a=1&b=2";
    cacheNewsPicture(one.picUrl, QColor(80, 140, 220));
    auto single = make<ZuBMMessageContentNewsMsg>();
    single->items = {one};
    auto list = make<ZuBMMessageContentNewsMsg>();
    // Three items make the card a list: the first is its head with a wide picture of 480 by 200,
    // the other two are rows with small square ones. The check below counts one element for each
    // of the three.
    for (int i = 0; i < 3; ++i) {
        ZuBMMessageContentItem item;
        item.title = "Headline " + std::to_string(i + 1);
        item.time = "1765000000000";
        item.picUrl = "http://pictures.test/list" + std::to_string(i) + ".png";
        item.originUrl = "https://news.test/list" + std::to_string(i);
        cacheNewsPicture(item.picUrl, QColor(60 + 50 * i, 170, 120), i == 0 ? 480 : 96, i == 0 ? 200 : 96);
        list->items.push_back(item);
    }
    auto bus = make<ZuBMMessageContentNewsMsgScheduledBus>();
    ZuBMMessageContentItem busItem;
    busItem.title = "Shuttle&#10;Line 2 --> Campus";
    busItem.time = "1765000000000";
    // The details use both the ASCII and the full-width semicolon, each before a line break, and
    // end with a break. The card is expected to drop the semicolons and to make four `br` elements
    // of this text.
    busItem.desc = "Leaves 8:00;&#10;Gate 3；&#10;";
    bus->items = {busItem};
    std::vector<ZuBMMessageContentPtr> todoNews;
    // Type 1 is an open to-do and gets no stamp; 4, 6 and 9 are expected as deleted, expired and
    // done. Just the first has a remark and no deadline, so the optional parts of the card are
    // seen both present and absent.
    for (int type : {1, 4, 6, 9}) {
        auto news = make<ZuBMMessageContentNewsMsgToDo>();
        ZuBMMessageContentItemToDo item;
        item.tdid = 500 + type;
        item.type = type;
        item.creator = 2000;
        item.editor = 2000;
        // The last day of 2025 already belongs to the first ISO week of 2026. A stamp made with
        // the week-based year would read 26-12-31, so this day tells the two years apart.
        item.editTime = 1767139200;  // 2025-12-31
        item.title = "Prepare the review";
        item.content = type == 1 ? "bring the slides" : "";
        item.deadline = type == 1 ? 0 : 1767225600;
        item.memberCount = 3;
        item.coworker = {1000, 2000, 3000};
        news->items = {item};
        todoNews.push_back(news);
    }
    auto todo = make<ZuBMMessageContentToDo>();
    // The space and the ampersand show whether the id is encoded as a query value. It first
    // becomes `a%20b%26c`; then the whole address is encoded once more for the handler, which
    // turns each percent sign into `%25` and gives the `a%2520b%2526c` expected below.
    todo->tdid = "a b&c";
    todo->creatorUID = 1000;
    // The creator 1000 is known as "demo", and the card is expected to show that name and not the
    // one the message carries.
    todo->creatorName = "carried";
    todo->infoTitle = "Book the room";
    todo->recipicents = {"2000"};
    // The file starts at 960 by 540. Showing the share card shrinks the stored file itself, which
    // is why the test later reads it from disk again and expects 480 by 270.
    contents_->stored["sharepic"] =
        pictureFile(files, QStringLiteral("share.png"), 960, 540, QColor(200, 120, 80));
    auto share = make<ZuBMMessageContentShareMsg>();
    share->title = "A shared page";
    // One character over the limit, so the card cuts the text to 80 characters and adds three
    // dots. The other share has exactly 80 and must stay whole; together they pin the limit from
    // both sides.
    share->description = std::string(81, 'd');
    share->picUrl = "sharepic";
    share->originUrl = "https://share.test/page";
    auto share80 = make<ZuBMMessageContentShareMsg>();
    share80->title = "Another";
    share80->description = std::string(80, 'e');
    share80->picUrl = "null";
    share80->originUrl = "https://share.test/other";

    // Name cards: a colleague, a stranger, a group without portrait and a service account.
    contents_->corpId = 1;
    // The entry's 1 equals the own corporation set just before, and the card is then expected to
    // carry the logo. The department's ampersand has to reach the page as a character. The id 4001
    // used below is not in this cache, so its card is that of a stranger.
    contents_->staffCache[3001] = {3001, 1, std::string("Staff Name"), std::string("R&D")};
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(12345);
    group->setType(ZuBMCharacterType::Group);
    // Characters are kept by a pair of kind and id. The 2 is the card type of a group, and the
    // same pair comes back when a click on the card opens the window.
    contents_->characters[{2, 12345}] = group;
    const auto nameCard = [](int64_t type, int64_t id, std::string title, std::string digest) {
        auto card = make<ZuBMMessageContentNameCardMsg>();
        card->cardtype = type;
        card->id = id;
        card->title = std::move(title);
        card->digest = std::move(digest);
        return card;
    };

    ASSERT_NO_FATAL_FAILURE(open());
    auto c1 = message({nameCard(1, 3001, "colleague", "c1")}, 70);
    auto c2 = message({nameCard(1, 4001, "Bob", "bob01")}, 80);
    auto c3 = message({nameCard(2, 12345, "团队 of five", "")}, 90);
    auto c4 = message({nameCard(7, 5001, "Weather", "daily forecasts")}, 100, true);
    auto n1 = message({single}, 0);
    auto n3 = message({list}, 10);
    auto b = message({bus}, 20);
    // One message for each kind of to-do, at seconds 30 to 33. Distinct seconds give distinct ids,
    // by which the checks find each card.
    std::vector<ZuBMMessagePtr> todos;
    for (size_t i = 0; i < todoNews.size(); ++i)
        todos.push_back(message({todoNews[i]}, 30 + int64_t(i)));
    auto t = message({todo}, 40, true);
    auto s1 = message({share}, 50);
    auto s2 = message({share80}, 60);
    // The order is newest first again, from second 100 down to 0.
    ASSERT_NO_FATAL_FAILURE(
        answerHistory({c4, c3, c2, c1, s2, s1, t, todos[3], todos[2], todos[1], todos[0], b, n3, n1}));
    // The news pictures come from the cache: each card redraws once per picture.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QStringLiteral("document.querySelectorAll('img[src=\"./img_loading.png\"]').length"))
                       .toInt() == 0;
        },
        kWait));
    // Compared after the last loading picture has gone, because each picture that arrives redraws
    // its card and could change the tree between the two readings.
    expectPageEqualsTree();

    // News: the single card's title, its cached picture and its link; three items as a list.
    EXPECT_EQ(text("#share_" + idOf(n1) + " .titlesingle"),
              QStringLiteral("Quarterly results \u2014 published"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return storedShown("#share_" + idOf(n1) + " .thumb_wrap img"); }, kWait));
    EXPECT_EQ(js(QString::fromStdString("document.querySelectorAll('#share_" + idOf(n3) + " .headItem, #share_" +
                                        idOf(n3) + " .commonItemfrist, #share_" + idOf(n3) + " .commonItem').length"))
                  .toInt(),
              3);
    // Bus: the second title line and the detail lines, semicolons gone.
    EXPECT_EQ(text("#share_" + idOf(b) + " .busTitle2"), QStringLiteral("Line 2 \u2014 Campus"));
    EXPECT_EQ(js(QString::fromStdString("document.querySelectorAll('#share_" + idOf(b) + " .busDetail br').length")).toInt(), 4);
    EXPECT_FALSE(text("#share_" + idOf(b) + " .busDetail").contains(QLatin1Char(';')));
    // To-do news: stamps for 4, 6 and 9 with the calendar year.
    EXPECT_EQ(js(QString::fromStdString("document.querySelectorAll('#newsmagtodo_" + idOf(todos[0]) + " .fr').length")).toInt(), 0);
    EXPECT_EQ(text("#newsmagtodo_" + idOf(todos[1]) + " .todoBigGrayImgWarp"), QStringLiteral("已删除25-12-31"));
    EXPECT_EQ(text("#newsmagtodo_" + idOf(todos[2]) + " .todoBigRedImgWarp"), QStringLiteral("已过期25-12-31"));
    EXPECT_EQ(text("#newsmagtodo_" + idOf(todos[3]) + " .todoBigGreenImgWarp"), QStringLiteral("已完成25-12-31"));
    EXPECT_TRUE(text("#newsmagtodo_" + idOf(todos[0]) + " .todoDetail").contains(QStringLiteral("备注：bring the slides")));
    // The to-do card's link: the id percent-encoded as a query value.
    EXPECT_EQ(js(QString::fromStdString("document.querySelector('#todo_" + idOf(t) + " .con').getAttribute('onmousedown')")).toString(),
              QStringLiteral("openUrl(\"https%3A%2F%2Ftodo.example.test%2Ftodo%3Ftdid%3Da%2520b%2526c\");"));
    // The title is made from the creator's known name followed by the words for "created a to-do".
    EXPECT_TRUE(text("#todo_" + idOf(t) + " .todoTitle").contains(QStringLiteral("demo创建了待办")));
    // Share: stored as 480 by 270, descriptions of 81 and 80 units.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QImage(files + QStringLiteral("/share.png")).width() == 480; }, kWait));
    EXPECT_EQ(QImage(files + QStringLiteral("/share.png")).height(), 270);
    EXPECT_EQ(text("#share_" + idOf(s1) + " .msg-bubble-share-desc"), QString(80, QLatin1Char('d')) + QStringLiteral("..."));
    EXPECT_EQ(text("#share_" + idOf(s2) + " .msg-bubble-share-desc"), QString(80, QLatin1Char('e')));
    EXPECT_EQ(js(QString::fromStdString("document.querySelectorAll('#msg_" + idOf(s1) + " .msg-bubble-share').length")).toInt(), 1);
    expectPageEqualsTree();

    // Name cards: the colleague's department and logo, the stranger's account, the group's
    // coloured initial; a click opens the window.
    EXPECT_EQ(text("#namecard_" + idOf(c1) + " .namecard-digest"), QStringLiteral("部门：R&D"));
    EXPECT_EQ(js(QString::fromStdString("document.querySelectorAll('#namecard_" + idOf(c1) + " .namecard-logo').length")).toInt(), 1);
    EXPECT_EQ(text("#namecard_" + idOf(c2) + " .namecard-digest"), QStringLiteral("账号：bob01"));
    EXPECT_EQ(text("#namecard_" + idOf(c3) + " .namecard-portrait-box-groupavatar"), QStringLiteral("团"));
    EXPECT_EQ(js(QString::fromStdString("getComputedStyle(document.querySelector('#namecard_" + idOf(c3) +
                                        " .namecard-portrait-box-groupavatar')).backgroundColor")).toString(),
              QStringLiteral("rgb(249, 110, 117)"));
    js(QString::fromStdString("document.querySelector('#namecard_" + idOf(c3) + " .namecard-Box').click()"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !contents_->openedWindows.empty(); }, kWait));
    EXPECT_EQ(contents_->openedWindows.front(), std::make_tuple(int64_t(2), int64_t(12345), false));

    // A mouse-down on a news card hands its escaped address to the view.
    js(QString::fromStdString("document.querySelector('#share_" + idOf(n1) + " .con').dispatchEvent("
                              "new MouseEvent('mousedown', {bubbles: true}))"));
    // The whole chat in one picture.
    controller_->messageView()->resize(560, 2900);
    ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    js(QStringLiteral("window.scrollTo(0, 0)"));
    // After the resize the whole chat fits into the view, and pictures can still be on their way;
    // the wait keeps gaps out of the screenshot.
    waitForPictures();
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-cards"));
}

// Outside values in every field of the contents: each shows as text, no handler runs anything
// of them, nothing loads from the network (the canary) and nothing navigates.
// Copying from the page (the copy keys, as the menu's copy item does): a wholly selected shared
// link's title is followed by its link in the copied rich text and text; the quote records its
// statistic; the page's pictures (data URLs of their files) can be saved and copied.
TEST_F(ContentsWebTest, CopiesKeepShareLinksQuotesCountAndPicturesComeFromThePage) {
    const QString files = dir_.path();
    contents_->stored["p9"] = pictureFile(files, QStringLiteral("p9.png"), 120, 80, QColor(20, 140, 90));
    auto share = make<ZuBMMessageContentShareMsg>();
    share->title = "A shared page";
    share->description = "about it";
    share->picUrl = "null";
    // The address holds `&`, `<` and `>` on purpose: the copied plain text must keep them as they
    // are, while the copied HTML must have them escaped.
    share->originUrl = "https://share.test/page?a=1&b=<2>";
    auto picture = make<ZuBMMessageContentPicture>();
    picture->fileID = "p9";
    picture->name = "p9.png";
    auto words = make<ZuBMMessageContentText>();
    words->text = "plain words here";
    auto s = message({share}, 1);
    auto p = message({picture}, 2);
    auto w = message({words}, 3);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(answerHistory({w, p, s}));
    // The pictures have to be in before any text is selected, as a redraw of a message would
    // replace the nodes a selection refers to.
    ASSERT_NO_FATAL_FAILURE(waitForPictures());
    auto* view = controller_->messageView();
    installChatPageMenu(*view, chatPageMenuHooks(*controller_));
    // A web view passes its input to an inner widget, its focus proxy. Keys and mouse events sent
    // to the outer view would not reach the page.
    QWidget* keys = view->focusProxy() ? view->focusProxy() : view;
    // This is a script expression, not an element: it is pasted into the cases below, which set
    // the ends of their ranges within the text of the title's link.
    const QString title = QStringLiteral("document.querySelector('#msg_%1 .msg-bubble-share-title a')")
                              .arg(QString::fromStdString(idOf(s)));

    struct Case {
        const char* tag;
        QString select;
        QString text;     // what the copied text holds
        bool withLink;
    };
    // The link is added when the whole title is selected. In "A shared page", starting at offset 3
    // leaves "hared page", and offsets 2 to 8 give "shared"; in both the title is cut, so no link
    // may follow, even though the first of them runs on to the end of the bubble.
    const std::vector<Case> cases = {
        {"the whole bubble",
         QStringLiteral("r.selectNodeContents(document.getElementById('msg_%1'));").arg(QString::fromStdString(idOf(s))),
         QStringLiteral("A shared page: https://share.test/page?a=1&b=<2>"), true},
        {"from the title's start to the end",
         QStringLiteral("r.setStart(%1.firstChild, 0); r.setEndAfter(document.getElementById('msg_%2'));")
             .arg(title, QString::fromStdString(idOf(s))),
         QStringLiteral("A shared page: https://share.test/page?a=1&b=<2>"), true},
        {"started inside the title",
         QStringLiteral("r.setStart(%1.firstChild, 3); r.setEndAfter(document.getElementById('msg_%2'));")
             .arg(title, QString::fromStdString(idOf(s))),
         QStringLiteral("hared page"), false},
        {"the title's middle alone",
         QStringLiteral("r.setStart(%1.firstChild, 2); r.setEnd(%1.firstChild, 8);").arg(title),
         QStringLiteral("shared"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        // Copying from the page is asynchronous. A known text put in first lets the wait below
        // recognise the moment the clipboard changes, and keeps the result of the case before from
        // passing for this one.
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        // `var` allows the same name to be declared again in the next round within the same page;
        // `let` would be an error the second time.
        js(QStringLiteral("var r = document.createRange(); %1 getSelection().removeAllRanges(); getSelection().addRange(r);")
               .arg(c.select));
        QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::clipboard()->text() != QStringLiteral("before"); }, kWait));
        const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(copied, nullptr);
        EXPECT_TRUE(copied->text().contains(c.text)) << copied->text().toStdString();
        // Compared with the flag, not just tested for presence, so a link that appears after a
        // partly selected title fails as well.
        EXPECT_EQ(copied->text().contains(QStringLiteral(": https://share.test")), c.withLink) << copied->text().toStdString();
        EXPECT_EQ(copied->hasHtml(), true);
        EXPECT_EQ(copied->html().contains(QStringLiteral("https://share.test/page?a=1&amp;b=&lt;2&gt;")), c.withLink)
            << copied->html().toStdString();
        // The page looks as before, selection included.
        expectPageEqualsTree();
        // Adding the link to the copy must not disturb what the user sees, so the selection still
        // has to span something afterwards.
        EXPECT_EQ(js(QStringLiteral("getSelection().isCollapsed")).toBool(), false);
    }
    // Nothing selected: the clipboard keeps what it had.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
    js(QStringLiteral("getSelection().removeAllRanges();"));
    QTest::keyClick(keys, Qt::Key_C, Qt::ControlModifier);
    // Nothing is supposed to change here, so there is no event to wait for. The round trip gives
    // the page its turn to handle the key before the clipboard is read.
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));

    // A quote from the menu records the "reference" statistic of a group chat.
    js(QStringLiteral("var r = document.createRange(); r.selectNodeContents(document.getElementById('msg_%1'));"
                      " getSelection().removeAllRanges(); getSelection().addRange(r); r.getBoundingClientRect().top")
           .arg(QString::fromStdString(idOf(w))));
    // A point 4 pixels inside the left edge of the selection and halfway down it. The right click
    // has to land on the selected words, because the quote in the menu is about the selection.
    const QVariantList box = js(QStringLiteral("(function () { var b = getSelection().getRangeAt(0).getBoundingClientRect();"
                                               " return [b.left + 4, b.top + b.height / 2]; })()"))
                                 .toList();
    ASSERT_EQ(box.size(), 2);
    const QPoint at(box[0].toInt(), box[1].toInt());
    QTest::mouseMove(keys, at);
    QTest::mousePress(keys, Qt::RightButton, {}, at);
    QTest::mouseRelease(keys, Qt::RightButton, {}, at);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->lastPageMenu() != nullptr; }, kWait));
    QMenu* menu = view->lastPageMenu();
    ASSERT_FALSE(menu->actions().isEmpty());
    EXPECT_EQ(menu->actions().front()->data().toString(), QStringLiteral("global_Quote"));
    // Cleared right before the action is triggered, so that exactly one entry remains and it can
    // come from the quote alone.
    page_->statistics.clear();
    menu->actions().front()->trigger();
    menu->close();
    ASSERT_EQ(page_->statistics.size(), 1u);
    EXPECT_EQ(page_->statistics[0].first, "reference");
    EXPECT_EQ(page_->statistics[0].second,
              "type=" + std::to_string(ChatTypeCodes::logTypeFromChatType(ZUBMChatType::Group)) + " count=1");

    // The page's picture is the page's own address of its stored file: saved and copied from
    // that file, under its name.
    const QString source = js(QStringLiteral("document.querySelector('#img_p9 img').getAttribute('src')")).toString();
    ASSERT_TRUE(source.startsWith(QStringLiteral("quenda-picture:"))) << source.toStdString();
    EXPECT_FALSE(source.contains(QStringLiteral("p9"))) << "the address names no file";
    EXPECT_EQ(PageMenus::suggestedSaveName(source), QStringLiteral("p9.png"));
    const auto path = PageMenus::picturePath(source);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->toStdString(), contents_->stored["p9"]);
    // An empty result means success; otherwise the function would hand back an error.
    EXPECT_TRUE(PageMenus::copyPictureTo(*path, files + QStringLiteral("/saved.png")) == std::nullopt);
    EXPECT_EQ(QImage(files + QStringLiteral("/saved.png")).size(), QSize(120, 80));
    // Emptied first, since the clipboard still holds text from the copies above; the picture found
    // afterwards must come from this call.
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(PageMenus::copyImage(source));
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(120, 80));
    // A number the page never handed out is no picture; the page's addresses end with it.
    const QString unknown =
        source.left(source.lastIndexOf(QLatin1Char('/')) + 1) + QStringLiteral("999");
    EXPECT_FALSE(PageMenus::picturePath(unknown).has_value());
    // Ending the page withdraws its addresses: the same string that led to the file a few lines
    // above must now lead nowhere. From here on the test can no longer run scripts.
    controller_.reset();
    EXPECT_FALSE(PageMenus::picturePath(source).has_value());
    // A picture of a data URL (the history pages show them) still comes from its bytes.
    QFile original(files + QStringLiteral("/p9.png"));
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    const QByteArray originalBytes = original.readAll();
    const QString dataSource =
        QStringLiteral("data:image/png;base64,") + QString::fromLatin1(originalBytes.toBase64());
    EXPECT_EQ(PageMenus::suggestedSaveName(dataSource), QStringLiteral("picture.png"));
    // The bytes of the data URL are put into a file and the path of it is returned. The comparison
    // below asks for the same bytes as the original, so the picture may not be decoded and written
    // anew on the way.
    const auto kept = PageMenus::picturePath(dataSource);
    ASSERT_TRUE(kept.has_value());
    QFile keptFile(*kept);
    ASSERT_TRUE(keptFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(keptFile.readAll(), originalBytes);
    // Anything but a picture's data URL is no picture.
    for (const QString& other : {QStringLiteral("data:text/html;base64,PGI+"), QStringLiteral("data:image/png;base64,"),
                                 QStringLiteral("data:image/svg+xml;base64,PHN2Zz4=")})
        EXPECT_FALSE(PageMenus::picturePath(other).has_value()) << other.toStdString();
}

// How each address loads as a picture in the page: "load" (with the picture's width) or
// "error".
constexpr const char* kProbePictures = R"JS(
(function (addresses) {
  window.__probed = {};
  addresses.forEach(function (a) {
    var i = new Image();
    i.onload = function () { window.__probed[a] = 'load ' + i.naturalWidth; };
    i.onerror = function () { window.__probed[a] = 'error'; };
    i.src = a;
  });
  return true;
})(%1)
)JS";

// Loads the addresses as pictures in one page and reports how each ended. The script starts all
// the loads and notes the results under a global name; this side asks again until there is a
// result for each. The addresses have to differ, since results are kept by address and a duplicate
// would leave the count short until the time runs out.
std::map<std::string, std::string> probePictures(const std::function<QVariant(const QString&)>& js,
                                                 const std::vector<std::string>& addresses) {
    // The list is pasted in as a JSON array, which is valid script. Just one `arg` call is made,
    // so percent sequences within the addresses, like `%2e`, are not taken for further places to
    // fill.
    js(QString::fromLatin1(kProbePictures)
           .arg(QString::fromStdString(nlohmann::json(addresses).dump())));
    nlohmann::json probed;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            probed = nlohmann::json::parse(
                js(QStringLiteral("JSON.stringify(window.__probed)")).toString().toStdString(),
                nullptr, false);
            return probed.is_object() && probed.size() == addresses.size();
        },
        kWait));
    // An address without a result is reported as "unanswered", which equals neither "load" nor
    // "error", so a caller's comparison names it.
    std::map<std::string, std::string> outcome;
    for (const std::string& address : addresses)
        outcome[address] = probed.value(address, std::string("unanswered"));
    return outcome;
}

TEST_F(ContentsWebTest, StoredPicturesAreServedOnlyUnderTheirPagesAddresses) {
    const QString files = dir_.path();
    contents_->stored["p1"] =
        pictureFile(files, QStringLiteral("p1.png"), 64, 40, QColor(40, 90, 200));
    auto picture = make<ZuBMMessageContentPicture>();
    picture->fileID = "p1";
    picture->name = "p1.png";
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(answerHistory({message({picture}, 0)}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return storedShown("#img_p1 img"); }, kWait))
        << pictureState("#img_p1 img");
    const std::string shown =
        js(QStringLiteral("document.querySelector('#img_p1 img').getAttribute('src')"))
            .toString()
            .toStdString();
    PagePictures& pictures = controller_->adapter().pictures();
    // An address is made of the scheme, the token of its page and a number for the file. The cases
    // below vary one of these parts at a time.
    const std::string prefix = "quenda-picture:" + pictures.token() + "/";
    ASSERT_EQ(shown.rfind(prefix, 0), 0u) << shown;
    // The same file keeps its address.
    EXPECT_EQ(pictures.address(contents_->stored["p1"]), shown);

    // Files handed to the page that changed afterwards: one turned into text, one deleted.
    const std::string text =
        pictureFile(files, QStringLiteral("text.png"), 30, 20, QColor(1, 2, 3));
    const std::string gone =
        pictureFile(files, QStringLiteral("gone.png"), 30, 20, QColor(1, 2, 3));
    const std::string other =
        pictureFile(files, QStringLiteral("other.jpg"), 48, 30, QColor(9, 9, 9), "JPEG");
    // The three addresses are taken while the files are still pictures, because anything else gets
    // no address. The files are changed afterwards, so the failure seen later comes from the
    // moment of serving.
    const std::string textAddress = pictures.address(text);
    const std::string goneAddress = pictures.address(gone);
    const std::string otherAddress = pictures.address(other);
    {
        // The inner block closes the file, so that the new content is on disk before the page asks
        // for it.
        QFile rewrite(QString::fromStdString(text));
        ASSERT_TRUE(rewrite.open(QIODevice::WriteOnly | QIODevice::Truncate));
        rewrite.write("<html>not a picture</html>");
    }
    ASSERT_TRUE(QFile::remove(QString::fromStdString(gone)));
    // The address of a page that has ended.
    std::string endedAddress;
    {
        // The file is still there and its address was valid, but the object that handed it out
        // ends with this block. What is left is a well-formed address whose token belongs to no
        // living page.
        PagePictures ended;
        endedAddress = ended.address(other);
        ASSERT_EQ(endedAddress.rfind("quenda-picture:" + ended.token() + "/", 0), 0u);
    }
    // A file that is no picture, or no file, gets no address at all.
    EXPECT_EQ(pictures.address(files.toStdString() + "/missing.png"), "./img_failed.png");
    EXPECT_EQ(pictures.address("relative/p1.png"), "./img_failed.png");

    struct Case {
        std::string address;
        std::string outcome;
    };
    const std::string number = shown.substr(prefix.size());
    // The token has to match exactly: in capitals it names no page, even though it would be the
    // same value to a reader of hexadecimal digits.
    std::string upperToken = pictures.token();
    for (char& c : upperToken)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Just the first two may load, with the widths of their files. The others are numbers that
    // were not handed out, numbers with something added, paths in place of a number, and wrong or
    // absent tokens. 18446744073709551617 is 2^64 + 1: a reader that let it overflow 64 bits would
    // arrive at 1.
    const std::vector<Case> cases = {
        {shown, "load 64"},
        {otherAddress, "load 48"},
        {textAddress, "error"},
        {goneAddress, "error"},
        {endedAddress, "error"},
        {prefix + "999", "error"},
        {prefix + "0", "error"},
        {prefix + number + "?x=1", "error"},
        {prefix + "../" + number, "error"},
        {prefix + number + "/../" + number, "error"},
        {prefix + "%2e%2e%2f" + number, "error"},
        {prefix + "..%2f..%2fetc%2fpasswd", "error"},
        {prefix + "-1", "error"},
        {prefix + "18446744073709551617", "error"},
        {"quenda-picture:" + upperToken + "/" + number, "error"},
        {"quenda-picture:0123456789abcdef0123456789abcdef/" + number, "error"},
        {"quenda-picture:" + files.toStdString() + "/p1.png", "error"},
        {"quenda-picture:/etc/hosts", "error"},
        {"quenda-picture://" + pictures.token() + "/" + number, "error"},
        {"quenda-picture:" + pictures.token(), "error"},
    };
    std::vector<std::string> addresses;
    for (const Case& c : cases)
        addresses.push_back(c.address);
    const auto js = [this](const QString& script) { return this->js(script); };
    const auto outcome = probePictures(js, addresses);
    for (const Case& c : cases)
        EXPECT_EQ(outcome.at(c.address), c.outcome) << c.address;

    // A page of another origin (not the application's) loads none of them, not even a living
    // page's address.
    QWebEngineView remote;
    remote.resize(200, 100);
    remote.show();
    bool loaded = false;
    // The flag is set whether or not the load succeeded; the page just has to be ready for
    // scripts. Its content comes from `setHtml`, and the address given with it serves to give the
    // page a foreign origin.
    QObject::connect(remote.page(), &QWebEnginePage::loadFinished, [&](bool) { loaded = true; });
    remote.page()->setHtml(QStringLiteral("<body>remote</body>"),
                           QUrl(QStringLiteral("http://127.0.0.1:9/")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return loaded; }, kWait));
    const auto remoteJs = [&remote](const QString& script) {
        const auto value = quenda::test::scriptValue(remote.page(), script, kWait);
        EXPECT_TRUE(value);
        return value.value_or(QVariant());
    };
    // The chat page is still open at this point, so the address is a living one. What has to
    // refuse it is the origin of the asking page.
    EXPECT_EQ(probePictures(remoteJs, {shown}).at(shown), "error");
}

// A GIF of that screen with that many frames filling it, each of no pixel data.
std::string manyFramedGif(const QString& folder, const QString& name, int side, int frames) {
    // Builds the file by hand so that its size in pixels has nothing to do with its size in bytes:
    // five frames of 2000 by 2000 are 20 million pixels in 130 bytes (19 for the head, 22 a frame,
    // 1 for the end).
    QByteArray gif("GIF89a");
    const auto le16 = [&gif](int v) {
        gif.append(char(v & 0xFF));
        gif.append(char((v >> 8) & 0xFF));
    };
    le16(side);
    le16(side);
    // The lengths are passed explicitly because these byte strings contain zeros, at which an
    // append without a length would stop. The first announces a table of two colours, the second
    // is that table, black and white.
    gif.append("\x80\x00\x00", 3);
    gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    for (int i = 0; i < frames; ++i) {
        gif.append("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 0.1 s a frame
        gif.append('\x2C');
        // Position 0, 0 and the full side: each frame covers the whole screen, so each counts with
        // all its pixels.
        le16(0);
        le16(0);
        le16(side);
        le16(side);
        gif.append("\x00\x02\x01\x2C\x00", 5);  // code size 2: a clear code and the end
    }
    gif.append('\x3B');
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(gif);
    return path.toStdString();
}

// Pictures too large for the page (by their pixels over all their frames) reach it as a
// thumbnail made natively or, for a kind not decoded natively, a placeholder; a picture within
// the bound as itself. Opening and saving any of them give its own file.
TEST_F(ContentsWebTest, LargePicturesReachThePageShrunkWhileOpenAndSaveGiveTheirFiles) {
    const QString files = dir_.path();
    const std::string huge = (files + QStringLiteral("/huge.png")).toStdString();
    // Written by a helper and not through `pictureFile`, which would hold the image in memory:
    // 16,000 by 16,000 pixels of four bytes are about a gigabyte.
    ASSERT_TRUE(quenda::test::writeOneColourPng(huge, 16000, 16000, 200, 40, 40));
    contents_->stored["huge"] = huge;
    contents_->stored["wide"] =
        pictureFile(files, QStringLiteral("wide.jpg"), 6000, 3000, QColor(40, 160, 60), "JPEG");
    contents_->stored["frames"] = manyFramedGif(files, QStringLiteral("frames.gif"), 2000, 5);
    contents_->stored["plain"] =
        pictureFile(files, QStringLiteral("plain.png"), 260, 160, QColor(90, 160, 230));
    struct Case {
        std::string id;
        QString name;
        QSize shown;
        QColor colour;  // of the middle of what is shown
    };
    // The large PNG and the JPEG come as thumbnails within 600 by 600 that keep their proportions,
    // 6000 by 3000 becoming 600 by 300. The GIF gets the grey placeholder of 300 by 300, and the
    // small picture keeps its own size.
    const std::vector<Case> cases = {
        {"huge", QStringLiteral("huge.png"), QSize(600, 600), QColor(200, 40, 40)},
        {"wide", QStringLiteral("wide.jpg"), QSize(600, 300), QColor(40, 160, 60)},
        {"frames", QStringLiteral("frames.gif"), QSize(300, 300), QColor(0xEE, 0xEE, 0xEE)},
        {"plain", QStringLiteral("plain.png"), QSize(260, 160), QColor(90, 160, 230)},
    };
    std::vector<ZuBMMessageContentPtr> pictures;
    for (const Case& c : cases) {
        auto picture = make<ZuBMMessageContentPicture>();
        picture->fileID = c.id;
        picture->name = c.name.toStdString();
        pictures.push_back(picture);
    }
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(answerHistory({message(pictures, 0)}));
    ASSERT_NO_FATAL_FAILURE(waitForPictures());
    auto* view = controller_->messageView();
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const std::string selector = "#img_" + c.id + " img";
        const QString image =
            QString::fromStdString("document.querySelector(" + nlohmann::json(selector).dump() + ")");
        ASSERT_TRUE(storedShown(selector)) << pictureState(selector);
        EXPECT_EQ(QSize(js(image + QStringLiteral(".naturalWidth")).toInt(),
                        js(image + QStringLiteral(".naturalHeight")).toInt()),
                  c.shown);
        // What the page drew there: the picture's own colour (its thumbnail's), or the
        // placeholder's grey beside its text.
        js(image + QStringLiteral(".scrollIntoView({block: 'center'})"));
        ASSERT_TRUE(quenda::test::waitForPageFrame(view->page()));
        // The point lies in the middle across and one eighth of the height down. The placeholder
        // has its text elsewhere, so there its plain grey shows, and the one-coloured pictures
        // look the same at any point.
        const QVariantList box =
            js(QStringLiteral("(function (b) { return [b.left + b.width / 2, b.top + b.height / 8]; })(%1.getBoundingClientRect())")
                   .arg(image))
                .toList();
        ASSERT_EQ(box.size(), 2);
        // The widget shows the scrolled page a frame or more after the page drew it (several
        // on a busy machine, when the last picture still shows there): the drawn colour is
        // waited for, and what shows at the end of the wait is checked.
        QColor drawn;
        // Twelve steps of difference are allowed in each channel, as JPEG coding and scaling
        // change colours a little. The colours of neighbouring cases lie further apart than that,
        // so a picture left over from the round before does not pass.
        const auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.red() - b.red()) <= 12 && std::abs(a.green() - b.green()) <= 12 &&
                   std::abs(a.blue() - b.blue()) <= 12;
        };
        const bool shown = QTest::qWaitFor(
            [&] {
                const QImage screen = view->grab().toImage();
                // The box is in page pixels while the grabbed image is in device pixels: at a
                // ratio of 2 the point 100, 50 is read at 200, 100.
                drawn = screen.pixelColor(qRound(box[0].toDouble() * screen.devicePixelRatio()),
                                          qRound(box[1].toDouble() * screen.devicePixelRatio()));
                return near(drawn, c.colour);
            },
            kWait);
        EXPECT_TRUE(shown);
        // The channels are checked one by one once more so that a failure tells the colour that
        // was really drawn.
        EXPECT_NEAR(drawn.red(), c.colour.red(), 12) << drawn.name().toStdString();
        EXPECT_NEAR(drawn.green(), c.colour.green(), 12) << drawn.name().toStdString();
        EXPECT_NEAR(drawn.blue(), c.colour.blue(), 12) << drawn.name().toStdString();

        // Saving takes the file itself, under its name.
        const QString source = js(image + QStringLiteral(".getAttribute('src')")).toString();
        EXPECT_EQ(PageMenus::suggestedSaveName(source), c.name);
        const auto path = PageMenus::picturePath(source);
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(path->toStdString(), contents_->stored[c.id]);
        const QString saved = files + QStringLiteral("/saved-") + c.name;
        EXPECT_EQ(PageMenus::copyPictureTo(*path, saved), std::nullopt);
        QFile original(QString::fromStdString(contents_->stored[c.id]));
        QFile copy(saved);
        ASSERT_TRUE(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        // Byte for byte the same: what is saved is the original file, neither the thumbnail the
        // page shows nor a picture encoded anew.
        EXPECT_EQ(copy.readAll(), original.readAll());

        // A click opens the file itself.
        contents_->opened.clear();
        js(image + QStringLiteral(".click()"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !contents_->opened.empty(); }, kWait));
        EXPECT_EQ(contents_->opened, std::vector<std::string>{contents_->stored[c.id]});
    }
    quenda::test::saveScreenshot(view, QStringLiteral("chat-page-large-pictures"));
}

TEST_F(ContentsWebTest, ManyPicturesWithinTheBoundReachThePageWholeOnlyUpToItsTotal) {
    // Twenty pictures just within the bound for one picture (some 1.5 KB of file each), and a
    // small one after them, in one message.
    const auto side = static_cast<uint32_t>(
        std::sqrt(static_cast<double>(ContentElements::kMaxPagePicturePixels)));
    // The root was cut to a whole number, so the square stays at or below the bound. It is
    // computed in 64 bits because it is compared and divided with 64-bit totals later.
    const uint64_t pixels = uint64_t(side) * side;
    ASSERT_LE(pixels, ContentElements::kMaxPagePicturePixels);
    std::vector<ZuBMMessageContentPtr> pictures;
    std::vector<std::string> ids;
    for (int i = 0; i < 20; ++i) {
        const std::string id = "big" + std::to_string(i);
        const std::string path = (dir_.path() + QStringLiteral("/%1.png").arg(i)).toStdString();
        // The colours move with the index and stay within a byte: red runs from 0 to 228, blue
        // from 250 down to 60. Each file thus differs in content from the others.
        ASSERT_TRUE(quenda::test::writeOneColourPng(path, side, side, static_cast<uint8_t>(i * 12),
                                                    120, static_cast<uint8_t>(250 - i * 10)));
        contents_->stored[id] = path;
        ids.push_back(id);
    }
    contents_->stored["small"] =
        pictureFile(dir_.path(), QStringLiteral("small.png"), 260, 160, QColor(90, 160, 230));
    // Put last, so that it is drawn when the large pictures have already used up what the page may
    // hold whole.
    ids.push_back("small");
    for (const std::string& id : ids) {
        auto picture = make<ZuBMMessageContentPicture>();
        picture->fileID = id;
        picture->name = id + ".png";
        pictures.push_back(picture);
    }
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(answerHistory({message(pictures, 0)}));
    ASSERT_NO_FATAL_FAILURE(waitForPictures());

    int whole = 0;
    int thumbnails = 0;
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        const std::string selector = "#img_" + id + " img";
        ASSERT_TRUE(storedShown(selector)) << pictureState(selector);
        const QString image = QString::fromStdString("document.querySelector(" +
                                                     nlohmann::json(selector).dump() + ")");
        const QSize shown(js(image + QStringLiteral(".naturalWidth")).toInt(),
                          js(image + QStringLiteral(".naturalHeight")).toInt());
        if (id == "small") {
            // One no larger than a thumbnail comes whole when the total is spent.
            EXPECT_EQ(shown, QSize(260, 160));
        } else if (shown == QSize(int(side), int(side))) {
            ++whole;
        } else {
            // The large pictures are square, so their thumbnails fill the box on both sides. Any
            // size other than the original or this one is a failure.
            EXPECT_EQ(shown, QSize(ContentElements::kPageThumbnailBox,
                                   ContentElements::kPageThumbnailBox));
            ++thumbnails;
        }
    }
    // The page holds no more than its total whole, and as much of it as the pictures fill.
    EXPECT_EQ(uint64_t(whole), ContentElements::kMaxPagePixelsWhole / pixels);
    // The number of whole pictures is the total divided by the pixels of one, rounded down: a
    // total with room for three and a half of them would let three through. The product then stays
    // within the total, and the remaining pictures have to be thumbnails.
    EXPECT_LE(uint64_t(whole) * pixels, ContentElements::kMaxPagePixelsWhole);
    EXPECT_EQ(whole + thumbnails, 20);
}

TEST_F(ContentsWebTest, PortraitsComeByThePagesAddressesOfTheirFilesAndFollowANewFile) {
    auto portraits = std::make_shared<FakeEntityServices>();
    const std::string head = pictureFile(dir_.path(), QStringLiteral("head2000.jpg"), 60, 60,
                                         QColor(200, 40, 40), "JPEG");
    portraits->localHeads["h2000"] = head;
    // The sender is replaced before the messages are made and the chat is opened, in the fixture
    // and among the page's persons alike, so that the lines and the page's lookup by id meet the
    // same person with the portrait.
    other_ = std::make_shared<ZuBMPerson>(portraits);
    other_->setUid(2000);
    other_->setType(ZuBMCharacterType::Person);
    other_->setNickName("demo2");
    other_->setHeadPic(std::string("h2000"));
    page_->persons[2000] = other_;
    contents_->stored["p1"] =
        pictureFile(dir_.path(), QStringLiteral("p1.png"), 64, 40, QColor(40, 90, 200));
    auto picture = make<ZuBMMessageContentPicture>();
    picture->fileID = "p1";
    picture->name = "p1.png";
    auto text = make<ZuBMMessageContentText>();
    text->text = "hello";
    const auto first = message({picture}, 0);
    const auto second = message({text}, 1);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(answerHistory({second, first}));
    const std::string firstPortrait = "#msg_" + idOf(first) + " .portraitImage";
    const std::string secondPortrait = "#msg_" + idOf(second) + " .portraitImage";
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return storedShown(firstPortrait) && storedShown(secondPortrait); }, kWait))
        << pictureState(firstPortrait) << " / " << pictureState(secondPortrait);
    // Unlike `text()`, this has no guard for a missing element, so it is used once the portraits
    // are known to be in the page.
    const auto sourceOf = [&](const std::string& selector) {
        return js(QString::fromStdString("document.querySelector(" +
                                         nlohmann::json(selector).dump() + ").getAttribute('src')"))
            .toString()
            .toStdString();
    };
    // One address for the sender's lines, the page's, behind which lies the portrait's file.
    const std::string shown = sourceOf(firstPortrait);
    EXPECT_EQ(sourceOf(secondPortrait), shown);
    EXPECT_EQ(shown.rfind("quenda-picture:" + controller_->adapter().pictures().token() + "/", 0),
              0u);
    // Asks the native side what lies behind the address, without the page: the scheme resolves it
    // to the very file of the portrait.
    EXPECT_EQ(storedPictureFile(shown), head);
    EXPECT_EQ(js(QString::fromStdString("document.querySelector(" +
                                        nlohmann::json(firstPortrait).dump() + ").naturalWidth"))
                  .toInt(),
              60);

    // A new portrait saved over the old file: the lines show it under a new address (the page
    // would keep the old picture under the old one).
    pictureFile(dir_.path(), QStringLiteral("head2000.jpg"), 90, 90, QColor(40, 200, 40), "JPEG");
    // The path and the key of the portrait stay the same and just the content of the file is new,
    // so nothing but this call tells the page about it.
    controller_->onPersonPortraitChanged(2000);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return sourceOf(firstPortrait) != shown && sourceOf(secondPortrait) != shown &&
                   storedShown(firstPortrait) && storedShown(secondPortrait);
        },
        kWait))
        << pictureState(firstPortrait) << " / " << pictureState(secondPortrait);
    // Both lines move to one common new address, which still resolves to the same path. The width
    // of 90 below proves that the new content is shown and no kept copy of the old one with 60.
    EXPECT_EQ(sourceOf(secondPortrait), sourceOf(firstPortrait));
    EXPECT_EQ(storedPictureFile(sourceOf(firstPortrait)), head);
    for (const std::string& selector : {firstPortrait, secondPortrait}) {
        EXPECT_EQ(js(QString::fromStdString("document.querySelector(" +
                                            nlohmann::json(selector).dump() + ").naturalWidth"))
                      .toInt(),
                  90)
            << selector;
    }
    expectPageEqualsTree();
}

TEST_F(ContentsWebTest, OutsideValuesInContentsStayText) {
    // The canary counts requests from anywhere but the loader's own news-picture fetch, which
    // names itself by its User-Agent.
    QTcpServer canary;
    int hits = 0;
    // Counted apart from `hits`, since the loader fetching a news picture's address is expected,
    // whereas a request by the page itself is what the test rules out.
    int loaderFetches = 0;
    ASSERT_TRUE(canary.listen(QHostAddress::LocalHost));
    // One signal may stand for several connections, so the loop takes all that are waiting.
    QObject::connect(&canary, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = canary.nextPendingConnection()) {
            auto buffer = std::make_shared<QByteArray>();
            // A request may come in pieces. The buffer gathers them and the answer waits for the
            // blank line that ends the headers, because the User-Agent may not be in the first
            // piece. The shared pointer keeps the buffer alive as long as the handler.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket, buffer] {
                *buffer += socket->readAll();
                if (!buffer->contains("\r\n\r\n"))
                    return;
                if (buffer->contains("User-Agent: Quenda-NewsPicture/"))
                    ++loaderFetches;
                else
                    ++hits;
                socket->write("HTTP/1.1 404 No\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                socket->disconnectFromHost();
            });
        }
    });
    const std::string remote = "http://127.0.0.1:" + std::to_string(canary.serverPort()) + "/x";
    // Each value would break out of a different place if it were pasted in unescaped: element
    // text, a script string in single or in double quotes, an attribute, a style's address, a
    // link's scheme, and a plain remote address. Those with script leave the mark `__pwned`, which
    // is looked for at the end of the round.
    const std::vector<std::string> values = {
        "<img src=x onerror=__pwned=1>",
        "');__pwned=1;//",
        "\");__pwned=1;//",
        "\"><svg onload=__pwned=1>",
        "x');background:url(" + remote + ")",
        "javascript:__pwned=1",
        remote,
    };
    // Each round has services, persons and a page of its own. They are replaced before `open()`,
    // which copies them into the context, and no state of one value can hide or cause a failure of
    // the next.
    for (const std::string& value : values) {
        SCOPED_TRACE(value);
        page_ = std::make_shared<test::PageServicesForTest>();
        contents_ = std::make_shared<test::ContentServicesForTest>();
        me_ = person(1000, "demo");
        other_ = person(2000, value);
        contents_->host = value;
        contents_->faceIcons[value] = value;
        // Stored files under names from outside.
        contents_->stored[value] = value;
        auto face = make<ZuBMMessageContentFace>();
        face->nodeID = value;
        face->name = value;
        auto face2 = make<ZuBMMessageContentFace>();
        face2->name = value;
        auto reply = make<ZuBMMessageContentReply>();
        reply->nodeID = value;
        reply->content = value;
        auto link = make<ZuBMMessageContentHref>();
        link->ref = value;
        link->text = value;
        auto event = make<ZuBMMessageContentHref>();
        event->ref = "event:" + value;
        event->text = value;
        event->linkID = value;
        auto at = make<ZuBMMessageContentGroupAt>();
        at->username = value;
        at->imid = 4242;
        auto picture = make<ZuBMMessageContentPicture>();
        picture->fileID = value;
        auto voice = make<ZuBMMessageContentVoice>();
        voice->downUrl = value;
        auto clip = make<ZuBMMessageContentHdVoice>();
        clip->fileID = value;
        clip->fid = value;
        auto news = make<ZuBMMessageContentNewsMsg>();
        ZuBMMessageContentItem item;
        item.title = value;
        item.desc = value;
        item.time = value;
        item.picUrl = value;
        item.originUrl = value;
        news->items = {item, item};
        auto single = make<ZuBMMessageContentNewsMsg>();
        single->items = {item};
        auto bus = make<ZuBMMessageContentNewsMsgScheduledBus>();
        bus->items = {item};
        auto todoNews = make<ZuBMMessageContentNewsMsgToDo>();
        ZuBMMessageContentItemToDo todoItem;
        todoItem.type = 4;
        todoItem.title = value;
        todoItem.content = value;
        todoItem.creatorName = value;
        todoItem.editorName = value;
        // The sender ids 1000 and 2000 are known here and 4242 is not, so the names the message
        // carries are the ones in play, and they hold the value.
        todoItem.creator = 4242;
        todoItem.editor = 4242;
        todoNews->items = {todoItem};
        auto todo = make<ZuBMMessageContentToDo>();
        todo->tdid = value;
        todo->infoTitle = value;
        todo->infoContent = value;
        todo->creatorName = value;
        auto share = make<ZuBMMessageContentShareMsg>();
        share->title = value;
        share->description = value;
        share->picUrl = value;
        share->originUrl = value;

        auto card = make<ZuBMMessageContentNameCardMsg>();
        card->cardtype = 1;
        card->id = 4242;
        card->title = value;
        card->digest = value;
        card->head_Url = value;
        card->head_Md5 = value;
        auto groupCard = make<ZuBMMessageContentNameCardMsg>();
        groupCard->cardtype = 2;
        groupCard->id = 4243;
        groupCard->title = value;
        groupCard->head_Url = value;

        auto video = make<ZuBMMessageContentVideo>();
        video->name = value;
        video->type = value;
        video->fid = value;
        video->fileID = value;
        video->thumbMd5 = value;
        video->size = 4242;

        ASSERT_NO_FATAL_FAILURE(open());
        // The first three entries are the video, the person's card and the group's card; the
        // checks below find their elements through these positions, so new messages belong at the
        // end.
        std::vector<ZuBMMessagePtr> lines = {
            message({video}, 90),
            message({card}, 70),
            message({groupCard}, 80),
            message({face, face2, reply, link, event, at, picture, voice}, 0),
            message({clip}, 10),
            message({news}, 20),
            message({single}, 25),
            message({bus}, 30),
            message({todoNews}, 40),
            message({todo}, 50),
            message({share}, 60),
        };
        ASSERT_NO_FATAL_FAILURE(answerHistory({lines.rbegin(), lines.rend()}));
        // The news pictures' loads end first (no such picture is there: each fails after its
        // three attempts, a second apart, and redraws its card): the page read while a retry
        // changes the tree would be compared with a tree that has moved on.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return js(QStringLiteral(
                              "document.querySelectorAll('img[src=\"./img_loading.png\"]').length"))
                           .toInt() == 0;
            },
            kWait))
            << "a news picture never stopped loading";
        ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
        expectPageEqualsTree();
        EXPECT_TRUE(text(".reply").contains(QString::fromStdString(value)));
        EXPECT_EQ(text("#namecard_" + idOf(lines[1]) + " .namecard-title"), QString::fromStdString(value));
        EXPECT_EQ(text("#namecard_" + idOf(lines[2]) + " .namecard-title"), QString::fromStdString(value));
        // A plain number formatted by the page's code: 4242 / 1024 is 4.14, shown as 4.1KB. The
        // card is thus seen to be drawn properly amid the odd values.
        EXPECT_EQ(text("#cloud_download_" + idOf(lines[0]) + " .video_size"), QStringLiteral("4.1KB"));
        // Every handler runs.
        js(QStringLiteral(
            "document.querySelectorAll('[onclick],[onmousedown],[ondblclick],[oncontextmenu],a').forEach(function (e) {"
            " ['mousedown', 'click', 'dblclick', 'contextmenu'].forEach(function (t) {"
            "  e.dispatchEvent(new MouseEvent(t, {bubbles: true, button: 0})); }); });"));
        // The handlers may pass their calls on to the native side asynchronously. The round trip
        // lets them get through before the results are read.
        ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
        EXPECT_EQ(js(QStringLiteral("typeof window.__pwned")).toString(), QStringLiteral("undefined"));
        auto* webPage = static_cast<ChatWebPage*>(controller_->messageView()->page());
        // Zero refusals says more than a page that stayed where it was: no navigation was even
        // tried. The address check after it covers a move that was not refused.
        EXPECT_EQ(webPage->refusedNavigations(), 0);
        EXPECT_EQ(webPage->url().scheme(), QStringLiteral("qrc"));
        // The dispatched context menu events may have opened a menu of this controller; it is
        // closed before the controller goes.
        if (QMenu* menu = controller_->lastMenu())
            menu->close();
        controller_.reset();
    }
    // A request a page sent before it went may still be on its way to the canary: no event
    // marks the last of them, so a time is given for one to arrive.
    QTest::qWait(300);
    EXPECT_EQ(hits, 0);
    // This also proves that the canary works: since the loader's requests did reach it, the zero
    // hits above mean that the page sent none.
    EXPECT_GT(loaderFetches, 0);  // the news pictures of the remote value were tried
}

// A card's fetch of a service account or a colleague is answered once, on the GUI thread, even
// when there is nobody signed in to ask (then with an error), so a card never waits for nothing.
TEST(ChatContentServicesTest, ACardsFetchIsAnsweredOnceWithNobodySignedIn) {
    // Empty and null arguments stand for the situation with nobody signed in.
    auto services = makeChatContentServices({}, {}, nullptr, nullptr);
    struct Fetch {
        const char* name;
        std::function<void(IMessageContentServices&, std::function<void(bool, ErrorPtr)>)> ask;
    };
    // The two fetches answer with different types. Each entry reduces its answer to whether
    // something was found and the error, so that one loop can check both.
    const Fetch fetches[] = {
        {"service account",
         [](IMessageContentServices& s, std::function<void(bool, ErrorPtr)> answered) {
             s.fetchServiceAccount(5001, [answered](IMessageContentServices::Character account,
                                                    ErrorPtr error) {
                 answered(account != nullptr, error);
             });
         }},
        {"colleague",
         [](IMessageContentServices& s, std::function<void(bool, ErrorPtr)> answered) {
             s.fetchStaff(4003, [answered](std::optional<IMessageContentServices::StaffCard> card,
                                           ErrorPtr error) { answered(card.has_value(), error); });
         }},
    };
    for (const Fetch& f : fetches) {
        SCOPED_TRACE(f.name);
        int answers = 0;
        // The starting values are the opposite of what is expected, so an answer that did not set
        // them could not pass.
        bool found = true;
        bool onGuiThread = false;
        ErrorPtr error;
        // The callback refers to the variables of this round of the loop, so its answer has to
        // come before the round ends; the wait below sees to that.
        f.ask(*services, [&](bool got, ErrorPtr e) {
            ++answers;
            found = got;
            error = std::move(e);
            onGuiThread = QThread::currentThread() == qApp->thread();
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answers > 0; }, kWait));
        EXPECT_EQ(answers, 1);
        EXPECT_FALSE(found);
        EXPECT_NE(error, nullptr);
        EXPECT_TRUE(onGuiThread);
    }
}

}  // namespace
}  // namespace quenda::app

#include "ContentsWebTest.moc"
