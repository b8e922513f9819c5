// Video cards in the chat page: their texts and sizes, and in the real web engine with the run's
// transfers over the peer's cloud-file services and a real record store: the placeholder and the
// thumbnail, the download with its ring, play, the right-click menu with open, copy and save as,
// the failure hints, and a downloaded file that went missing. Screenshot "chat-page-video".

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/messageobjects/ZuBMMessageContentVideoWebUIObject.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventObject.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "tests/app/chatpage/ContentChatFixture.h"
#include "tests/app/chatpage/PageTransfers.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

// Checks video cards first as plain rules for sizes, durations and file names, then as cards drawn
// by the chat page in a real web engine. In VideoCardTest, videoMessage stores a file at the peer
// and builds its message, and open creates a page, answers its history request and binds the
// transfers. The tests click through scripts and read results back from the DOM, the disk and the
// recorders for previews and opened files. Downloads run asynchronously, so a test waits for a
// button image or hint before it checks anything that depends on it.
const bool kWebEngineFlags = [] {
    // Must be in the environment before the engine starts, as Chromium reads its flags once.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Upper limit in milliseconds for a single wait or script call; a condition that holds earlier
// ends the wait at once.
constexpr int kWait = 20000;
using Video = ZuBMMessageContentVideoWebUIObject;

TEST(VideoCardRules, SizesDurationsAndCardSizes) {
    // Units are steps of 1024 and the switch comes above the limit, not at it: exactly 1048576
    // still reads 1024.0KB, while 1500000 / 1048576 = 1.43 reads 1.4MB. Negative sizes count as
    // zero, and GB is the largest unit, hence 5000.0GB.
    const std::vector<std::pair<int64_t, std::string>> sizes = {
        {0, "0KB"},          {-5, "0KB"},           {1023, "1.0KB"},
        {1024, "1.0KB"},     {1048576, "1024.0KB"}, {1500000, "1.4MB"},
        {1572864, "1.5MB"},  {int64_t(3) << 30, "3.0GB"}, {int64_t(5000) << 30, "5000.0GB"}};
    for (const auto& [bytes, text] : sizes)
        EXPECT_EQ(Video::stringForVideoSize(bytes), text) << bytes;
    // Minutes do not roll over into hours: 3725 = 62 * 60 + 5 gives 62:05.
    const std::vector<std::pair<int64_t, std::string>> durations = {
        {0, "00:00"}, {59, "00:59"}, {60, "01:00"}, {3725, "62:05"}};
    for (const auto& [seconds, text] : durations)
        EXPECT_EQ(Video::stringForVideoDuration(seconds), text) << seconds;
    struct Case {
        double w, h;
        QSizeF card;
    };
    // Large videos shrink in proportion to at most 600 x 650, with fractions cut: 720 * 600 / 1280
    // = 337.5 gives 337, and 720 * 650 / 1280 = 365.6 gives 365. An unknown size of 0 x 0 falls
    // back to 480 x 320. The very narrow 100 x 1000 gives up its proportions and becomes 320 x
    // 650.
    for (const Case& c : {Case{1280, 720, {600, 337}}, Case{720, 1280, {365, 650}},
                          Case{200, 100, {600, 300}}, Case{0, 0, {480, 320}},
                          Case{400, 400, {400, 400}}, Case{320, 300, {320, 300}},
                          Case{100, 1000, {320, 650}}}) {
        EXPECT_EQ(Video::cardSize(c.w, c.h), c.card) << c.w << " x " << c.h;
    }
}

TEST(VideoCardRules, SaveNamesAndCopiesThatKeepWhatTheyWouldReplace) {
    // Names are cut to 25 characters, a name of exactly 25 stays whole, and percent escapes are
    // decoded, so %20 becomes a space.
    const std::vector<std::pair<std::string, QString>> names = {
        {std::string(40, 'v'), QString(25, 'v')},
        {std::string(25, 'v'), QString(25, 'v')},
        {"holiday.mp4", "holiday.mp4"},
        {"my%20clip.mov", "my clip.mov"}};
    for (const auto& [name, proposed] : names)
        EXPECT_EQ(Video::proposedSaveName(name), proposed) << name;

    // saveCopy returns an optional that holds a value on failure, so has_value() being true below
    // means the copy did not succeed.
    quenda::test::TempDir dir{"quenda-video-save"};
    const QString source = QString::fromStdString((dir.path() / "clip.mp4").string());
    const QString kept = QString::fromStdString((dir.path() / "kept.mp4").string());
    quenda::test::writeFile(source.toStdString(), "video bytes");
    quenda::test::writeFile(kept.toStdString(), "old contents");
    // A failed copy leaves the file it would have replaced.
    EXPECT_TRUE(Video::saveCopy(source + "-gone", kept).has_value());
    EXPECT_EQ(quenda::test::readFile(kept.toStdString()), "old contents");
    // Saving onto the file itself changes nothing and is no failure.
    EXPECT_FALSE(Video::saveCopy(source, source).has_value());
    EXPECT_EQ(quenda::test::readFile(source.toStdString()), "video bytes");
    // A good copy replaces the file whole.
    EXPECT_FALSE(Video::saveCopy(source, kept).has_value());
    EXPECT_EQ(quenda::test::readFile(kept.toStdString()), "video bytes");
}

// What the page hands to the desktop.
class RecordingWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl&) override { return true; }
    // Records the path and reports success without starting anything, so tests can tell what would
    // have been opened.
    bool openFile(const QString& path) override {
        files.push_back(path.toStdString());
        return true;
    }
    bool revealInFileManager(const QString&) override { return true; }
    bool relaunch() override { return false; }
    std::vector<std::string> files;
};

