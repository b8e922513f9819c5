// The Files pane of a chat on real pages: the file-share service's list page served by the test
// peer over TLS (cookie, chat description, buttons raising the page calls), the transfer list,
// the download queue, the toast, the red point, save-as over an existing file, and the upload
// button's checks. Offscreen web views, the peer's cloud-file services, a real record store.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "app/chat/ChatUIContext.h"
#include "app/pagekit/WebViewEx.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/cloudfiles/V2ChatFileListViewController.h"
#include "app/cloudfiles/V2ChatFileTabViewController.h"
#include "app/cloudfiles/V2ChatFileTransViewController.h"
#include "app/kernel/SessionEvents.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/media/CloudFileDataProvider.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/ZuBMDbPorch.h"
#include "peer/FileTabAnswers.h"
#include "platform/ui/StringTable.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"
#include "platform/ui/StringFormat.h"

namespace quenda::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Milliseconds. It is an upper bound: a wait returns as soon as its condition holds, so a large
// value costs time only when a test fails.
constexpr int kWait = 30000;
// This id ties three things together: the group's uid, the owner of the objects put into storage,
// and the "2:300" key under which the peer lists them.
constexpr int64_t kGroup = 300;

// The lambda runs while the program's static objects are initialised, so both variables are set
// before a test can start the web engine, which reads its flags from the environment at start-up.
// Ignoring certificate errors lets the pages load from the peer over TLS. The constant itself only
// gives the lambda something to initialise.
const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --ignore-certificate-errors");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Joins a real transfer manager and a real tab to the test peer. SetUp stops short of the tab: a
// test first adds its files and scripts the peer's answers, then calls makeTab, because opening
// the panel loads the list page.
class FileTabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        // The counter outlives the fixture objects, so tests in one process get stores 9950, 9951
        // and so on and don't see each other's records.
        static int64_t nextStore = 9950;
        updater_ = std::make_unique<KRDatabaseUpdater>(nextStore++);
        ASSERT_TRUE(updater_->databasePool());
        auto porch = std::make_shared<ZuBMDbPorch>(updater_->databasePool());
        me_->setUid(10001);
        me_->setUserName(std::string("demo"));
        // The value the cookie checks look for behind "ZUKRSID=".
        me_->setPassportKrsid(std::string("peer-krsid"));
        auto env = std::make_shared<CloudFileEnv>();
        env->agent = cloud_.agent();
        env->chats = link_;
        env->records = [porch] { return std::make_shared<CloudFileDataProvider>(porch); };
        auto me = me_;
        env->currentUser = [me] { return me; };
        // The counter is shared with the lambda, so it lives on after SetUp returns. The increment
        // binds before the shift: the first id is 2000 << 20 = 2097152000, the next 2001 << 20 =
        // 2098200576, so the low 20 bits are zero in both.
        auto next = std::make_shared<std::atomic<uint64_t>>(2000);
        env->newBaseMsgId = [next] { return std::optional<uint64_t>((*next)++ << 20); };
        env->storageSwitch = [] { return 0; };
        env->maxPicSize = [] { return int64_t{1024 * 1024}; };
        manager_ = CloudFileManager::create(env, {}, (home_.path() / "Downloads").string());
        group_->setUid(kGroup);
        // An owner who is neither the signed-in user (10001) nor demo2 (10002), so the right to
        // delete can't come from owning the group until a test changes this.
        group_->setOwner(99);
        demo2_->setUid(10002);
        demo2_->setUserName(std::string("demo2"));
    }
    // Some tests leave transfers hanging at the peer, so the requests of both chats are cancelled
    // while the manager still exists. The tab goes before the widget that is its parent. Draining
    // the queue last lets posted work finish before the fixture's members, which the tab's links
    // refer to, are destroyed.
    void TearDown() override {
        for (const auto& chat : {groupContext_, personContext_})
            for (const auto& r : manager_->getCloudFileRequestListByContext(cloudFileChatOf(chat)))
                manager_->cancelRequest(r);
        tab_.reset();
        host_.reset();
        EXPECT_TRUE(test::waitForQueuedWork());
    }
    // The links capture the fixture and read savePath_ and chosen_ when they are called, so a test
    // may set both after this returns. The context has to be set before the panel opens, as the
    // list page asks for the chat.
    void makeTab(const ChatUIContextPtr& context) {
        V2ChatFileTabViewController::Links links;
        auto me = me_;
        links.list.currentUser = [me] { return me; };
        links.list.isOnLine = [] { return true; };
        // Counts the call and reports success at once with a null error; the passport itself stays
        // the same, so a reload sends the same cookie.
        links.list.renewPassport = [this](Completion<void> done) {
            ++renewals_;
            done(nullptr);
        };
        links.list.version = "1.0.0";
        // Takes the place of the save dialog: notes the name the pane proposes and answers within
        // the call, with whatever path the test has set by then.
        links.list.chooseSavePath = [this](const QString& proposed, std::function<void(QString)> done) {
            proposals_.push_back(proposed);
            done(savePath_);
        };
        links.groupMaxFileSize = [] { return int64_t{1000}; };
        links.chooseFiles = [this](std::function<void(QStringList)> done) { done(chosen_); };
        host_ = std::make_unique<QWidget>();
        host_->resize(320, 560);
        tab_ = std::make_unique<V2ChatFileTabViewController>(manager_, nullptr, links, host_.get());
        tab_->view()->setGeometry(0, 0, 320, 560);
        tab_->setContext(context);
        host_->show();
        tab_->openFileTabPanel();
    }
    // Scripts must yield a string of JSON, which is why the callers wrap their results in
    // JSON.stringify. Parsing runs without exceptions, so a page that gives no answer ends in a
    // failed expectation and a discarded value instead of a throw. That failure stays even when a
    // surrounding wait later succeeds.
    json eval(WebViewEx* view, const QString& script) {
        const auto value = quenda::test::scriptValue(view->page(), script, kWait);
        EXPECT_TRUE(value) << "the page did not answer";
        return json::parse(value.value_or(QVariant()).toString().toStdString(), nullptr, false);
    }
    WebViewEx* listView() { return tab_->fileListViewController().view(); }
    // Reads textContent in document order, so a name holding markup is compared as the user sees
    // it, and the order can be checked too.
    json listNames() {
        return eval(listView(), QStringLiteral(
            "JSON.stringify(Array.from(document.querySelectorAll('.file .name'))"
            ".map(function (e) { return e.textContent; }))"));
    }
    // A missing element reads as an empty string, so a wait can poll this before the page has
    // filled the element.
    std::string debugText(const char* id) {
        const json v = eval(listView(), QStringLiteral("JSON.stringify((document.getElementById('%1') || {}).textContent || '')")
                                            .arg(QLatin1String(id)));
        return v.is_string() ? v.get<std::string>() : std::string();
    }
    // Dumping the selector as JSON gives a quoted and escaped script literal, so .saveasFile
    // arrives as ".saveasFile". Whether an element was found is not passed on: a selector that
    // matches nothing shows up as a timeout in the caller's next wait.
    void clickIn(WebViewEx* view, const QString& selector) {
        eval(view, QStringLiteral("JSON.stringify((function () { var b = document.querySelector(%1);"
                                  " if (b) b.click(); return !!b; })())")
                       .arg(QString::fromStdString(json(selector.toStdString()).dump())));
    }
    // The recorded path includes the query, so callers match by prefix; rfind with position 0
    // accepts a match at the start only.
    std::vector<peer::PeerCloudFiles::Recorded> requestsTo(const std::string& prefix) {
        std::vector<peer::PeerCloudFiles::Recorded> out;
        for (auto& r : cloud_.peer().requests())
            if (r.path.rfind(prefix, 0) == 0)
                out.push_back(r);
        return out;
    }
    // Header names are case-insensitive in HTTP, hence the comparison. A request without a cookie
    // gives an empty string, in which a search for the passport finds nothing.
    static std::string cookieOf(const peer::PeerCloudFiles::Recorded& r) {
        for (const auto& [k, v] : r.headers)
            if (strcasecmp(k.c_str(), "Cookie") == 0)
                return v;
        return {};
    }
    // Compares the whole text and ignores the level. It looks through all the tips recorded so
    // far, so it can't tell a new tip from an equal earlier one.
    bool tipSaid(const std::string& text) {
        for (const auto& [tip, level] : link_->tips())
            if (tip == text)
                return true;
        return false;
    }
    // Stores the bytes and lists them under the same file id, so the page's entry and the download
    // meet at one object. The returned id is also the last part of its /trask/ path, which tests
    // use to script a failure or a hang.
    std::string addGroupFile(const std::string& name, const std::string& bytes) {
        const std::string fid = cloud_.peer().putObject(bytes, name, kGroup);
        answers_->addFile("2:" + std::to_string(kGroup),
                          {fid, name, bytes.size(), "carol", "1700000000", "", "", ""});
        return fid;
    }
    std::string file(const std::string& name, const std::string& bytes = "hello") {
        fs::create_directories(home_.path() / "out");
        const std::string path = (home_.path() / "out" / name).string();
        test::writeFile(path, bytes);
        return path;
    }

    test::TempDir home_{"quenda-file-tab"};
    // Must be declared before cloud_, whose set-up callback assigns it: declared after, it would
    // not yet be constructed if that callback ran in the constructor. The order also makes the
    // peer go first on destruction, while its answers still exist.
    std::unique_ptr<peer::FileTabAnswers> answers_;
    test::CloudFilePeer cloud_{[this](peer::PeerCloudFiles& files) {
        answers_ = std::make_unique<peer::FileTabAnswers>(files);
    }};
    std::unique_ptr<KRDatabaseUpdater> updater_;
    std::shared_ptr<test::RecordingChatLink> link_ = std::make_shared<test::RecordingChatLink>();
    std::shared_ptr<CloudFileManager> manager_;
    std::shared_ptr<ZuBMUser> me_ = std::make_shared<ZuBMUser>();
    std::shared_ptr<ZuBMGroup> group_ = std::make_shared<ZuBMGroup>();
    std::shared_ptr<ZuBMPerson> demo2_ = std::make_shared<ZuBMPerson>();
    // Initialised from group_, as the next member is from demo2_, so both entities have to be
    // declared above the contexts.
    ChatUIContextPtr groupContext_ = std::make_shared<ChatUIContext>(group_);
    ChatUIContextPtr personContext_ = std::make_shared<ChatUIContext>(demo2_);
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<V2ChatFileTabViewController> tab_;
    int renewals_ = 0;
    std::vector<QString> proposals_;
    QString savePath_;
    QStringList chosen_;
};

