// The transfer list pane of a chat: the page's entries built from the chat's transfers, the real
// page in a web view (offscreen) with its buttons, the queue of a chat moving on, cleaning, and
// opening a finished download through the desktop's workspace.
#include <gtest/gtest.h>

#include <QTest>
#include <QUrl>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/chat/ChatUIContext.h"
#include "app/pagekit/WebViewEx.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/FileTransList.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/cloudfiles/V2ChatFileTransViewController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/files/FileHelper.h"
#include "platform/ui/Workspace.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/app/cloudfiles/RecordingChatLink.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/support/TempDir.h"

namespace quenda::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kPaneWait = 20000;

const bool kPaneWebEngineFlags = [] {
    // The same flags as the Files pane test in this program (the peer's certificate is its own).
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu --ignore-certificate-errors");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// The desktop as the pane uses it: what it was asked to open.
class RecordingWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl& url) override {
        urls.push_back(url);
        return true;
    }
    bool openFile(const QString& path) override {
        opened.push_back(path);
        return true;
    }
    bool revealInFileManager(const QString& path) override {
        revealed.push_back(path);
        return true;
    }
    bool relaunch() override { return false; }
    std::vector<QUrl> urls;
    std::vector<QString> opened;
    std::vector<QString> revealed;
};

TEST(FileTransListTest, EntriesCarryStatusCodesKindsProgressAndSpeed) {
    struct Status {
        int64_t status;
        int32_t code;
    } statuses[] = {{0, 1}, {1, 2}, {2, 3}, {3, 6}, {4, 5}, {5, 0}, {-1, 0}};
    for (const Status& s : statuses)
        EXPECT_EQ(FileTransList::getStatusFromRequest(s.status), s.code) << s.status;
    struct Kind {
        const char* name;
        int32_t kind;
    } kinds[] = {{"report.PDF", 1}, {"song.MP3", 3}, {"noextension", 0}, {"a.b/c", 0},
                 {"x.jpeg", 2},     {"m.rmvb", 4},   {"z.7z", 5},        {"y.xml", 0}};
    for (const Kind& k : kinds)
        EXPECT_EQ(FileTransList::getFileTypeIndexByFileName(k.name), k.kind) << k.name;
    EXPECT_DOUBLE_EQ(FileTransList::roundedSpeed(1.23456), 1.235);
    EXPECT_DOUBLE_EQ(FileTransList::roundedSpeed(2.0004), 2.0);
    EXPECT_EQ(FileTransList::updateTaskText({}), R"({"data":[]})");
}