// Joins the chat page fixture with real transfers. The controller is replaced at each open, while
// the file manager and the record store live for the whole test; that is how tests see what a
// fresh page recovers from earlier downloads.
class VideoCardTest : public test::ContentChatFixture, protected test::PageTransfers {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::ContentChatFixture::SetUp());
        group_->setGroupName("team");
        // Static, so tests in one process take 9980, 9981 and so on, and download records of one
        // test do not turn up in the next.
        static int64_t nextStore = 9980;
        ASSERT_TRUE(startTransfers(
            {.uid = kUserUid, .store = nextStore++, .firstBaseMillis = uint64_t(1765000700) * 1000}));
        // The page uses the same manager the tests query, so a download begun by a click can be
        // looked up through files_.
        page_->files = files_;
        ui::setWorkspace(workspace_);
    }
    void TearDown() override {
        // Transfers end while the controller still exists, because open passed them a raw pointer
        // to it.
        stopTransfers();
        controller_.reset();
        // The workspace is process-wide; without this, later tests would keep writing into this
        // test's recorder.
        ui::setWorkspace(std::make_shared<ui::DesktopWorkspace>());
    }

    // A video demo2 sent: `bytes` stored at the peer, a thumbnail of 1280 x 720.
    ZuBMMessagePtr videoMessage(const std::string& bytes, int64_t seconds, const std::string& thumb) {
        // `seconds` is not the play time. It tells messages apart by giving each its name, file id
        // and send time, so two messages in one test need different values.
        auto video = std::make_shared<ZuBMMessageContentVideo>();
        video->fid = cloud_.peer().putObject(bytes, "clip.mp4");
        video->name = "clip" + std::to_string(seconds);
        video->type = ".mp4";
        video->size = static_cast<int64_t>(bytes.size());
        // Shown on the card as 01:15.
        video->duration = 75;
        video->fileID = "VID-" + std::to_string(seconds);
        video->thumbMd5 = thumb;
        // This size gives the card of 600 x 337 that the tests expect.
        video->thumbSize = {1280, 720};
        // The send time in milliseconds, shifted left by 20 bits, so a larger `seconds` gives a
        // larger value. At about 1.85e18 it still fits the signed 64 bits that cardOf casts ids
        // to.
        return groupMessage({video}, false, uint64_t(uint64_t(1765000000 + seconds) * 1000) << 20,
                            Date{double(1765000000 + seconds)});
    }

    void open(std::vector<ZuBMMessagePtr> newestFirst) {
        // Destroys the previous page first, so two pages are not alive on the same messages at
        // once.
        controller_.reset();
        auto c = std::make_shared<ChatPageContext>();
        c->chatType = ZUBMChatType::Group;
        c->target = group_;
        c->uid = 77;
        c->services = page_;
        c->contents = contents_;
        controller_ = std::make_unique<V2ChatMessageViewController>();
        controller_->setContext(c);
        controller_->messageView()->resize(700, 900);
        controller_->messageView()->show();
        contents_->window = controller_->messageView()->window();
        // The chat starts once the HTML is there, since history is drawn by the page's own
        // scripts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->htmlLoaded(); }, kWait));
        controller_->initChat();
        ASSERT_FALSE(page_->historyRequests.empty());
        // The test answers the history request itself. The callback is taken out and its entry
        // removed before the call, so a request made from inside it finds the queue in order.
        auto done = std::move(page_->historyRequests.front());
        page_->historyRequests.pop_front();
        done(std::move(newestFirst), nullptr);
        // Back at zero the messages have been handled, so callers may query their cards right
        // after open.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
        // The transfers' status reports reach the page as the chat view binds them.
        followTransfers(controller_.get());
        // The page's ring calls, recorded.
        js("window.__ring = []; (function () { var draw = window.setVideoProcess;"
           " window.setVideoProcess = function (id, mode, value) {"
           " window.__ring.push([String(id), String(mode), String(value)]); return draw(id, mode, value); }; })()");
    }

    // A script without a result marks the test failed with the script's text and yields a null
    // QVariant, so the caller goes on instead of stopping here.
    QVariant js(const QString& script) {
        const auto value =
            quenda::test::scriptValue(controller_->messageView()->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant());
    }
    static std::string cardOf(const ZuBMMessagePtr& m) {
        return "cloud_download_" + std::to_string(static_cast<int64_t>(m->s_basemsgid()));
    }
    // A value of the card's element (a script over `card`), as text.
    QString onCard(const ZuBMMessagePtr& m, const std::string& expression) {
        return js(QString::fromStdString("(function () { var card = document.getElementById(" +
                                         nlohmann::json(cardOf(m)).dump() + "); if (!card) return '<none>'; return String(" +
                                         expression + "); })()"))
            .toString();
    }
    QString button(const ZuBMMessagePtr& m) {
        // The image source doubles as the card's state: start, stop, play or fail.
        return onCard(m, "card.querySelector('.video_img_action').getAttribute('src')");
    }
    QString hint(const ZuBMMessagePtr& m) {
        // A card without a hint element reads as an empty hint, so tests need not treat the two
        // apart.
        return onCard(m, "(card.querySelector('.video_hint') || {textContent: ''}).textContent");
    }
    // Runs the button's handler from script. The effect comes later, so callers wait for a button,
    // a hint or a recorded call.
    void click(const ZuBMMessagePtr& m) { onCard(m, "card.querySelector('.video_img_action').click()"); }
    void rightClick(const ZuBMMessagePtr& m) {
        // The event bubbles, so a handler on an enclosing element receives it too. It returns
        // before any menu has to exist.
        onCard(m, "card.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true}))");
    }
    bool waitForButton(const ZuBMMessagePtr& m, const QString& src) {
        return QTest::qWaitFor([&] { return button(m) == src; }, kWait);
    }
    std::string thumbnail(const std::string& name) {
        // A real image of the size the message declares, since a test checks that the page decoded
        // it. The lines every 60 rows make scaling visible in screenshots.
        QImage image(1280, 720, QImage::Format_RGB32);
        image.fill(QColor(70, 120, 170));
        for (int y = 0; y < 720; y += 60)
            for (int x = 0; x < 1280; ++x)
                image.setPixelColor(x, y, QColor(230, 200, 90));
        const std::string path = (home_.path() / name).string();
        image.save(QString::fromStdString(path), "PNG");
        return path;
    }
    std::string local(const ZuBMMessagePtr& m) {
        // The path expected for a download, valid for names that are already good file names. A
        // test with a hostile name has to search the folder instead.
        auto video = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(m->contents().front());
        return (home_.path() / "Videos" / (video->name + ".mp4")).string();
    }
    // Returns the localized text, not the key, so comparisons hold for whichever string table is
    // installed.
    QString key(const char* name) { return ui::localized(QString::fromLatin1(name)); }

    std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
    std::unique_ptr<V2ChatMessageViewController> controller_;
};