// The group's list page: the cookie on its requests and nowhere else, the chat description
// through "getCid", the names as text; downloads queue behind two running ones with the toast;
// a finished one says so in the chat, marks the transfers button, and the page hears of it.
TEST_F(FileTabTest, TheGroupListDownloadsThroughTheQueueAndReportsTheEnd) {
    const std::string bytes = test::patternBytes(30000, 7);
    // The page lists files in the order they are added, and the nth-child selectors below rely on
    // it: one.bin is 1, two.bin is 2, a.pdf is 3.
    const std::string slowOne = addGroupFile("one.bin", "11111");
    const std::string slowTwo = addGroupFile("two.bin", "22222");
    addGroupFile("a.pdf", bytes);
    addGroupFile("<img src=x onerror=alert(1)>.txt", "x");
    makeTab(groupContext_);
    // The streamed details are evaluated only when the wait fails, so the extra page script
    // doesn't run on a pass.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return listNames().size() == 4; }, kWait))
        << listNames().dump() << " " << listView()->url().toString().toStdString() << " "
        << requestsTo("/gdocs").size() << " "
        << eval(listView(), QStringLiteral("JSON.stringify(document.documentElement.outerHTML.slice(0, 300))")).dump();
    EXPECT_EQ(listNames(), json({"one.bin", "two.bin", "a.pdf", "<img src=x onerror=alert(1)>.txt"}));
    // Had the fourth name been parsed as markup, the page would hold one img element.
    EXPECT_EQ(eval(listView(), QStringLiteral("JSON.stringify(document.querySelectorAll('img').length)")),
              json(0));
    const json cid = json::parse(debugText("cid"), nullptr, false);
    EXPECT_EQ(cid, json({{"chattype", "2"}, {"chatid", "300"}, {"inner", false}})) << debugText("cid");
    EXPECT_TRUE(tab_->fileListViewController().isUrlLoaded());
    const auto pages = requestsTo("/gdocs/index.html");
    ASSERT_FALSE(pages.empty());
    EXPECT_EQ(pages.front().path, "/gdocs/index.html?v=1.0.0");
    for (const auto& r : requestsTo("/gdocs/"))
        EXPECT_NE(cookieOf(r).find("ZUKRSID=peer-krsid"), std::string::npos) << r.path;
    for (const auto& r : cloud_.peer().requests())
        if (r.path.rfind("/gdocs/", 0) != 0) {
            EXPECT_EQ(cookieOf(r).find("ZUKRSID"), std::string::npos) << r.path;
        }
    ASSERT_TRUE(test::waitForPageFrame(listView()->page()));
    test::saveScreenshot(host_.get(), QStringLiteral("file-tab-list"));

    // Two downloads hang at the object storage; the third waits.
    peer::PeerCloudFiles::Answer hang;
    // Each hang is tied to one object's path and used up by one request, and it has to be in place
    // before the click that starts the download.
    hang.hang = true;
    cloud_.peer().scriptNext("/trask/" + slowOne, hang, 1);
    cloud_.peer().scriptNext("/trask/" + slowTwo, hang, 1);
    clickIn(listView(), QStringLiteral(".file:nth-child(1) .downFile"));
    clickIn(listView(), QStringLiteral(".file:nth-child(2) .downFile"));
    auto list = [&] { return manager_->getCloudFileRequestListByContext(cloudFileChatOf(groupContext_)); };
    // Both slots must be taken before the third click; otherwise a.pdf could start at once and
    // never be seen waiting.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            int running = 0;
            for (const auto& r : list())
                running += r->status() == kCloudFileTransferring;
            return running == 2;
        },
        kWait));
    clickIn(listView(), QStringLiteral(".file:nth-child(3) .downFile"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return list().size() == 3; }, kWait));
    // New requests go to the end of the list, which the name check confirms. Keeping the pointer
    // lets the later waits follow this request whatever happens to the list.
    auto third = list().back();
    EXPECT_EQ(third->fileName(), "a.pdf");
    // A start that was already posted would run here, so the waiting status checked next is a
    // settled one.
    ASSERT_TRUE(test::waitForQueuedWork());
    EXPECT_EQ(third->status(), kCloudFileWaiting) << third->errorCode() << [&] {
        std::string paths;
        for (const auto& r : cloud_.peer().requests())
            paths += r.method + " " + r.path + "\n";
        for (const auto& r : list())
            paths += r->fileName() + " " + std::to_string(r->status()) + "\n";
        return paths;
    }();
    ASSERT_NE(tab_->fileListViewController().tipToast(), nullptr);
    EXPECT_TRUE(tab_->fileListViewController().tipToast()->isVisible());
    test::saveScreenshot(tab_->fileListViewController().tipToast(), QStringLiteral("file-tab-toast"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !tab_->fileListViewController().tipToast()->isVisible(); }, 4000));

    // One ends (cancelled): the waiting one starts and completes.
    manager_->cancelRequest(list().front());
    ASSERT_TRUE(QTest::qWaitFor([&] { return third->status() == kCloudFileDone; }, kWait))
        << third->status() << " " << third->errorCode();
    EXPECT_EQ(test::readFile(third->localFilePath()), bytes);
    EXPECT_TRUE(QTest::qWaitFor([&] { return tipSaid("\"a.pdf\" was downloaded"); }, kWait));
    // The red point shows because the list tab is still the selected one; switching to the
    // transfers clears it, so these checks must come before the switch.
    EXPECT_TRUE(tab_->redPointShown());
    EXPECT_EQ(tab_->selectedTab(), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return debugText("tasks").find("a.pdf") != std::string::npos; }, kWait))
        << debugText("tasks");
    tab_->switchToFileTransTab();
    EXPECT_FALSE(tab_->redPointShown());
    ASSERT_TRUE(test::waitForPageFrame(tab_->fileTransViewController().view()->page()));
    test::saveScreenshot(host_.get(), QStringLiteral("file-tab-transfers"));
}