// The list's text, built in one piece: each transfer's entry, newest first, read back by a JSON
// reader, and each row's place in the text holding exactly its entry.
TEST(FileTransListTest, TheListTextHoldsEachTransfersEntryNewestFirst) {
    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    auto env = std::make_shared<CloudFileEnv>();
    struct Transfer {
        bool download;
        std::string fileId, fileName;
        int64_t status;
        double progress, speed;
        uint64_t size;
        json entry;  // what the page reads
    };
    const std::vector<Transfer> transfers = {
        {false, "f1", "report.pdf", 1, 50, 1.23456, 2000,
         {{"error", "The upload failed"}, {"fileGuid", "f1"}, {"fileName", "report.pdf"}, {"fileSize", 2000},
          {"fileType", 1}, {"progress", 1000.0}, {"speed", 1.235}, {"status", 2}, {"transType", "upload"}}},
        {true, "g\"2\\", "<img src=x onerror=alert(1)>.txt", 4, 100, 0, 10,
         {{"error", "The download failed"}, {"fileGuid", "g\"2\\"}, {"fileName", "<img src=x onerror=alert(1)>.txt"},
          {"fileSize", 10}, {"fileType", 1}, {"progress", 10.0}, {"speed", 0.0}, {"status", 5},
          {"transType", "down"}}},
        {false, "", "bad \xff name\n.mp4", 0, 0, std::nan(""), 0,
         {{"error", "The upload failed"}, {"fileName", "bad \xEF\xBF\xBD name\n.mp4"}, {"fileSize", 0},
          {"fileType", 4}, {"progress", 0.0}, {"speed", nullptr}, {"status", 1}, {"transType", "upload"}}},
    };
    std::vector<std::shared_ptr<CloudFileRequest>> requests;  // oldest first
    for (const Transfer& t : transfers) {
        std::shared_ptr<CloudFileRequest> request;
        if (t.download)
            request = std::make_shared<DownloadCloudFileRequest>(env);
        else
            request = std::make_shared<UploadCloudFileRequest>(env);
        request->setFileId(t.fileId);
        request->setFileName(t.fileName);
        request->setStatus(t.status);
        request->setProgress(t.progress);
        request->setSpeed(t.speed);
        request->setSize(t.size);
        requests.push_back(request);
    }
    const auto list = FileTransList::TaskList::of(requests);
    const json read = json::parse(list.text());
    ASSERT_EQ(list.size(), transfers.size());
    ASSERT_EQ(read["data"].size(), transfers.size());
    for (size_t i = 0; i < transfers.size(); ++i) {
        const Transfer& t = transfers[transfers.size() - 1 - i];
        SCOPED_TRACE(t.fileName);
        EXPECT_EQ(read["data"][i], t.entry);
        EXPECT_EQ(json::parse(list.row(i)), t.entry);
    }
    EXPECT_EQ(list.text().find('<'), std::string::npos);
    EXPECT_EQ(FileTransList::updateTaskText(requests), list.text());
}

// What goes to the page when its list changes: nothing, the rows changed in place, or the
// whole list when rows came or went or most of them changed.
TEST(FileTransListTest, PushesCarryOnlyTheRowsThatChangedInPlace) {
    using Kind = FileTransList::TaskPush::Kind;
    const std::string a = R"({"n":"a"})", b = R"({"n":"b"})", c = R"({"n":"c"})";
    const std::string x = R"({"n":"x"})", y = R"({"n":"y"})";
    struct Case {
        std::vector<std::string> shown, now;
        Kind kind;
        std::string text;
    } cases[] = {
        {{}, {}, Kind::Nothing, ""},
        {{a, b}, {a, b}, Kind::Nothing, ""},
        {{}, {a}, Kind::Whole, R"({"data":[{"n":"a"}]})"},
        {{a, b, c}, {a, x, c}, Kind::Rows, R"({"count":3,"rows":[[1,{"n":"x"}]]})"},
        {{a, b, c, x},
         {y, b, c, a},
         Kind::Rows,
         R"({"count":4,"rows":[[0,{"n":"y"}],[3,{"n":"a"}]]})"},
        {{a, b, c}, {x, y, c}, Kind::Whole, R"({"data":[{"n":"x"},{"n":"y"},{"n":"c"}]})"},
        {{a, b}, {a}, Kind::Whole, R"({"data":[{"n":"a"}]})"},
        {{a}, {x, a}, Kind::Whole, R"({"data":[{"n":"x"},{"n":"a"}]})"},
        {{a}, {}, Kind::Whole, R"({"data":[]})"},
    };
    for (const Case& k : cases) {
        const auto push = FileTransList::taskPush(FileTransList::TaskList::of(k.shown),
                                                  FileTransList::TaskList::of(k.now));
        EXPECT_EQ(push.kind, k.kind) << k.text;
        if (k.kind != Kind::Nothing) {
            EXPECT_EQ(push.text, k.text);
        }
        EXPECT_TRUE(k.kind == Kind::Nothing || json::parse(push.text).is_object()) << push.text;
    }
}

class FileTransPaneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
        previous_ = std::shared_ptr<ui::IWorkspace>(&ui::workspace(), [](ui::IWorkspace*) {});
        ui::setWorkspace(workspace_);
        auto env = std::make_shared<CloudFileEnv>();
        env->agent = cloud_.agent();
        env->chats = link_;
        auto me = std::make_shared<ZuBMUser>();
        me->setUid(10001);
        me->setUserName(std::string("demo"));
        env->currentUser = [me] { return me; };
        env->newBaseMsgId = [] { return std::optional<uint64_t>(uint64_t(1) << 30); };
        env->storageSwitch = [] { return 0; };
        env->maxPicSize = [] { return int64_t{1024 * 1024}; };
        manager_ = CloudFileManager::create(env, {}, (home_.path() / "Downloads").string());
        group_->setUid(300);
        groupContext_ = std::make_shared<ChatUIContext>(group_);
        host_ = std::make_unique<QWidget>();
        host_->resize(320, 480);
        pane_ = std::make_unique<V2ChatFileTransViewController>(manager_, nullptr, host_.get());
        pane_->view()->resize(320, 480);
        pane_->setContext(groupContext_);
        host_->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return pageReady(); }, kPaneWait));
    }
    void TearDown() override {
        pane_.reset();
        host_.reset();
        ui::setWorkspace(previous_);
    }
    json eval(const QString& script) {
        const auto value = quenda::test::scriptValue(pane_->view()->page(), script, kPaneWait);
        EXPECT_TRUE(value) << "the page did not answer";
        return json::parse(value.value_or(QVariant()).toString().toStdString(), nullptr, false);
    }
    bool pageReady() {
        return eval(QStringLiteral("JSON.stringify(typeof window.updateTask === 'function' && "
                                   "document.readyState === 'complete')")) == json(true);
    }
    json names() {
        return eval(QStringLiteral(
            "JSON.stringify(Array.from(document.querySelectorAll('.task .name'))"
            ".map(function (e) { return e.textContent; }))"));
    }
    void click(const QString& selector, int index = 0) {
        eval(QStringLiteral("JSON.stringify((function () { var b = document.querySelectorAll(%1)[%2];"
                            " if (b) b.click(); return !!b; })())")
                 .arg(QString::fromStdString(json(selector.toStdString()).dump()))
                 .arg(index));
    }
    std::string file(const std::string& name, const std::string& bytes = "hello") {
        fs::create_directories(home_.path() / "out");
        const std::string path = (home_.path() / "out" / name).string();
        test::writeFile(path, bytes);
        return path;
    }
    std::shared_ptr<CloudFileChat> groupChat() { return cloudFileChatOf(groupContext_); }

    test::TempDir home_{"quenda-file-trans"};
    test::CloudFilePeer cloud_;
    std::shared_ptr<test::RecordingChatLink> link_ = std::make_shared<test::RecordingChatLink>();
    std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
    std::shared_ptr<ui::IWorkspace> previous_;
    std::shared_ptr<CloudFileManager> manager_;
    std::shared_ptr<ZuBMGroup> group_ = std::make_shared<ZuBMGroup>();
    ChatUIContextPtr groupContext_;
    std::unique_ptr<QWidget> host_;
    std::unique_ptr<V2ChatFileTransViewController> pane_;
};

// Newest first, names as text: a name that is markup stays text and runs nothing.
TEST_F(FileTransPaneTest, ThePageListsTheChatsTransfersNewestFirstWithNamesAsText) {
    auto first = manager_->buildUploadFileRequestWithFilePath(file("a.txt"), groupChat());
    const std::string markup = "<img src=x onerror=alert(1)>.txt";
    auto second = manager_->buildUploadFileRequestWithFilePath(file(markup), groupChat());
    ASSERT_TRUE(first && second);
    pane_->refreshFileTransPanel();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({markup, "a.txt"});
        },
        kPaneWait))
        << names().dump();
    EXPECT_EQ(eval(QStringLiteral("JSON.stringify(document.querySelectorAll('img').length)")),
              json(0));
    const json text = json::parse(pane_->listText());
    ASSERT_EQ(text["data"].size(), 2u);
    for (const json& entry : text["data"]) {
        EXPECT_EQ(entry["transType"], "upload");
        EXPECT_EQ(entry["error"], "The upload failed");
        EXPECT_EQ(entry["status"], 1);
        EXPECT_EQ(entry["fileType"], 1);
        EXPECT_EQ(entry["fileSize"], 5);
    }
    ASSERT_TRUE(test::waitForPageFrame(pane_->view()->page()));
    test::saveScreenshot(host_.get(), QStringLiteral("file-transfers"));
}