TEST_F(VideoCardTest, APlaceholderThenTheThumbnailThenADownloadWithItsRingAndPlay) {
    // 600000 / 1024 = 585.94, which the card shows as 585.9KB.
    const std::string bytes = quenda::test::patternBytes(600000, 7);
    // No picture is stored under this thumbnail name yet, so the first build has to use the
    // placeholder.
    auto m = videoMessage(bytes, 10, "thumb10");
    ASSERT_NO_FATAL_FAILURE(open({m}));

    // Not stored yet: the placeholder, grey texts, the download button, no hint.
    EXPECT_EQ(onCard(m, "card.getAttribute('style')"), "width:600.0px;height:337.0px;");
    EXPECT_EQ(onCard(m, "card.querySelectorAll('.video_defaultimg_back, img.video_defaultimg').length"), "2");
    EXPECT_EQ(onCard(m, "card.querySelector('.video_size').textContent"), "585.9KB");
    EXPECT_EQ(onCard(m, "card.querySelector('.video_duration').textContent"), "01:15");
    EXPECT_EQ(onCard(m, "card.querySelector('.video_size').getAttribute('style')"), "color:#999999;");
    EXPECT_EQ(button(m), "./video_download_start.png");
    EXPECT_EQ(hint(m), "");
    EXPECT_EQ(onCard(m, "card.querySelector('canvas').id"), QString::fromStdString("video_" + cardOf(m)));

    // The thumbnail arrives: the card is built again with it and the bottom band.
    ASSERT_TRUE(contents_->answerFor("thumb10", thumbnail("thumb10.png")));
    // `complete` is also true for an image that failed to load; a natural width above zero shows
    // that the picture was decoded.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return onCard(m,
                          "(function (i) { return !!i && "
                          "i.getAttribute('src').indexOf('quenda-picture:') === 0 &&"
                          " i.complete && i.naturalWidth > 0; "
                          "})(card.querySelector('img.video_thumbimg'))") == "true";
        },
        kWait));
    EXPECT_EQ(onCard(m, "card.querySelectorAll('.video_defaultimg_back, img.video_defaultimg').length"), "0");
    EXPECT_EQ(onCard(m, "card.querySelector('img.video_bottom_bg').getAttribute('src')"), "./video_bottom_bg.png");
    // The text "null" means the style attribute is gone: the grey of the placeholder is not
    // carried over.
    EXPECT_EQ(onCard(m, "card.querySelector('.video_size').getAttribute('style')"), "null");

    // The download: the stop button while it runs, the ring turning without rebuilding the
    // card, then the play button and the file in the videos folder.
    cloud_.peer().setThrottle(400000);
    // Empties the record so that ring calls from here on are counted. An entry holds id, mode and
    // value as strings.
    js("window.__ring = [];");
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_download_stop.png")) << button(m).toStdString();
    // A property set on the DOM node is lost when the card is rebuilt, so finding it later proves
    // that progress reports kept the same element.
    js("document.getElementById('" + QString::fromStdString(cardOf(m)) + "').__marked = true;");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Asks for two draws strictly between 0 and 100, so a ring that only jumps from start
            // to end does not pass. The plus signs turn the recorded strings into numbers.
            return js("window.__ring.filter(function (c) { return c[1] === '0' && +c[2] > 0 && +c[2] < 100; }).length")
                       .toInt() >= 2;
        },
        kWait));
    EXPECT_EQ(onCard(m, "card.__marked === true"), "true");  // ticks left the card in place
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    cloud_.peer().setThrottle(0);
    EXPECT_EQ(quenda::test::readFile(local(m)), bytes);
    EXPECT_EQ(hint(m), "");

    // Play opens the preview panel with the file, from a frame half the card's size.
    click(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !contents_->played.empty(); }, kWait));
    EXPECT_EQ(contents_->played.front().path, local(m));
    EXPECT_EQ(contents_->played.front().baseMsgId, m->s_basemsgid());
    // Half of 600 x 337, with the fraction cut: 337 / 2 = 168.5 gives 168.
    EXPECT_EQ(contents_->played.front().frame.size(), QSize(300, 168));
    EXPECT_TRUE(workspace_->files.empty());  // nothing was run

    // A new page binds the same transfer: downloaded already.
    ASSERT_NO_FATAL_FAILURE(open({m}));
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
}