// The toast sits 20 above the pane's centre and follows its window while it shows; after a
// kick-off that clears the account it no longer does, and a kick-off that keeps the account
// changes nothing.
TEST_F(FileTabTest, TheToastFollowsTheWindowUntilAKickOffClearsTheAccount) {
    makeTab(groupContext_);
    auto& pane = tab_->fileListViewController();
    QWidget* toast = pane.tipToast();
    ASSERT_NE(toast, nullptr);
    // Worked out anew on each call, so it follows a moved window. For a pane 320 by 500 and the
    // toast of 120 by 28, the offset is (320 - 120) / 2 = 100 across and (500 - 28) / 2 - 20 = 216
    // down.
    auto expected = [&] {
        const QRect r(pane.view()->mapToGlobal(QPoint(0, 0)), pane.view()->size());
        return QPoint(r.x() + (r.width() - toast->width()) / 2,
                      r.y() + (r.height() - toast->height()) / 2 - 20);
    };
    struct Case {
        const char* name;
        // Empty means that no event is published; otherwise the value is the event's own flag. The
        // cases share one pane, so the clearing one stands last, where its lasting effect can't
        // reach another case.
        std::optional<bool> kickOffClearing;
        bool follows;
    };
    const Case cases[] = {
        {"no kick-off", std::nullopt, true},
        {"a kick-off keeping the account", false, true},
        {"a kick-off clearing the account", true, false},
    };
    // Grows by (37, 23) per case, giving (77, 63), (114, 86) and (151, 109), so every case really
    // moves the window and a toast left behind differs from the expected place.
    QPoint where(40, 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kickOffClearing)
            SessionEventHub::shared().publish(KickedOff{*c.kickOffClearing});
        ASSERT_TRUE(test::waitForQueuedWork());
        pane.showTipToast();
        ASSERT_TRUE(toast->isVisible());
        EXPECT_EQ(toast->pos(), expected());
        EXPECT_EQ(toast->size(), QSize(120, 28));
        const QPoint before = toast->pos();
        where += QPoint(37, 23);
        host_->move(where);
        // The window system may apply a move later. Without this wait and the drain after it, a
        // toast that should stay put would pass before it had a chance to follow.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host_->pos() == where; }, kWait));
        ASSERT_TRUE(test::waitForQueuedWork());
        if (c.follows)
            EXPECT_EQ(toast->pos(), expected());
        else
            EXPECT_EQ(toast->pos(), before);
        // The next case must begin with a hidden toast, or its visibility check would prove
        // nothing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !toast->isVisible(); }, 4000));
    }
}