// Cancelling a running upload from the page starts the chat's waiting one before the cancelled
// one leaves the list; cleaning leaves all but the finished ones.
TEST_F(FileTransPaneTest, CancelStartsTheNextWaitingUploadAndCleanKeepsUnfinishedOnes) {
    // The file-share service holds every upload at its first call, so uploads stay running.
    peer::PeerCloudFiles::Answer hang;
    hang.hang = true;
    cloud_.peer().scriptNext("/fileshare/group", hang, 10);
    std::vector<std::shared_ptr<UploadCloudFileRequest>> uploads;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        uploads.push_back(manager_->buildUploadFileRequestWithFilePath(file(name), groupChat()));
    manager_->startRequest(uploads[0]);
    manager_->startRequest(uploads[1]);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return uploads[0]->status() == kCloudFileTransferring &&
                   uploads[1]->status() == kCloudFileTransferring;
        },
        kPaneWait));
    EXPECT_EQ(uploads[2]->status(), kCloudFileWaiting);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({"three.txt", "two.txt", "one.txt"});
        },
        kPaneWait));
    // The cancel button of "one.txt" (the last row).
    click(QStringLiteral(".task:nth-child(3) .cancelTask"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return uploads[2]->status() != kCloudFileWaiting; }, kPaneWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({"three.txt", "two.txt"});
        },
        kPaneWait))
        << names().dump();
    EXPECT_EQ(manager_->getCloudFileRequestWithfileId(uploads[0]->fileId(), "one.txt"), nullptr);

    // A finished one goes with "clean", the running and waiting ones stay.
    auto finished = manager_->buildDownloadFileRequestWithFileInfo(
        json{{"fid", "F9"}, {"fn", "done.txt"}, {"fs", 5}, {"folder", (home_.path() / "out").string()}},
        groupChat());
    ASSERT_TRUE(finished);
    finished->setStatus(kCloudFileDone);
    pane_->refreshFileTransPanel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({"done.txt", "three.txt", "two.txt"});
        },
        kPaneWait))
        << names().dump();
    click(QStringLiteral("#clean"));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({"three.txt", "two.txt"});
        },
        kPaneWait))
        << names().dump();
    for (auto& upload : uploads)
        manager_->cancelRequest(upload);
}

// A finished download of the list: "open" hands the file to the desktop, which opens only
// documents; "show in folder" reveals it; an unknown file opens nothing.
TEST_F(FileTransPaneTest, OpenAndRevealAFinishedDownload) {
    const std::string path = file("notes.txt", "notes");
    auto download = manager_->buildDownloadFileRequestWithFileInfo(
        json{{"fid", "F77"}, {"fn", "notes.txt"}, {"fs", 5}, {"folder", (home_.path() / "out").string()}},
        groupChat());
    ASSERT_TRUE(download);
    download->setLocalFilePath(path);
    download->setBookmarkData(CloudFileRequest::bookmarkFor(path));
    download->setStatus(kCloudFileDone);
    pane_->refreshFileTransPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == json({"notes.txt"}); }, kPaneWait));
    click(QStringLiteral(".openFile"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace_->opened.empty(); }, kPaneWait));
    EXPECT_EQ(workspace_->opened.front(), QString::fromStdString(path));
    pane_->openFile("nothing", "none.txt");
    EXPECT_EQ(workspace_->opened.size(), 1u);
    auto revealed = std::make_shared<std::vector<std::string>>();
    FileHelper::setRevealHandler([revealed](const std::string& p) { revealed->push_back(p); });
    click(QStringLiteral(".openFolder"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !revealed->empty(); }, kPaneWait));
    FileHelper::setRevealHandler({});
    ASSERT_FALSE(revealed->empty());
    EXPECT_EQ(revealed->front(), path);
}