TEST_F(VideoCardTest, OnlyADownloadedVideoHasAMenuOfOpenCopyAndSaveAs) {
    const std::string bytes = quenda::test::patternBytes(90000, 8);
    auto m = videoMessage(bytes, 20, "thumb20");
    // Stored before the page opens, so the first build already has the thumbnail and no later
    // rebuild interferes.
    contents_->stored["thumb20"] = thumbnail("thumb20.png");
    ASSERT_NO_FATAL_FAILURE(open({m}));

    // Not downloaded: no menu.
    rightClick(m);
    // There is no event to wait for when a menu should not appear. The round trip lets the right
    // click pass through the page before the check.
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    EXPECT_EQ(controller_->lastMenu(), nullptr);

    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    rightClick(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->lastMenu() != nullptr; }, kWait));
    QStringList entries;
    // The positions are used below: 0 is open, 1 copy, 2 the separator and 3 save as.
    QList<QAction*> actions = controller_->lastMenu()->actions();
    for (QAction* action : actions)
        entries << (action->isSeparator() ? QStringLiteral("-") : action->text());
    EXPECT_EQ(entries, (QStringList{key("zuBMMessageContentVideoWebUIObject_Open"), key("global_Copy"),
                                    QStringLiteral("-"), key("global_SaveAs2")}));
    QPointer<QMenu> menu = controller_->lastMenu();
    // An open popup holds the input, so it is closed first; its actions are then triggered
    // directly.
    menu->hide();

    // Open hands the file to the desktop (which reveals programs instead of running them).
    actions[0]->trigger();
    ASSERT_EQ(workspace_->files.size(), 1u);
    EXPECT_EQ(workspace_->files.front(), local(m));
    // Copy puts the file's URL on the clipboard.
    QGuiApplication::clipboard()->clear();
    actions[1]->trigger();
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(local(m)))});

    // Save as: a window-modal dialog proposing the name; the copy lands where it was asked.
    const QString target = QString::fromStdString((home_.path() / "saved.mp4").string());
    // The dialog does not block the trigger call, which is why the test can go on to look for it.
    actions[3]->trigger();
    QFileDialog* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The test holds no pointer to the dialog. A dialog counts as a top-level widget even
            // with a parent, so it is found here.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            return dialog != nullptr;
        },
        kWait));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    dialog->selectFile(target);
    // accept is protected in QFileDialog, but as a slot it can be invoked by name.
    QMetaObject::invokeMethod(dialog, "accept");
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(target); }, kWait));
    EXPECT_EQ(quenda::test::readFile(target.toStdString()), bytes);

    // The file is deleted: a right click shows no menu but the deleted hint and the download
    // button; play does not reach the preview; the button downloads it again.
    std::filesystem::remove(local(m));
    rightClick(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint(m) == key("zuBMMessageContentVideoWebUIObject_videoDeleted"); }, kWait))
        << hint(m).toStdString();
    EXPECT_EQ(button(m), "./video_download_start.png");
    EXPECT_EQ(onCard(m, "card.querySelectorAll('.video_thumbimg_mark').length"), "1");
    // Still empty, as nothing was played in this test; the missing file was noticed by the right
    // click alone.
    EXPECT_TRUE(contents_->played.empty());
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    EXPECT_EQ(quenda::test::readFile(local(m)), bytes);
    EXPECT_EQ(hint(m), "");
}