// "openFile" of the page for a downloaded file opens it; for one never downloaded it answers the
// failure; "canDelete" lets the uploader and the group's owner delete.
TEST_F(FileTabTest, PageCallsAnswerForTheChat) {
    addGroupFile("mine.txt", "m");
    makeTab(groupContext_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listNames().size() == 1; }, kWait));
    auto& pane = tab_->fileListViewController();
    // The uploader "demo" is the signed-in user's name, so deleting is allowed although the group
    // belongs to 99. The file id has no download behind it, which makes "openFile" fail.
    const json record = {{"file", json::array({{{"fid", "F-X"}, {"fn", "gone.txt"}, {"up", "demo"}, {"ut", "1"}}})}};
    const auto failed = pane.onWebJsCall("openFile", record, json());
    ASSERT_TRUE(failed);
    EXPECT_EQ((*failed)["tips"], "The file you want to open does not exist.");
    EXPECT_EQ((*failed)["status"], false);
    EXPECT_EQ(pane.onWebJsCall("canDelete", record, json()), json({{"canDelete", "true"}}));
    const json other = {{"file", json::array({{{"fid", "F-Y"}, {"fn", "b"}, {"up", "carol"}}})}};
    EXPECT_EQ(pane.onWebJsCall("canDelete", other, json()), json({{"canDelete", "false"}}));
    // The same record now gets the opposite answer: the owner is looked up at each call, and 10001
    // is the signed-in user.
    group_->setOwner(10001);
    EXPECT_EQ(pane.onWebJsCall("canDelete", other, json()), json({{"canDelete", "true"}}));
    EXPECT_EQ(pane.onWebJsCall("getSuccessFileListByFIDs", other, json()), json({{"data", json::array()}}));

    // The deletion alert shows the name as text; its cancel answers the page's callback.
    const json markup = {{"file", json::array({{{"fid", "F-Z"}, {"fn", "<b>bold</b>"}, {"ut", "9"}}})}};
    // No value comes back at once, because the user has yet to decide; the answer goes to the page
    // callback named here. The call has to return with the alert still open, or the click below
    // could never happen.
    EXPECT_FALSE(pane.onWebJsCall("deleteConfirm", markup, json("onAnswer")).has_value());
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                    alert = box;
            return alert != nullptr;
        },
        kWait));
    EXPECT_TRUE(alert->informativeText().contains(QStringLiteral("<b>bold</b>")));
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    // The text check above would hold for a rich-text label too; only the plain format makes the
    // tags appear as characters.
    EXPECT_EQ(informative->textFormat(), Qt::PlainText);
    for (QAbstractButton* b : alert->buttons())
        if (b->text() == ui::localized(QStringLiteral("global_Cancel")))
            b->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return debugText("answers").find("\"deleteConfirm\":\"cancel\"") != std::string::npos; },
        kWait))
        << debugText("answers");
}