// A transfer's progress reaches the page as its own row, once a frame however often it moves:
// the other rows stay as they are. A page that does not hold the rows it is patched against
// asks for the whole list; a push with nothing changed sends nothing.
TEST_F(FileTransPaneTest, ProgressPatchesItsRowOnceAFrameAndAPageOutOfStepGetsTheWholeList) {
    // The pane reloads its page once, half a second after it is made: past that. The reload
    // shows no event the test can wait for, so its time is waited out.
    QTest::qWait(700);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pageReady(); }, kPaneWait));
    std::vector<std::shared_ptr<UploadCloudFileRequest>> uploads;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        uploads.push_back(manager_->buildUploadFileRequestWithFilePath(
            file(name, std::string(10240, 'x')), groupChat()));
    pane_->refreshFileTransPanel();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({"three.txt", "two.txt", "one.txt"});
        },
        kPaneWait));
    // Each row marked, and every call into the page counted.
    eval(QStringLiteral(
        "JSON.stringify((function () {"
        " document.querySelectorAll('.task').forEach(function (e, i) { e.dataset.mark = i; });"
        " window.calls = {whole: 0, rows: 0};"
        " var whole = window.updateTask, rows = window.patchTask;"
        " window.updateTask = function (t) { window.calls.whole++; return whole(t); };"
        " window.patchTask = function (t) { window.calls.rows++; return rows(t); };"
        " return true; })())"));
    auto calls = [&] { return eval(QStringLiteral("JSON.stringify(window.calls)")); };
    auto marks = [&] {
        return eval(
            QStringLiteral("JSON.stringify(Array.from(document.querySelectorAll('.task'))"
                           ".map(function (e) { return e.dataset.mark === undefined ? -1 : "
                           "Number(e.dataset.mark); }))"));
    };
    auto line = [&](int row) {
        return eval(QStringLiteral("JSON.stringify(document.querySelectorAll('.task .line')[%1]"
                                   ".textContent)")
                        .arg(row))
            .get<std::string>();
    };

    // "two.txt" (the middle row) moves twenty times within a frame.
    for (int percent = 31; percent <= 50; ++percent) {
        uploads[1]->setProgress(percent);
        pane_->onRequestStatusUpdateEventHandler(uploads[1]);
    }
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return line(1).find("5.0 KB") != std::string::npos; }, kPaneWait))
        << line(1);
    ASSERT_TRUE(test::waitForQueuedWork());
    EXPECT_EQ(calls(), json({{"whole", 0}, {"rows", 1}}));
    EXPECT_EQ(marks(), json({0, -1, 2})) << "only the changed row was made again";
    EXPECT_EQ(names(), json({"three.txt", "two.txt", "one.txt"}));

    // Nothing changed: nothing goes.
    pane_->UpdateTasks();
    ASSERT_TRUE(test::waitForQueuedWork());
    EXPECT_EQ(calls(), json({{"whole", 0}, {"rows", 1}}));

    // The page lost a row: the next patch is refused and the page asks for the whole list.
    eval(
        QStringLiteral("JSON.stringify((function () { var l = document.getElementById('list');"
                       " l.removeChild(l.lastChild); return true; })())"));
    uploads[0]->setProgress(90);
    pane_->onRequestStatusUpdateEventHandler(uploads[0]);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return names() == json({"three.txt", "two.txt", "one.txt"});
        },
        kPaneWait))
        << names().dump();
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return line(2).find("9.0 KB") != std::string::npos; }, kPaneWait))
        << line(2);
    EXPECT_EQ(calls(), json({{"whole", 1}, {"rows", 2}}));
}

}  // namespace
}  // namespace quenda::app