TEST_F(VideoCardTest, TheStopButtonEndsTheDownloadAndTheStartButtonBeginsItAgain) {
    const std::string bytes = quenda::test::patternBytes(900000, 15);
    auto m = videoMessage(bytes, 25, "thumb25");
    contents_->stored["thumb25"] = thumbnail("thumb25.png");
    ASSERT_NO_FATAL_FAILURE(open({m}));
    // Slows the peer so that the second click lands while the download is still running.
    cloud_.peer().setThrottle(150000);
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_download_stop.png")) << button(m).toStdString();
    EXPECT_EQ(onCard(m, "card.querySelector('.video_img_action').getAttribute('onmouseover')"),
              "this.src='./video_download_stop_hover.png';");
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_download_start.png")) << button(m).toStdString();
    // Stopping is the user's choice and not a failure, so the card returns to its start state
    // without a hint.
    EXPECT_EQ(hint(m), "");
    // Nothing may lie at the final path after a stop, or the card could take a part of the video
    // for the whole.
    EXPECT_FALSE(std::filesystem::exists(local(m)));
    cloud_.peer().setThrottle(0);
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    EXPECT_EQ(quenda::test::readFile(local(m)), bytes);
}

// A recall of a video being fetched stops the fetch and shows the recalled line; no copy stays.
TEST_F(VideoCardTest, ARecallStopsTheVideosDownload) {
    const std::string bytes = quenda::test::patternBytes(900000, 16);
    auto m = videoMessage(bytes, 26, "thumb26");
    ASSERT_EQ(m->bodyType(), 12);
    contents_->stored["thumb26"] = thumbnail("thumb26.png");
    ASSERT_NO_FATAL_FAILURE(open({m}));
    cloud_.peer().setThrottle(100000);
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_download_stop.png")) << button(m).toStdString();
    // Fetched while the download runs, so the test can watch this same request reach the cancelled
    // state after the recall.
    auto download = files_->getRequestById(m->s_basemsgid(), CloudFileManager::Kind::Download);
    ASSERT_NE(download, nullptr);
    controller_->onRecallReceived(static_cast<int32_t>(ZUBMChatType::Group), group_->uid(),
                                  m->s_basemsgid(), m->s_msgid2());
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->status() == kCloudFileCancelled; }, kWait))
        << download->status();
    ASSERT_TRUE(QTest::qWaitFor([&] { return onCard(m, "1") == QStringLiteral("<none>"); }, kWait));
    EXPECT_TRUE(m->isCancel());
    EXPECT_FALSE(std::filesystem::exists(local(m)));
}