// Save as over an existing file: the old file stays while the download runs and when it fails;
// a complete download replaces it.
TEST_F(FileTabTest, SaveAsKeepsTheOldFileUntilTheNewOneIsComplete) {
    const std::string fid = addGroupFile("report.txt", "new content");
    makeTab(groupContext_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listNames().size() == 1; }, kWait));
    const std::string target = file("saved.txt", "old content");
    savePath_ = QString::fromStdString(target);
    // The error is used up by one request, so the second click on the same button gets the real
    // content.
    peer::PeerCloudFiles::Answer broken;
    broken.status = 500;
    cloud_.peer().scriptNext("/trask/" + fid, broken, 1);
    clickIn(listView(), QStringLiteral(".saveasFile"));
    auto list = [&] { return manager_->getCloudFileRequestListByContext(cloudFileChatOf(groupContext_)); };
    // Statuses from kCloudFileCancelled upwards include success as well as failure, so this only
    // waits for an end; the unchanged content is what shows that nothing was written over the
    // file.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list().empty() && list().front()->status() >= kCloudFileCancelled; }, kWait));
    EXPECT_EQ(test::readFile(target), "old content");
    ASSERT_FALSE(proposals_.empty());
    EXPECT_EQ(proposals_.front(), QStringLiteral("report.txt"));

    // Takes the failed request out of the list, so that front() below means the second download.
    manager_->deleteCloudFileRequestWithfileId(list().front()->fileId(), list().front()->fileName());
    clickIn(listView(), QStringLiteral(".saveasFile"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !list().empty() && list().front()->status() == kCloudFileDone; }, kWait));
    // Polled apart from the status, so the test doesn't depend on the file being replaced before
    // the request reports done.
    EXPECT_TRUE(QTest::qWaitFor([&] { return test::readFile(target) == "new content"; }, kWait));
    EXPECT_EQ(list().front()->localFilePath(), target);
    EXPECT_FALSE(fs::exists(fs::path(target).parent_path() / "saved-0.txt"));
}