TEST_F(VideoCardTest, AFileGoneIsFoundAtTheNextBuildOrAtPlay) {
    const std::string bytes = quenda::test::patternBytes(50000, 9);
    auto m = videoMessage(bytes, 30, "thumb30");
    // The download record is looked up by this file id, not by the message id.
    const std::string fileId = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(m->contents().front())->fileID;
    contents_->stored["thumb30"] = thumbnail("thumb30.png");
    ASSERT_NO_FATAL_FAILURE(open({m}));
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    // Shows that a record exists after the download; otherwise the empty result further down would
    // prove nothing.
    ASSERT_FALSE(files_->queryCloudFileBookmarkData(fileId).empty());

    // Gone before the card is built again: the card waits to download, the record is dropped.
    std::filesystem::remove(local(m));
    ASSERT_NO_FATAL_FAILURE(open({m}));
    // A file found missing while the card is built is treated as not downloaded yet, without a
    // hint. The deleted hint belongs to a user action that needed the file, as with play below.
    EXPECT_EQ(hint(m), "");
    EXPECT_EQ(button(m), "./video_download_start.png");
    EXPECT_TRUE(files_->queryCloudFileBookmarkData(fileId).empty());

    // Gone before play: no preview, the deleted hint with the download button; the next build
    // of the card waits to download again.
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    std::filesystem::remove(local(m));
    click(m);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hint(m) == key("zuBMMessageContentVideoWebUIObject_videoDeleted"); }, kWait))
        << hint(m).toStdString();
    // The click checked for the file before asking for a preview, so no player was given a dead
    // path.
    EXPECT_TRUE(contents_->played.empty());
    EXPECT_EQ(button(m), "./video_download_start.png");
    // The deleted hint is not kept: a new build starts clean, unlike the lasting refusals in the
    // next test.
    ASSERT_NO_FATAL_FAILURE(open({m}));
    EXPECT_EQ(hint(m), "");
    EXPECT_EQ(button(m), "./video_download_start.png");
    // Its download starts again from the button.
    click(m);
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    EXPECT_EQ(quenda::test::readFile(local(m)), bytes);
}

TEST_F(VideoCardTest, RefusalsAndTheNetworkShowTheirHints) {
    struct Case {
        const char* tag;
        int64_t code;  // scripted answer of the download sign; 0: offline instead
        const char* hintKey;
        bool disabled;
    };
    // The first three are final, so their button is dead. The last two may succeed later and keep
    // a working start button. Codes 30016 and -2 lead to the same hint.
    const std::vector<Case> cases = {
        {"expired", 30024, "zuBMMessageContentVideoWebUIObject_videoExpired", true},
        {"not on the server", 30016, "zuBMMessageContentVideoWebUIObject_videoNotExist", true},
        {"gone", -2, "zuBMMessageContentVideoWebUIObject_videoNotExist", true},
        {"other", 12345, "cloudFileRequestWebUIHelper_DownloadFail", false},
        {"offline", 0, "zuBMMessageContentVideoWebUIObject_failedByNet", false},
    };
    // Every case gets its own message and file id, 41 for the first, because a refusal is
    // remembered for its video and would spill into the next case.
    int64_t second = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ++second;
        const std::string thumb = "thumb" + std::to_string(second);
        auto m = videoMessage(quenda::test::patternBytes(40000, 10), second, thumb);
        contents_->stored[thumb] = thumbnail("t.png");
        ASSERT_NO_FATAL_FAILURE(open({m}));
        // Changed after the page is open, so the click is what meets the missing network.
        page_->online = c.code != 0;
        // The HTTP status stays 200 and the refusal is in the JSON code, so the card's hint has to
        // come from the body.
        if (c.code != 0)
            cloud_.peer().scriptNext("/fileshare/user/get/download",
                                     {200, "application/json", nlohmann::json{{"code", c.code}}.dump(), false}, 1);
        click(m);
        ASSERT_TRUE(QTest::qWaitFor([&] { return hint(m) == key(c.hintKey); }, kWait)) << hint(m).toStdString();
        EXPECT_EQ(onCard(m, "card.querySelectorAll('.video_thumbimg_mark').length"), "1");
        EXPECT_EQ(onCard(m, "card.querySelector('.video_hint').getAttribute('style')"), "margin-top: 52px;");
        EXPECT_EQ(button(m), c.disabled ? "./video_fail.png" : "./video_download_start.png");
        // A final refusal removes the handler altogether; a fail image that could still be clicked
        // would not pass.
        EXPECT_EQ(onCard(m, "card.querySelector('.video_img_action').hasAttribute('onclick')"),
                  c.disabled ? "false" : "true");
        page_->online = true;
        if (c.disabled) {
            // The refusal is kept for the video: a new page shows it again.
            ASSERT_NO_FATAL_FAILURE(open({m}));
            // No click was made on this page, so the hint can only come from the refusal kept
            // earlier.
            EXPECT_EQ(hint(m), key(c.hintKey));
            EXPECT_EQ(button(m), "./video_fail.png");
        }
    }
    EXPECT_TRUE(link_->tips().empty());  // videos tell their failures in the card
}