// The upload button in a person chat: more than ten files are refused whole; a file one byte
// over 4,000,000,000 is refused by name and the batch goes on; of three files two run and the
// third starts when one ends.
TEST_F(FileTabTest, TheUploadButtonChecksTheBatchAndRunsTwoAtATime) {
    makeTab(personContext_);
    auto list = [&] { return manager_->getCloudFileRequestListByContext(cloudFileChatOf(personContext_)); };
    // Names f0.txt to f10.txt, one more than the limit of ten. The chooser answers within the
    // click, so the tip and the empty list can be checked without a wait.
    for (int i = 0; i < 11; ++i)
        chosen_ << QString::fromStdString(file("f" + std::to_string(i) + ".txt"));
    tab_->onFileUploadClick();
    EXPECT_TRUE(tipSaid("At most 10 files can be uploaded at a time."));
    EXPECT_TRUE(list().empty());

    const std::string huge = (home_.path() / "out" / "huge.bin").string();
    {
        test::writeFile(huge, "");
        // Truncating upwards sets the size without writing 4 GB of data.
        ASSERT_EQ(::truncate(huge.c_str(), 4000000001LL), 0);
    }
    peer::PeerCloudFiles::Answer hang;
    hang.hang = true;
    // Ten is more than the uploads can use here, so each request under this prefix hangs and the
    // running uploads keep their slots.
    cloud_.peer().scriptNext("/rest/2.0/velm", hang, 10);
    chosen_ = {QString::fromStdString(huge), QString::fromStdString(file("one.txt")),
               QString::fromStdString(file("two.txt")), QString::fromStdString(file("three.txt"))};
    tab_->onFileUploadClick();
    EXPECT_TRUE(tipSaid(ui::localizedFormat(QStringLiteral("v2ChatMessageViewController_CannotSendLargeFile"),
                                            {QStringLiteral("huge.bin")})
                            .toStdString()));
    // Four files were chosen and the huge one is not queued, which leaves three. The assertion
    // stops the test here, since the code below indexes the list.
    ASSERT_EQ(list().size(), 3u);
    EXPECT_EQ(tab_->selectedTab(), 1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return list()[0]->status() == kCloudFileTransferring && list()[1]->status() == kCloudFileTransferring; },
        kWait));
    ASSERT_TRUE(test::waitForQueuedWork());
    EXPECT_EQ(list()[2]->status(), kCloudFileWaiting);
    manager_->cancelRequest(list()[0]);
    // Only leaving the waiting state is checked, because the third upload may meet a hang of its
    // own and never complete.
    EXPECT_TRUE(QTest::qWaitFor([&] { return list()[2]->status() != kCloudFileWaiting; }, kWait));
}