TEST_F(VideoCardTest, NamesFromTheMessageStayText) {
    const std::string bytes = quenda::test::patternBytes(30000, 11);
    auto m = videoMessage(bytes, 60, "thumb60");
    auto video = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(m->contents().front());
    // Changed before open, so the page builds its card from these values. The quotes and brackets
    // would end an attribute or a script string if they were inserted unescaped, and the thumbnail
    // name below tries the same.
    video->name = "<img src=x onerror=alert(1)>'\");x(";
    video->thumbMd5 = "');alert(1);//";
    ASSERT_NO_FATAL_FAILURE(open({m}));
    // An image with source x could exist only if the name had been parsed as markup.
    EXPECT_EQ(js("document.querySelectorAll('.video_item img[src=x]').length").toInt(), 0);
    click(m);
    // Reaching play shows that the button's handler survived the odd characters as well.
    ASSERT_TRUE(waitForButton(m, "./video_play.png")) << button(m).toStdString();
    // The name became one safe file name in the videos folder.
    bool found = false;
    // local() cannot be used, since the name on disk differs from the message's, so the file is
    // recognized by its contents.
    for (const auto& entry : std::filesystem::directory_iterator(home_.path() / "Videos"))
        found = found || quenda::test::readFile(entry.path().string()) == bytes;
    EXPECT_TRUE(found);
}

TEST_F(VideoCardTest, Screenshot) {
    installAppStrings(QStringLiteral("en"));
    // This message gets no stored thumbnail, so the picture shows the placeholder beside two cards
    // with thumbnails.
    auto waiting = videoMessage(quenda::test::patternBytes(2500000, 12), 70, "thumb70");
    auto loaded = videoMessage(quenda::test::patternBytes(30000, 13), 71, "thumb71");
    auto expired = videoMessage(quenda::test::patternBytes(30000, 14), 72, "thumb72");
    contents_->stored["thumb71"] = thumbnail("t71.png");
    contents_->stored["thumb72"] = thumbnail("t72.png");
    // Newest first, as open expects: seconds 72, 71, 70.
    ASSERT_NO_FATAL_FAILURE(open({expired, loaded, waiting}));
    click(loaded);
    ASSERT_TRUE(waitForButton(loaded, "./video_play.png"));
    // Scripted after the other download has finished, so that the refusal goes to the expired
    // video's request.
    cloud_.peer().scriptNext("/fileshare/user/get/download",
                             {200, "application/json", R"({"code": 30024})", false}, 1);
    click(expired);
    ASSERT_TRUE(QTest::qWaitFor([&] { return button(expired) == "./video_fail.png"; }, kWait));
    // Three cards of 337 take 1011 in height, more than the 900 set by open, so the view is made
    // taller to hold them all.
    controller_->messageView()->resize(700, 1240);
    // The new size has to be laid out before scrolling, and the scrolled page drawn before the
    // screenshot, hence a wait on either side.
    ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    js("document.scrollingElement.scrollTop = 0;");
    ASSERT_TRUE(quenda::test::waitForPageFrame(controller_->messageView()->page()));
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-video"));
}

}  // namespace
}  // namespace quenda::app