// A 403 for the list page: the passport is renewed once and the page loaded again; a page of
// another address gets no answer from the bridge.
TEST_F(FileTabTest, AForbiddenPageRenewsThePassportOnceAndOnlyTheWebHostIsAnswered) {
    addGroupFile("kept.txt", "k");
    peer::PeerCloudFiles::Answer forbidden;
    forbidden.status = 403;
    forbidden.contentType = "text/plain";
    forbidden.body = "forbidden";
    // Only the first load is refused. The list can therefore appear only after a second load, and
    // the count of one renewal shows that the pane did not keep renewing.
    cloud_.peer().scriptNext("/gdocs/index.html", forbidden, 1);
    makeTab(groupContext_);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listNames() == json({"kept.txt"}); }, kWait))
        << listNames().dump();
    EXPECT_EQ(renewals_, 1);
    auto& pane = tab_->fileListViewController();
    EXPECT_TRUE(pane.onWebJsCall("getCid", json::object(), json()).has_value());
    listView()->loadPage(QStringLiteral("zuGroupFileTrans.html"));
    // The bridge judges a call by the page currently shown, so the address must have changed
    // before the same call is expected to go unanswered.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return listView()->url().scheme() == QStringLiteral("qrc"); }, kWait));
    EXPECT_FALSE(pane.onWebJsCall("getCid", json::object(), json()).has_value());
}

}  // namespace
}  // namespace quenda::app
