// The chat page's history, live updates, view methods and file bubbles, in the real web engine:
// the history requests and how their answers (or their loss) redraw the page, sent lines
// settling under their final ids and the server's refusals, links, files and pictures opened
// from the page, the member menu's mention, and the file fragment's parts.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/chatpage/ZuWebView.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/messageobjects/CloudFileRequestWebUIHelper.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/IMessageServices.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/execution/Block_IExceptionHandler.h"
#include "runtime/execution/GlobalExceptionHandler.h"
#include "runtime/files/FileHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/Workspace.h"
#include "platform/ui/OnMain.h"
#include "tests/app/chatpage/PageServicesForTest.h"
#include "tests/app/chatpage/PageTransfers.h"
#include "tests/app/lists/ListFixtures.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/runtime/LogCapture.h"
#include "tests/support/TempDir.h"
#include "tests/platform/ui/QtTestApplication.h"
#include "tests/platform/ui/UrlRecorder.h"

namespace quenda::app {
namespace {

// The flags are set while namespace-scope objects are initialised, before main runs, because the
// web engine reads its command line from the environment when it starts. Setting them in SetUp
// would depend on nothing having started the engine earlier. The bool itself carries no
// information; it gives the lambda something to initialise.
const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Milliseconds, passed as the upper bound of the waits. A wait ends as soon as its condition
// holds, so the large value costs time only in a test that is about to fail.
constexpr int kWait = 20000;

// What the page hands to the desktop.
class RecordingWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl& url) override {
        std::lock_guard lock(mutex);
        urls.push_back(url.toString(QUrl::FullyEncoded).toStdString());
        return true;
    }
    bool openFile(const QString& path) override {
        std::lock_guard lock(mutex);
        files.push_back(path.toStdString());
        return true;
    }
    bool revealInFileManager(const QString& path) override {
        std::lock_guard lock(mutex);
        revealed.push_back(path.toStdString());
        return true;
    }
    bool relaunch() override { return false; }
    // Guards the three lists below. The fixture's reveal handler takes the same mutex for its own
    // list, so one lock covers what reaches the desktop by either way.
    std::mutex mutex;
    std::vector<std::string> urls, files, revealed;
};

// The element's text with its children's, as the page's textContent.
std::string textOf(const ui::PageElement& element) {
    // An element's own text comes first, then that of its children, depth first and with no
    // separator. The result equals the page's textContent only where an element's text does not
    // follow a child.
    std::string text = element.text();
    for (const auto& child : element.children())
        text += textOf(*child);
    return text;
}

// Searches depth first and tests a parent before its children, so the root itself can be the
// answer and the first match in document order wins. The pointer refers into the tree and is good
// only while the root lives; null means no element has the class.
const ui::PageElement* findByClass(const ui::PageElement& root, const std::string& name) {
    if (root.hasClass(name))
        return &root;
    for (const auto& child : root.children()) {
        if (const auto* found = findByClass(*child, name))
            return found;
    }
    return nullptr;
}

// Drives one controller with a real page against recorded services. A test calls open(), which
// loads the page and sends the first history request, then answers that request by hand with
// answerFirst(), since nothing else answers it. After that it acts through the controller or
// through script, and reads the outcome from the page with js(), from calls(), or from the lists
// in services_ and workspace_.
class ChatPageHistoryFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The expected lines and titles in these tests are English literals, so the string table
        // is fixed here and does not follow the machine's language.
        installAppStrings(QStringLiteral("en"));
        services_ = std::make_shared<test::PageServicesForTest>();
        // person() also enters each character in services_->persons, so the services must have
        // been made first.
        me_ = person(services_->self, "demo");
        other_ = person(2000, "demo2");
        group_ = std::make_shared<ZuBMGroup>();
        group_->setUid(77);
        group_->setType(ZuBMCharacterType::Group);
        group_->setGroupName("team");
        ui::setWorkspace(workspace_);
        // FileHelper reveals files through this process-wide handler and not through the
        // workspace, so finderReveals_ and workspace_->revealed tell the two routes apart. The
        // handler captures the fixture, which is why TearDown has to take it out again.
        FileHelper::setRevealHandler([this](const std::string& path) {
            std::lock_guard lock(workspace_->mutex);
            finderReveals_.push_back(path);
        });
    }
    void TearDown() override {
        // The controller goes first, while the workspace and the handler it may still call are in
        // place. The two globals are cleared next, before the fixture they lead to is destroyed.
        controller_.reset();
        ui::setWorkspace(nullptr);
        FileHelper::setRevealHandler(nullptr);
    }

    std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid, std::string name) {
        auto p = std::make_shared<ZuBMPerson>();
        p->setUid(uid);
        p->setType(ZuBMCharacterType::Person);
        p->setNickName(std::move(name));
        // Entering the person under the uid makes it known to the services as well as to the test.
        // A second person with the same uid would replace the first.
        services_->persons[uid] = p;
        return p;
    }
    // Builds a fresh context on each call, with the uid taken from the target: 77 for the group,
    // 2000 for demo2. Handing a new one to setContext() is how a test switches the chat under a
    // living controller.
    std::shared_ptr<ChatPageContext> context(bool inGroup) {
        auto c = std::make_shared<ChatPageContext>();
        c->chatType = inGroup ? ZUBMChatType::Group : ZUBMChatType::Person;
        c->target = inGroup ? std::static_pointer_cast<ZuBMBaseCharacter>(group_) : other_;
        c->uid = c->target->uid();
        c->services = services_;
        return c;
    }
    // A text message of `from`, `seconds` after the test's epoch; `serverId` its s_msgid2.
    ZuBMMessagePtr message(const std::shared_ptr<ZuBMBaseCharacter>& from, std::string text,
                           int64_t seconds, int64_t serverId = 0) {
        auto m = std::make_shared<ZuBMMessage>(messageServices_);
        const uint64_t millis = uint64_t(1765000000 + seconds) * 1000;
        // The base id is the time in milliseconds shifted left by 20 bits, so a message with more
        // seconds has a larger id. For seconds = 10 it is 1765000010000 << 20, which still fits in
        // 63 bits. Two messages with the same seconds get the same base id and therefore the same
        // element id, so messages that are to stand side by side need different seconds.
        m->setS_basemsgid(millis << 20);
        m->setS_msgid2(serverId);
        // A running number of its own, independent of the base id. A test that wants two objects
        // to stand for the same stored message has to copy this id from one to the other.
        m->setMessageId(++lastMessageId_);
        m->setSendTime(Date{double(1765000000 + seconds)});
        m->setChatType(ZUBMChatType::Person);
        m->setAddresser(from);
        // The direction follows from comparing the sender with me_: the user's own messages go to
        // demo2 and are Sent, others go to the user and are Received. The opposite side is demo2
        // either way, so group tests overwrite the chat type, addressee and opposite afterwards.
        m->setAddressee(from == me_ ? other_ : me_);
        m->setOpposite(other_);
        m->setStatus(from == me_ ? ZuBMMessageStatus::Sent : ZuBMMessageStatus::Received);
        auto content = std::make_shared<ZuBMMessageContentText>();
        content->text = std::move(text);
        m->setContents({content});
        return m;
    }
    // The ASSERT below leaves only this function when it fails. Callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE so that the test stops too and does not go on with a page that never
    // loaded.
    void open(bool inGroup) {
        controller_ = std::make_unique<V2ChatMessageViewController>(nullptr);
        controller_->setContext(context(inGroup));
        controller_->messageView()->resize(520, 640);
        controller_->messageView()->show();
        // The page's functions exist only once its document has loaded, and the script that
        // follows replaces them by name, so it cannot run earlier.
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->htmlLoaded(); }, kWait));
        // Every call of these page functions is recorded with its arguments.
        js(QStringLiteral(
            "window.__calls = []; ['postSetMessages', 'postPrependMessages', 'setCloudFileProcess']"
            ".forEach(function (n) { var f = window[n]; window[n] = function () {"
            " window.__calls.push([n].concat(Array.from(arguments)));"
            " return f.apply(null, arguments); }; });"));
        // Comes last so that the recording wrappers are already in place when the first page of
        // history is asked for and drawn. This call leaves one request waiting in
        // services_->historyRequests.
        controller_->initChat();
    }
    void answer(std::vector<ZuBMMessagePtr> page) {
        ASSERT_FALSE(services_->historyRequests.empty());
        // The oldest request is moved out and removed from the queue before it is called. A new
        // request made while the answer is handled then joins a queue that no longer holds this
        // one.
        auto done = std::move(services_->historyRequests.front());
        services_->historyRequests.pop_front();
        done(std::move(page), nullptr);
    }
    // For first pages only: it waits until the controller's loading count is back at 0. Requests
    // for older pages are not counted, so after answer() a test has to wait for the line itself.
    void answerFirst(std::vector<ZuBMMessagePtr> page) {
        answer(std::move(page));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
    }
    // Runs the script and waits for its value. A script that gives no value in time fails the test
    // with its own text as the message and yields an empty QVariant, which reads as false, 0 or an
    // empty string, so the caller goes on without a crash.
    QVariant js(const QString& script) {
        const auto value =
            quenda::test::scriptValue(controller_->messageView()->page(), script, kWait);
        EXPECT_TRUE(value) << script.toStdString();
        return value.value_or(QVariant());
    }
    // The recorded page calls, as JSON, after the page ran what was sent.
    nlohmann::json calls() {
        // The question is itself a script sent behind the earlier ones, so the list already holds
        // what those did. Each entry is an array of the function's name followed by its arguments,
        // for example ["postSetMessages", false].
        return nlohmann::json::parse(
            js(QStringLiteral("JSON.stringify(window.__calls)")).toString().toStdString());
    }
    // The wrappers look window.__calls up at each call, so a new array is enough and they need not
    // be installed again.
    void clearCalls() { js(QStringLiteral("window.__calls = [];")); }
    bool shown(const ZuBMMessagePtr& m) {
        return js(QString::fromStdString("!!document.getElementById('" + idOf(m) + "')")).toBool();
    }
    // The element id of a line comes from the base id, not from the message id, so a message that
    // gets a new base id also gets a new element id.
    static std::string idOf(const ZuBMMessagePtr& m) {
        return "msg_" + std::to_string(m->s_basemsgid());
    }

    struct MessageServices : IMessageServices {
        // The same uid as the signed-in user's below, so that the messages and the menus agree on
        // who is using the chat.
        int64_t currentUserId() override { return 1000; }
    };
    std::shared_ptr<MessageServices> messageServices_ = std::make_shared<MessageServices>();
    std::shared_ptr<test::PageServicesForTest> services_;
    std::shared_ptr<RecordingWorkspace> workspace_ = std::make_shared<RecordingWorkspace>();
    std::vector<std::string> finderReveals_;
    // The signed-in user (uid 1000, online) as the member menus read it.
    test::SignedInUser signedIn_;
    std::shared_ptr<ZuBMBaseCharacter> me_;
    std::shared_ptr<ZuBMBaseCharacter> other_;
    std::shared_ptr<ZuBMGroup> group_;
    // Held by pointer so that open() can create it when a test is ready and TearDown can destroy
    // it ahead of the services it uses.
    std::unique_ptr<V2ChatMessageViewController> controller_;
    int64_t lastMessageId_ = 0;
};

TEST_F(ChatPageHistoryFilesTest, TheFirstPageAndTheOlderPagesAskWhatTheCacheSays) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    // Opening asks exactly once. A null "before" means there is no message to count back from, so
    // the newest lines are wanted.
    ASSERT_EQ(services_->historyAsks.size(), 1u);
    EXPECT_EQ(services_->historyAsks[0].before, nullptr);
    EXPECT_EQ(services_->historyAsks[0].count, 8);
    EXPECT_EQ(services_->historyAsks[0].loadWay, 1);
    EXPECT_EQ(controller_->messageLoadingCount(), 1);

    // With no core message cached, scrolling up only ends the page's wait.
    clearCalls();
    js(QStringLiteral("native.loadChatList(0)"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls().empty(); }, kWait));
    EXPECT_EQ(calls(), nlohmann::json::parse(R"([["postPrependMessages"]])"));
    // Still only the request made on opening, which is also still unanswered at this point.
    EXPECT_EQ(services_->historyAsks.size(), 1u);

    // The first answer redraws, not smoothly, even when it brings nothing.
    clearCalls();
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    EXPECT_EQ(calls(), nlohmann::json::parse(R"([["postSetMessages", false]])"));

    // The cache [M3 with a server id, M2 and M1 without, F uploading]: the older page is asked
    // before M3, 15 + 2.
    controller_->loadMessagesFromServer(1);
    // m1 and m2 are made without a server id, which leaves it at 0; only m3 has one. The numbers
    // 10, 20 and 30 put them in time order, and the answer below lists them newest first.
    auto m1 = message(other_, "m1", 10);
    auto m2 = message(me_, "m2", 20);
    auto m3 = message(other_, "m3", 30, 555);
    ASSERT_NO_FATAL_FAILURE(answerFirst({m3, m2, m1}));
    auto upload = std::make_shared<UploadFileRequest>();
    upload->filePath = "/tmp/f.txt";
    // One below m1's base id makes the upload the oldest entry, which is why it is added at the
    // back of a cache that runs from newest to oldest.
    upload->s_basemsgid = m1->s_basemsgid() - 1;
    controller_->context()->cachedMessages->push_back(
        MessageUIObj::withFileToUpload(upload, upload->s_basemsgid, std::nullopt));
    js(QStringLiteral("native.loadChatList(0)"));
    // The third request: the first came from opening, the second from the reload and this one from
    // scrolling up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return services_->historyAsks.size() == 3; }, kWait));
    EXPECT_EQ(services_->historyAsks[2].before, m3);
    // 15 plus one for each of the two messages without a server id, m2 and m1, gives 17. The
    // upload in the cache does not raise the number.
    EXPECT_EQ(services_->historyAsks[2].count, 17);
    EXPECT_EQ(services_->historyAsks[2].loadWay, 2);

    // The older lines go on top; the page keeps its place.
    clearCalls();
    auto m0 = message(other_, "m0", 0, 444);
    // answer() and not answerFirst(), because the count is 0 before and after an older page and
    // would tell nothing. The wait is on the line being in the document.
    answer({m0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(m0); }, kWait));
    EXPECT_EQ(calls().back(), nlohmann::json::parse(R"(["postPrependMessages"])"));
    EXPECT_EQ(controller_->messageLoadingCount(), 0);  // older pages are not counted
    // m0 is the oldest, so m1 has to come after it in the document. Comparing for equality with
    // the one flag also rules out that either line was placed inside the other, since containment
    // would set further bits.
    EXPECT_TRUE(js(QString::fromStdString(
                       "document.getElementById('" + idOf(m0) +
                       "').compareDocumentPosition(document.getElementById('" + idOf(m1) +
                       "')) === Node.DOCUMENT_POSITION_FOLLOWING"))
                    .toBool());
}

TEST_F(ChatPageHistoryFilesTest, ALostAnswerCountsDownAndARefreshDrawsOnlyWhatIsNewOrBlank) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    auto first = message(other_, "short chat", 10, 1);
    ASSERT_NO_FATAL_FAILURE(answerFirst({first}));
    ASSERT_TRUE(shown(first));

    // Opened again: the page is cleared and its request is lost (the server's page stood in for
    // it): the wait ends, and a live line shows at once.
    controller_->initChat();
    // Opening again counts a new request at once, before any answer.
    ASSERT_EQ(controller_->messageLoadingCount(), 1);
    // The requests are destroyed unanswered. Neither an answer nor an error is ever delivered, so
    // the count can come down only because the loss of the request itself is noticed.
    services_->historyRequests.clear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
    EXPECT_FALSE(shown(first));
    // The synchronised page equals the cache, yet the blank page is drawn from it.
    controller_->onChatViewNeedRefresh({first});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(first); }, kWait));
    // The refresh also reports the newest message of the list to the services, once for each
    // refresh that draws.
    ASSERT_EQ(services_->lastMessageUpdates.size(), 1u);
    EXPECT_EQ(services_->lastMessageUpdates[0], first);
    auto live = message(other_, "live", 20, 2);
    controller_->addMessage(live);
    // Checked without a wait: with no first page loading, the line is added during the call and
    // not after the delay.
    EXPECT_TRUE(shown(live));

    // The same page as the cache changes nothing now that the page is drawn; a different one
    // redraws.
    clearCalls();
    controller_->onChatViewNeedRefresh({first});
    // calls() runs behind whatever the refresh might have sent, so an empty list here means that
    // nothing was sent and not that it is still on its way.
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(services_->lastMessageUpdates.size(), 1u);
    auto newer = message(other_, "newer", 30, 3);
    // Newest first, with only the first entry unknown to the cache; that one difference is enough
    // for a redraw and for the second report to the services.
    controller_->onChatViewNeedRefresh({newer, live, first});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(newer); }, kWait));
    EXPECT_EQ(services_->lastMessageUpdates.size(), 2u);
    EXPECT_EQ(services_->historyAsks.size(), 2u);  // a list at hand asks nothing

    // A failed first page also ends the wait.
    controller_->initChat();
    // Here the request is answered with an error, where the earlier one was dropped. Both ways
    // have to bring the count back to 0, or later live lines would go on being held back.
    services_->historyRequests.front().fail(makeError("history", 999));
    services_->historyRequests.pop_front();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->messageLoadingCount() == 0; }, kWait));
}

// A line that comes while the first page loads is added a second later; when adding it fails
// then, the failure goes to the exception handler and the page goes on.
TEST_F(ChatPageHistoryFilesTest, ALiveLineRetriedWhileLoadingHandsItsFailureToTheHandler) {
    std::vector<std::string> failures;
    // The handler writes into a local list, so it must not stay installed after the test ends. It
    // is process-wide, which is why the earlier one is kept in saved.
    auto handler = Block_IExceptionHandler::exceptionHandlerWithBlock(
        [&failures](const ExceptionPtr& exception) { failures.push_back(exception->name()); });
    const auto saved = GlobalExceptionHandler::sharedInstance()->handler();
    GlobalExceptionHandler::sharedInstance()->setHandler(handler);
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_EQ(controller_->messageLoadingCount(), 1);
    auto broken = message(other_, "broken", 40, 41);
    // Makes the services fail for the message with this base id only; the line added at the end of
    // the test has another id and is not affected.
    services_->failingLocalisation = broken->s_basemsgid();
    // The count is still 1, so the line is put off and this call returns normally. The failure
    // comes later, from the delayed attempt, where no caller is left to catch it.
    controller_->addMessage(broken);
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    const bool handed = QTest::qWaitFor([&] { return !failures.empty(); }, kWait);
    // Put back before the check on handed, because a failing ASSERT leaves the test at once and
    // would leave a handler behind that refers to the local list.
    GlobalExceptionHandler::sharedInstance()->setHandler(saved);
    ASSERT_TRUE(handed) << "the retry's failure never reached the handler";
    // Exactly one failure, and under the name of the wrapping exception: the delayed attempt is
    // made once and not repeated.
    EXPECT_EQ(failures, std::vector<std::string>{"BlockOperationException"});
    EXPECT_FALSE(shown(broken));
    auto next = message(other_, "next", 50, 51);
    controller_->addMessage(next);
    EXPECT_TRUE(shown(next));
}

TEST_F(ChatPageHistoryFilesTest, SentLinesSettleUnderTheirFinalIdAndRefusalsLeaveALine) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    auto sending = message(me_, "being sent", 100);
    // Kept as a number because the final message has a different base id: seconds 100 here against
    // 101 below, so msg_<provisional> and the final element id differ.
    const uint64_t provisional = sending->s_basemsgid();
    controller_->addMessage(sending);
    ASSERT_TRUE(shown(sending));
    // The server took it: the same stored message changes to sent under its final id.
    auto sent = message(me_, "being sent", 101, 9001);
    // The shared message id is what ties the two objects together; without it the change would
    // concern a message the page does not show.
    sent->setMessageId(sending->messageId());
    controller_->onMessageChange(sent, MessageChange::sendStatusOf(*sent));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(sent); }, kWait));
    // The old element must be gone as well. If it stayed, the user would see the same line twice.
    EXPECT_FALSE(js(QString::fromStdString("!!document.getElementById('msg_" +
                                           std::to_string(provisional) + "')"))
                     .toBool());
    // The controller's own lookup has to follow the new id too, since events from the page name
    // the line by its element id.
    EXPECT_NE(controller_->getWebUIObjectById(idOf(sent)), nullptr);

    // The code is the server's error and chat is the uid the result is reported for. The open chat
    // is 2000, so the last case pairs a code that has a line of its own with a chat that is not
    // shown, and expects silence.
    struct Case {
        int64_t code;
        int64_t chat;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {402, 2000, {"The message was not sent: it contains a word the server does not accept."}},
        {401, 2000, {"The message was not sent: it contains a link the server does not accept."}},
        {500, 2000, {}},
        {402, 3000, {}},  // another chat's refusal
    };
    for (const auto& c : cases) {
        // Cleared for each case so that c.lines is compared with what this refusal alone produced.
        services_->onetimeLines.clear();
        auto refused = message(me_, "refused", 200 + c.code);
        controller_->addMessage(refused);
        controller_->onMessagesSent(refused, makeError("send", c.code), c.chat);
        EXPECT_EQ(services_->onetimeLines, c.lines) << c.code << " " << c.chat;
        EXPECT_TRUE(shown(refused)) << c.code;  // the bubble is drawn again, not lost
    }

    // The chat's group turned external: a line says so; another group's change says nothing.
    services_->onetimeLines.clear();
    // The open chat is recognised by its uid, here 2000, although it is a person chat. 4444
    // matches nothing, so the two calls together leave a single line.
    controller_->onCorpGroupChangedToExternalGroup(4444);
    controller_->onCorpGroupChangedToExternalGroup(other_->uid());
    EXPECT_EQ(services_->onetimeLines,
              std::vector<std::string>{"This enterprise group has been turned into an external group."});
}

TEST_F(ChatPageHistoryFilesTest, LinksFilesAndPicturesOpenByTheirRules) {
    struct LinkCase {
        std::string text;
        std::string host;
        std::string prepared;
    };
    for (const auto& c : std::vector<LinkCase>{
             {"https://a.example/x?q=1#top", "", "https://a.example/x?q=1#top"},
             {"https://a.example/a b/数", "", "https://a.example/a%20b/%E6%95%B0"},
             {"https://a.example/50%", "", "https://a.example/50%"},
             {"https://tool.example/p#c=abc", "tool.example", "https://tool.example/p"},
             {"#c=start https://tool.example", "tool.example", "#c=start%20https://tool.example"},
             {"https://other.example/p#c=abc", "tool.example", "https://other.example/p#c=abc"},
         }) {
        EXPECT_EQ(V2ChatMessageViewController::processLink(c.text, c.host), c.prepared) << c.text;
    }

    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    QTemporaryDir folder;
    const QString picture = folder.filePath(QStringLiteral("a.png"));
    // A real picture, so that a.png passes as one by its content. b.png has the same kind of name
    // but holds a script, so the name alone cannot tell the two apart.
    QImage(4, 4, QImage::Format_RGB32).save(picture);
    const QString fake = folder.filePath(QStringLiteral("b.png"));
    std::ofstream(fake.toStdString()) << "#!/bin/sh\necho not a picture\n";
    // Hides the fixture's open() for the rest of the test. The arguments pass through JSON so that
    // quotes and spaces arrive as one script string each, and the round trip lets the page's call
    // be handled before the next one is made.
    const auto open = [&](const std::string& url, const std::string& type) {
        js(QString::fromStdString("native.openUrl(" + nlohmann::json(url).dump() + ", " +
                                  nlohmann::json(type).dump() + ")"));
        ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    };
    open("https://example.org/a b", "");
    open("javascript:alert(1)", "");
    open("file:///etc/passwd", "");
    open("file://" + picture.toStdString(), "image");
    open("file://" + fake.toStdString(), "image");
    open("https://example.org/p.png", "image");
    open("/tmp/some folder/report.txt", "file");
    // The address names a path that does not exist and the bookmark holds the path of b.png in
    // base64, so the result shows which of the two was used.
    js(QString::fromStdString("native.openBookmarkUrl('/tmp/moved.txt', " +
                              nlohmann::json(StringHelper::encodeBase64(fake.toStdString())).dump() +
                              ", 'file')"));
    // The two reveals come from the last two calls, so once both are recorded the earlier links
    // have been dealt with as well and the lists can be compared whole.
    ASSERT_TRUE(QTest::qWaitFor([&] { return finderReveals_.size() == 2; }, kWait));
    // Only the plain web link goes to the browser; the address of the remote picture is not handed
    // over. The file address without a type is revealed and not opened, and of the two local
    // pictures only the one with real picture content is opened.
    EXPECT_EQ(workspace_->urls, std::vector<std::string>{"https://example.org/a%20b"});
    EXPECT_EQ(workspace_->revealed, std::vector<std::string>{"/etc/passwd"});
    EXPECT_EQ(workspace_->files, std::vector<std::string>{picture.toStdString()});
    EXPECT_EQ(services_->tips, std::vector<std::string>{"This link cannot be opened."});
    // The bookmark finds the file where the address does not.
    EXPECT_EQ(finderReveals_, (std::vector<std::string>{"/tmp/some folder/report.txt", fake.toStdString()}));
    EXPECT_TRUE(services_->statistics.empty());  // not a service account

    // In a service account's chat, with the enterprise authenticated, a link is counted.
    auto account = std::make_shared<ZuBMPerson>();
    account->setUid(5000);
    account->setType(ZuBMCharacterType::PublicAccount);
    account->setNickName("news desk");
    auto accountChat = context(false);
    // Only the target and the uid are replaced; the services stay shared with the other contexts,
    // so the statistics land in the same list.
    accountChat->target = account;
    accountChat->uid = 5000;
    controller_->setContext(accountChat);
    // With a corporation id set, the visit is counted and the id appears in the text as
    // corpid=321. The account's nickname becomes part of the key.
    services_->corpId = 321;
    open("https://example.org/pa", "");
    ASSERT_EQ(services_->statistics.size(), 1u);
    EXPECT_EQ(services_->statistics[0].first, "appcenter");
    EXPECT_EQ(services_->statistics[0].second,
              "corpid=321 sta_key=/企业平台/news desk/应用/服务号进入 network=0");
    js(QString::fromStdString("native.openBookmarkUrl('https://example.org/pb', '', '')"));
    // The check that follows expects no change, so the page's call must have been handled first;
    // otherwise the old count of 1 would prove nothing.
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    EXPECT_EQ(services_->statistics.size(), 1u);  // bookmarks are not counted
    // Back to demo2's chat: the event below is expected to carry 2000, the uid of the chat it was
    // clicked in.
    controller_->setContext(context(false));

    js(QStringLiteral("native.openEvent('pa:se:menu1')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !services_->hrefEvents.empty(); }, kWait));
    EXPECT_EQ(services_->hrefEvents[0], (std::pair<std::string, int64_t>{"pa:se:menu1", 2000}));

    // demo2's portrait menu offers "@TA", which asks the editor for a mention of demo2.
    std::vector<std::shared_ptr<ZuBMMessageContentGroupAt>> mentions;
    // The observer captures local variables by reference, so it is removed right after the menu
    // item is triggered and before the checks, which may leave the test early.
    NotificationCenter::defaultCenter().addObserver(
        this, "atSendNotification", nullptr, [&](const NotificationCenter::Notification& note) {
            // The stored value must be exactly a shared_ptr to ZuBMMessageContent for the any_cast
            // to succeed. Content of another kind becomes a null entry in the list, which the null
            // check further down catches.
            auto it = note.userInfo.find("message");
            if (it != note.userInfo.end())
                mentions.push_back(std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(
                    std::any_cast<std::shared_ptr<ZuBMMessageContent>>(it->second)));
        });
    // Looks in the controller's latest menu, so it may be used only after a menu exists. It
    // returns null for a title that is not there, and the callers assert on that.
    const auto actionTitled = [&](const QString& title) -> QAction* {
        for (QAction* action : controller_->lastMenu()->actions())
            if (action->text() == title)
                return action;
        return nullptr;
    };
    js(QStringLiteral("executeNative('onPopMenuClick', '2000')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->lastMenu() != nullptr; }, kWait));
    // A QPointer turns null if the menu is destroyed when the next one is made. The later
    // comparison with lastMenu() then still works and does not read a dangling pointer.
    QPointer<QMenu> first = controller_->lastMenu();
    // Message, @TA, profile and add contact (demo2 is not a contact here).
    ASSERT_EQ(first->actions().size(), 4);
    QAction* mention = actionTitled(QStringLiteral("@TA"));
    ASSERT_NE(mention, nullptr);
    mention->trigger();
    NotificationCenter::defaultCenter().removeObserver(this);
    ASSERT_EQ(mentions.size(), 1u);
    ASSERT_NE(mentions[0], nullptr);
    EXPECT_EQ(mentions[0]->username, "@demo2");
    EXPECT_EQ(mentions[0]->imid, 2000);
    EXPECT_EQ(mentions[0]->type, 2);
    // The items every member menu has do their own work: a message starts the chat, the profile
    // opens the contact card through the profile windows' operations.
    std::vector<int64_t> cards;
    // The operation is a process-wide hook that writes into a local list; it is set back to null
    // straight after the click, before the result is checked. A null character would be recorded
    // as uid 0 and fail the comparison.
    ProfileWindowOperations::shared().showPersonInfoWindow =
        [&cards](std::shared_ptr<ZuBMBaseCharacter> who) { cards.push_back(who ? who->uid() : 0); };
    // The number is taken now and compared relatively, so chats started earlier in the test would
    // not disturb the check.
    const size_t started = services_->startedChats.size();
    QAction* send = actionTitled(ui::localized(QStringLiteral("topicMemberMenuController_SendMsg")));
    ASSERT_NE(send, nullptr);
    send->trigger();
    ASSERT_EQ(services_->startedChats.size(), started + 1);
    EXPECT_EQ(services_->startedChats.back(), 2000);
    QAction* profile = actionTitled(ui::localized(QStringLiteral("topicMemberMenuController_ViewData")));
    ASSERT_NE(profile, nullptr);
    profile->trigger();
    ProfileWindowOperations::shared().showPersonInfoWindow = nullptr;
    EXPECT_EQ(cards, std::vector<int64_t>{2000});
    // The user's own portrait: no mention, no message, no adding; only the profile.
    js(QStringLiteral("executeNative('onPopMenuClick', '1000')"));
    EXPECT_EQ(controller_->atMsgImid(), "1000");
    // The menu of demo2 is still the last one until the new one is built, so the wait is for a
    // different pointer and not merely for a non-null one.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller_->lastMenu() != first.data(); }, kWait));
    ASSERT_EQ(controller_->lastMenu()->actions().size(), 1);
    EXPECT_EQ(controller_->lastMenu()->actions()[0]->text(),
              ui::localized(QStringLiteral("topicMemberMenuController_ViewData")));
}

// Text handed to the page's script event runs only as a call of one of the page's own
// functions with JSON arguments; anything else is not run. Every name the event may call is a
// function of the loaded page.
TEST_F(ChatPageHistoryFilesTest, TheScriptEventRunsOnlyCallsOfPageFunctions) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    // A name in the list that the page does not define would pass the event's own check and then
    // do nothing in the page, so the list is held against the loaded document.
    for (const std::string& name : V2ChatMessageViewController::pageFunctions())
        EXPECT_TRUE(js(QString::fromStdString("typeof window." + name + " === 'function'")).toBool())
            << name;
    // Several of the scripts below try to set the title to 'ran'. An unchanged title shows that
    // they had no effect even where no recorded function was involved.
    const QString title = js(QStringLiteral("document.title")).toString();
    struct Case {
        std::string script;
        nlohmann::json recorded;  // the call the page heard, or null
    };
    // The first two run: spaces around the name and the brackets and a closing semicolon are
    // allowed, and markup inside a string is an ordinary argument. The others are refused: an
    // assignment, eval and setTimeout, which are callable but not the page's own functions, a
    // second statement, a comma expression, an argument that is no JSON, a call on a call's
    // result, and an empty text.
    const std::vector<Case> cases = {
        {"setCloudFileProcess(\"probe\", 5);", {"setCloudFileProcess", "probe", 5}},
        {"  setCloudFileProcess ( \"</script><b>\" , 6 )  ", {"setCloudFileProcess", "</script><b>", 6}},
        {"document.title = 'ran';", nullptr},
        {"eval(\"document.title='ran'\")", nullptr},
        {"setTimeout(\"document.title='ran'\", 0)", nullptr},
        {"setCloudFileProcess(\"probe\", 7); document.title = 'ran'", nullptr},
        {"setCloudFileProcess(\"probe\"), document.title = 'ran'", nullptr},
        {"setCloudFileProcess(document.title = 'ran')", nullptr},
        {"setCloudFileProcess(\"a\")(\"b\")", nullptr},
        {"", nullptr},
    };
    int mark = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        clearCalls();
        controller_->onJavascriptExecutionEventHandler(c.script);
        // A call that is sure to run behind it: once the page heard it, the case's turn passed.
        const std::string marker = "mark-" + std::to_string(++mark);
        controller_->onJavascriptExecutionEventHandler("setCloudFileProcess(\"" + marker + "\", 0)");
        // The first condition protects the second: back() on an empty list is not allowed. Each
        // case uses a new marker, so a late call of an earlier case cannot be taken for this one.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !calls().empty() && calls().back()[1] == marker; },
                                    kWait));
        nlohmann::json heard = calls();
        // The marker is the last entry; once it is removed, only what the case itself caused is
        // left.
        heard.erase(heard.size() - 1);
        // null stands for an empty list, so a refused script must not have reached the page
        // function even once.
        EXPECT_EQ(heard, c.recorded.is_null() ? nlohmann::json::array()
                                              : nlohmann::json::array({c.recorded}));
        EXPECT_EQ(js(QStringLiteral("document.title")).toString(), title);
    }
}

// A link that fails to open and a service account's event key reach the log only as their
// scheme, host and length.
TEST_F(ChatPageHistoryFilesTest, FailedLinksAndEventKeysAreLoggedByHostAndLength) {
    ASSERT_NO_FATAL_FAILURE(open(false));
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    // Every level, the failed links' lines included.
    const int64_t level = LogHelper::currentLogLevel();
    // The level is process-wide. It is lowered before the capture starts so that the lines looked
    // for below are written at all, and set back at the end for the tests that follow.
    LogHelper::setLogLevel(0, "0");
    quenda::test::LogCapture log;
    // The word "secret" is placed in a script link, in a path, in a query and in an event key, so
    // one search over the log finds whichever part should leak through.
    js(QStringLiteral("native.openUrl('javascript:alert(%22secret-one%22)', '')"));
    js(QStringLiteral("native.openUrl('mailto2://host.example/secret-two?token=secret-three', '')"));
    js(QStringLiteral("native.openEvent('pa:se:secret-four')"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !services_->hrefEvents.empty(); }, kWait));
    // There are two failing links and at least four lines are waited for, so the search below also
    // covers the lines that are written late.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return log.linesContaining("Failed to open link").size() >= 4; }, kWait));
    EXPECT_FALSE(log.linesContaining("open event key").empty());
    // The scheme and host do have to appear. Without this check, a log that says nothing about the
    // link would pass as well.
    EXPECT_FALSE(log.linesContaining("mailto2://host.example/").empty());
    for (const std::string& line : log.lines())
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    LogHelper::setLogLevel(level, "0");
}

TEST_F(ChatPageHistoryFilesTest, TheFileFragmentShowsEachStatusByItsTable) {
    // The unit changes at exactly 1024 and 1048576 and the value has two decimals, except for a
    // plain 0. 1048575 / 1024 is 1023.999, which rounds to "1024.00 KB/s" without moving to the
    // next unit. MB is the largest unit: 5e9 / 1048576 gives 4768.37.
    for (const auto& [speed, text] : std::vector<std::pair<double, std::string>>{
             {0, "0 B/s"},
             {1023, "1023.00 B/s"},
             {1024, "1.00 KB/s"},
             {1048575, "1024.00 KB/s"},
             {1048576, "1.00 MB/s"},
             {5e9, "4768.37 MB/s"}}) {
        EXPECT_EQ(CloudFileRequestWebUIHelper::speedToString(speed), text) << speed;
    }
    // The part before the last dot and the extension are each cut after eight characters and
    // marked with "···". "abcdefgh" has eight and stays, "abcdefghi" has nine and becomes
    // "abcdefgh···". Length is counted in UTF-16 units, so in "abcdefg😀z" the eighth unit is the
    // first half of the emoji and the cut moves back to seven.
    for (const auto& [name, shown] : std::vector<std::pair<std::string, std::string>>{
             {"notes.txt", "notes.txt"},
             {"quarterly-report.xlsx", "quarterl···.xlsx"},
             {"abcdefgh.txt", "abcdefgh.txt"},
             {"abcdefghi.txt", "abcdefgh···.txt"},
             {"a.abcdefghi", "a.abcdefgh···"},
             {"README", "README"},
             {".profile", ".profile"},
             {"abcdefg😀z.txt", "abcdefg···.txt"},  // the pair is not split
         }) {
        EXPECT_EQ(CloudFileRequestWebUIHelper::generateDisplayName(name), shown) << name;
    }

    // status and lastStatus set the request up; the rest is what the fragment must show. bar is
    // the progress bar, rightCap its closing end piece, lookup the "show in folder" control and
    // tip the status text.
    struct Case {
        bool upload;
        int64_t status;
        int64_t lastStatus;
        double progress;
        std::string button;  // the operation's button class, empty: none
        bool bar;
        bool rightCap;
        bool lookup;
        std::string tip;
    };
    // The bar belongs to statuses 1 and 3, running and failed, and its right end is drawn only at
    // 100: the failed upload at 99.9 has none. lookup goes with a local path, which uploads have
    // from the start and downloads only at status 4. The same number can need different buttons:
    // status 2 offers retry for an upload and download for a download.
    const std::vector<Case> cases = {
        {true, 0, 0, 0, "", false, false, true, ""},
        {true, 1, 1, 42.5, "cancel", true, false, true, ""},
        {true, 2, 2, 10, "retry", false, false, true, "Transfer cancelled"},
        {true, 3, 3, 99.9, "retry", true, false, true, "Upload failed"},
        {true, 4, 4, 100, "", false, false, true, "Uploaded"},
        {true, 5, 5, 0, "download", false, false, true, "The local file no longer exists"},
        {false, 0, 0, 0, "download", false, false, false, ""},
        {false, 1, 1, 100, "cancel", true, true, false, ""},
        {false, 2, 2, 0, "download", false, false, false, ""},
        {false, 3, 3, 30, "download", true, false, false, "Download failed"},
        {false, 4, 4, 100, "", false, false, true, "Downloaded"},
    };
    // An empty environment is enough, because the requests are only described to the helper and
    // never started.
    auto env = std::make_shared<CloudFileEnv>();
    for (const auto& c : cases) {
        std::shared_ptr<CloudFileRequest> request;
        if (c.upload)
            request = std::make_shared<UploadCloudFileRequest>(env);
        else
            request = std::make_shared<DownloadCloudFileRequest>(env);
        request->setRequestId(42);
        request->setFileName("report.pdf");
        request->setSize(2048);
        request->setStatus(c.status);
        request->setLastStatus(c.lastStatus);
        request->setProgress(c.progress);
        request->setSpeed(2048);
        // An upload starts from a local file and a finished download has one; for any other
        // download the path stays empty, and the fragment must then leave out "show in folder".
        if (c.upload || c.status == 4)
            request->setLocalFilePath("/tmp/report.pdf");
        const std::string id = request->objId();
        auto node = CloudFileRequestWebUIHelper::buildCloudFileNodeWithFileRequest(*request, id);
        const std::string label = (c.upload ? "upload " : "download ") + std::to_string(c.status);
        const auto* op = findByClass(*node, "fileop");
        ASSERT_NE(op, nullptr) << label;
        std::string button;
        // The operation area can hold the "show in folder" control beside the button, so that
        // child is passed over. An area with nothing else leaves the name empty, which is how the
        // table writes "no button".
        for (const auto& child : op->children()) {
            if (!child->hasClass("lookup"))
                button = child->classes().front();
        }
        EXPECT_EQ(button, c.button) << label;
        EXPECT_EQ(findByClass(*node, "lookup") != nullptr, c.lookup) << label;
        const auto* bar = findByClass(*node, "bar");
        EXPECT_EQ(bar != nullptr, c.bar) << label;
        if (bar != nullptr) {
            // A failed transfer keeps its bar but uses another set of classes, so the end pieces
            // and the fill are looked up under the "-err" names.
            const bool failed = c.status == 3;
            EXPECT_NE(findByClass(*bar, failed ? "finish-left-err" : "finish-left"), nullptr);
            EXPECT_EQ(findByClass(*bar, failed ? "finish-right-err" : "finish-right") != nullptr,
                      c.rightCap)
                << label;
            const auto* fill = findByClass(*bar, failed ? "finish-err" : "finish");
            ASSERT_NE(fill, nullptr);
            // The page moves the bar by this id, so it has to be made from the same id as the
            // bubble.
            EXPECT_EQ(fill->id(), "process_" + id);
            char width[32];
            // One decimal, as the page gets it: 42.5 gives "width: 42.5%" and 100 gives "width:
            // 100.0%". The style attribute has to match character by character.
            std::snprintf(width, sizeof width, "width: %.1f%%", c.progress);
            EXPECT_EQ(*fill->attribute("style"), width);
            EXPECT_EQ(textOf(*findByClass(*node, "speed")), "2.00 KB/s");
        }
        EXPECT_EQ(textOf(*findByClass(*node, "fileTip")), c.tip) << label;
        // Only a finished transfer can be opened by a double click, whichever direction it had.
        EXPECT_EQ(node->attribute("ondblclick") != nullptr, c.status == 4) << label;
    }
}

// The same page with the run's transfers over the peer's cloud-file services (a real record
// store), their status events carried to the page as the chat view binds them.
class ChatPageFilesTest : public ChatPageHistoryFilesTest, protected test::PageTransfers {
  protected:
    void SetUp() override {
        // The base class comes first, since the transfers are started with the uid of its
        // services.
        ChatPageHistoryFilesTest::SetUp();
        // Counts on across the tests of one process, so each test works on a record store of its
        // own and does not find another test's uploads.
        static int64_t nextStore = 9950;
        // The ids of the transfers start at 500 seconds on the scale message() uses. The messages
        // these tests add lie at 600 seconds or later and so come after that start. A failed start
        // ends SetUp, and the test body is then not run.
        ASSERT_TRUE(startTransfers({.uid = services_->self,
                                    .store = nextStore++,
                                    .firstBaseMillis = uint64_t(1765000500) * 1000,
                                    .messageSendWaitSeconds = 5}));
        services_->files = files_;
        // 1048576 bytes. The tests go over it by a few bytes to reach the refusal.
        services_->groupFileLimit = 1 << 20;
    }
    void TearDown() override {
        // The transfers report to the controller, so they stop before the base class destroys it.
        stopTransfers();
        ChatPageHistoryFilesTest::TearDown();
    }
    void openWithTransfers(bool inGroup) {
        ASSERT_NO_FATAL_FAILURE(open(inGroup));
        ASSERT_NO_FATAL_FAILURE(answerFirst({}));
        // Only now is there a controller to bind to. From here on the transfers' status events
        // reach the page.
        followTransfers(controller_.get());
    }
    // The name may contain folders, such as "sent/notes.txt"; they are created as needed. The
    // content is a repeatable pattern of the given length, and a size of 0 makes an empty file.
    std::string file(const std::string& name, uint64_t size) {
        const auto path = home_.path() / "out" / name;
        std::filesystem::create_directories(path.parent_path());
        quenda::test::writeFile(path.string(), quenda::test::patternBytes(static_cast<size_t>(size), 5));
        return path.string();
    }
    int uploadBubbles() {
        // Counts by the start of the id, which a running upload and the user's own finished file
        // message share. The count therefore stays at 1 when the message takes the upload's place.
        return js(QStringLiteral("document.querySelectorAll('[id^=\"cloud_upload_\"]').length")).toInt();
    }
    // The confirmation showing within the wait, or null.
    QMessageBox* sheet(int wait = 3000) {
        // Finds the box as a child of the chat's window and ignores hidden ones, which may linger
        // after they were answered. The result of the wait is dropped because null already says
        // that none appeared. With a short wait the function serves to show that no confirmation
        // comes.
        QMessageBox* found = nullptr;
        (void)QTest::qWaitFor(
            [&] {
                const auto boxes = controller_->messageView()->window()->findChildren<QMessageBox*>();
                for (QMessageBox* box : boxes) {
                    if (box->isVisible())
                        found = box;
                }
                return found != nullptr;
            },
            wait);
        return found;
    }

    static void clickButton(QMessageBox* box, const QString& text) {
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        // Not fatal: the test goes on, and the box stays unanswered.
        ADD_FAILURE() << "no button " << text.toStdString();
    }

};

// While the user's upload bubble shows a file, the user's own message of that file draws nothing
// more; a message of someone else's that carries the same file gets its bubble.
TEST_F(ChatPageFilesTest, OnlyTheUsersOwnMessageOfAnUploadingFileIsLeftToItsUploadBubble) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(false));
    controller_->filesDrop({file("plan.txt", 2048)}, true);
    if (QMessageBox* box = sheet(500))
        clickButton(box, QStringLiteral("OK"));
    // link_->sent() collects the contents the uploads sent as messages, so an entry here means the
    // file has been stored and its message is out.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link_->sent().empty(); }, kWait));
    ASSERT_EQ(uploadBubbles(), 1);
    auto content = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(link_->sent().front());
    ASSERT_NE(content, nullptr);
    // Both messages carry the same content object, so only the sender differs between the two
    // cases.
    const struct {
        const char* who;
        bool mine;
        bool drawn;
    } cases[] = {{"mine", true, false}, {"theirs", false, true}};
    int64_t seconds = 700;
    for (const auto& c : cases) {
        ++seconds;
        auto m = message(c.mine ? me_ : other_, "", seconds, 8000 + seconds);
        m->setContents({content});
        controller_->addMessage(m);
        // The bubble's id ends in the message's base id, whichever prefix its direction gives it,
        // so matching the end finds an upload as well as a download bubble.
        EXPECT_EQ(js(QString::fromStdString("!!document.querySelector('[id$=\"_" +
                                            std::to_string(m->s_basemsgid()) + "\"]')"))
                      .toBool(),
                  c.drawn)
            << c.who;
    }
    EXPECT_EQ(uploadBubbles(), 1);
}

TEST_F(ChatPageFilesTest, DropChecksRefuseTheWholeHandOverInTheirOrder) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(true));
    const std::string a = file("a.txt", 10);
    const std::string b = file("b.txt", 20);
    const std::string empty = file("empty.txt", 0);
    // One byte above the group limit, the smallest size that is refused.
    const std::string big = file("big.bin", (1 << 20) + 1);
    const auto folder = (home_.path() / "out" / "folder").string();
    std::filesystem::create_directories(folder);
    // The same path eleven times: the limit of ten counts the entries handed over, not the
    // different files.
    std::vector<std::string> eleven;
    for (int i = 0; i < 11; ++i)
        eleven.push_back(a);
    struct Case {
        std::string name;
        std::vector<std::string> paths;
        bool online;
        std::vector<std::string> lines;
    };
    // Each mixed case also holds files that could be sent on their own, yet one line is said and
    // nothing starts. A missing path is treated like an empty file.
    const std::vector<Case> cases = {
        {"offline", {a}, false, {"You are offline; files cannot be sent until you are back online."}},
        {"eleven", eleven, true, {"At most 10 files can be sent at a time."}},
        {"a folder among three", {a, folder, b}, true, {"Folders cannot be sent."}},
        {"an empty file among three", {a, b, empty}, true, {"Empty files cannot be sent."}},
        {"a missing file", {a, "/no/such/file"}, true, {"Empty files cannot be sent."}},
        {"one file above the group limit", {big}, true, {"“big.bin” is too large to be sent."}},
    };
    for (const auto& c : cases) {
        services_->onetimeLines.clear();
        services_->online = c.online;
        controller_->filesDrop(c.paths, true);
        // Checked directly after the call: these refusals are said before filesDrop() returns,
        // without a question first.
        EXPECT_EQ(services_->onetimeLines, c.lines) << c.name;
        EXPECT_EQ(sheet(200), nullptr) << c.name << ": no confirmation";
        EXPECT_EQ(uploadBubbles(), 0) << c.name;
    }
    services_->online = true;

    // A file that cannot be read is in use.
    const std::string locked = file("locked.txt", 5);
    ::chmod(locked.c_str(), 0);
    if (::access(locked.c_str(), R_OK) != 0) {  // (root reads anything)
        services_->onetimeLines.clear();
        controller_->filesDrop({locked}, true);
        EXPECT_EQ(services_->onetimeLines,
                  std::vector<std::string>{"“locked.txt” is in use and cannot be sent."});
    }

    // Cancelling the confirmation sends nothing and says nothing.
    services_->onetimeLines.clear();
    controller_->filesDrop({a, b}, true);
    QMessageBox* box = sheet();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Note"));
    EXPECT_EQ(box->text(), QStringLiteral("Send the files to “team”?"));
    // The box blocks only its window and does not hold up the caller, so the test can go on, find
    // the box and press its buttons.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    clickButton(box, QStringLiteral("Cancel"));
    // Gives the page time to draw a bubble that should not be there; a count taken at once could
    // be 0 simply because it came too early.
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    EXPECT_TRUE(services_->onetimeLines.empty());
    EXPECT_EQ(uploadBubbles(), 0);

    // The chat changes while the confirmation shows: the continuation sends nothing.
    controller_->filesDrop({a}, true);
    box = sheet();
    ASSERT_NE(box, nullptr);
    // The box was asked for the group and is answered when demo2's chat is open. Pressing OK must
    // then upload to neither of them.
    controller_->setContext(context(false));
    clickButton(box, QStringLiteral("OK"));
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    EXPECT_EQ(uploadBubbles(), 0);
}

TEST_F(ChatPageFilesTest, FilesDroppedOnAGroupAskOnceUploadWithProgressAndBecomeFileBubbles) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(true));
    // Slows the transfer so that it reports progress more than once; the check on the number of
    // moves below depends on it.
    cloud_.peer().setThrottle(160 * 1024);
    const std::string small = file("quarterly-report.pdf", 400 * 1024);
    const std::string big = file("too-big.bin", (1 << 20) + 5);
    clearCalls();
    // One of the two files can be sent, so the question comes first and the large file gets its
    // line after the answer. A large file on its own is refused without a question, as the test
    // above shows.
    controller_->filesDrop({small, big}, true);
    QMessageBox* box = sheet();
    ASSERT_NE(box, nullptr);
    // Nothing is uploaded while the question is open.
    EXPECT_EQ(uploadBubbles(), 0);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(box, QStringLiteral("file-send-confirm"));
    clickButton(box, QStringLiteral("OK"));
    // The large file gets its line; the other one its bubble, uploading at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploadBubbles() == 1; }, kWait));
    EXPECT_EQ(services_->onetimeLines,
              std::vector<std::string>{"“too-big.bin” is too large to be sent."});
    const std::string uploadId =
        js(QStringLiteral("document.querySelector('[id^=\"cloud_upload_\"]').id")).toString().toStdString();
    // The bar and the speed move in place: the same element all along.
    js(QString::fromStdString("window.__first = document.getElementById('" + uploadId +
                              "'); window.__same = true; var f = window.setCloudFileProcess;"
                              " window.setCloudFileProcess = function () { window.__same ="
                              " window.__same && document.getElementById('" + uploadId +
                              "') === window.__first; return f.apply(null, arguments); };"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !link_->sent().empty(); }, kWait));
    // Read after the upload's message is out, so the list holds the moves of the transfer from its
    // start.
    const auto progress = calls();
    int moves = 0;
    for (const auto& call : progress) {
        if (call[0] != "setCloudFileProcess")
            continue;
        // A recorded move is the function's name, the bubble's id, the speed text and the width of
        // the bar as a percentage.
        ++moves;
        EXPECT_EQ(call[1], uploadId);
        EXPECT_NE(call[2].get<std::string>().find("B/s"), std::string::npos) << call.dump();
        EXPECT_EQ(call[3].get<std::string>().back(), '%');
    }
    EXPECT_GE(moves, 2);
    // The second wrapper compared the element on every move with the one remembered at the start.
    // Redrawing the bubble instead of changing it would have made this false for good.
    EXPECT_TRUE(js(QStringLiteral("window.__same")).toBool());
    // Done: the bubble says so.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QString::fromStdString("document.getElementById('" + uploadId +
                                             "').querySelector('.fileTip').textContent"))
                       .toString() == QStringLiteral("Uploaded");
        },
        kWait));

    // The cloud-file message the upload sent arrives: it takes the upload bubble's place.
    auto content = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(link_->sent().front());
    ASSERT_NE(content, nullptr);
    auto sent = message(me_, "", 600, 7001);
    sent->setContents({content});
    controller_->onMessagesSent(sent, nullptr, group_->uid());
    // The bubble now carries the message's base id in place of the upload's, so the old and the
    // new id can be checked separately.
    const std::string cloudId = "cloud_upload_" + std::to_string(sent->s_basemsgid());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QString::fromStdString("!!document.getElementById('" + cloudId + "')")).toBool();
        },
        kWait));
    EXPECT_EQ(uploadBubbles(), 1);  // the new one in its place, the old one gone
    EXPECT_FALSE(js(QString::fromStdString("!!document.getElementById('" + uploadId + "')")).toBool());
    EXPECT_EQ(js(QString::fromStdString("document.getElementById('" + cloudId +
                                        "').querySelector('.fileTip').textContent"))
                  .toString(),
              QStringLiteral("Uploaded"));
    // A double click opens the file; "show in folder" reveals it.
    js(QString::fromStdString("document.getElementById('" + cloudId +
                              "').querySelector('[ondblclick]').dispatchEvent(new MouseEvent('dblclick'))"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !workspace_->files.empty(); }, kWait));
    EXPECT_EQ(workspace_->files.front(), small);
    // The control acts on mousedown, while opening takes a double click; the script has to send
    // the matching event.
    js(QString::fromStdString("document.getElementById('" + cloudId +
                              "').querySelector('.lookup').dispatchEvent(new MouseEvent('mousedown'))"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !finderReveals_.empty(); }, kWait));
    EXPECT_EQ(finderReveals_.front(), small);
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    // The type icon shows (from a data address: the page loads no local files).
    js(QStringLiteral("window.__icon = 'pending'; var i = new Image();"
                      " i.onload = function () { window.__icon = i.naturalWidth > 0 ? 'shown' : 'empty'; };"
                      " i.onerror = function () { window.__icon = 'error'; };"
                      " i.src = getComputedStyle(document.querySelector('.file-icon')).backgroundImage.slice(5, -2);"));
    // The picture loads asynchronously, so its state is polled until it is no longer 'pending'.
    // The script took the address out of the style's url("…") by dropping the first five and the
    // last two characters.
    ASSERT_TRUE(QTest::qWaitFor([&] { return js(QStringLiteral("window.__icon")).toString() != "pending"; }, kWait));
    EXPECT_EQ(js(QStringLiteral("window.__icon")).toString(), QStringLiteral("shown"));
    quenda::test::saveScreenshot(controller_->messageView(), QStringLiteral("chat-page-files"));

    // The local copy is deleted: the double click finds nothing and offers the download.
    std::filesystem::remove(small);
    js(QString::fromStdString("document.getElementById('" + cloudId +
                              "').querySelector('[ondblclick]').dispatchEvent(new MouseEvent('dblclick'))"));
    // The bubble changes from the upload to the download kind while the message's base id stays,
    // so the new element is looked for under the other prefix.
    const std::string downloadId = "cloud_download_" + std::to_string(sent->s_basemsgid());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return js(QString::fromStdString("(document.getElementById('" + downloadId +
                                             "') || {textContent: ''}).textContent"))
                .toString()
                .contains(QStringLiteral("The local file no longer exists"));
        },
        kWait));
    EXPECT_TRUE(js(QString::fromStdString("!!document.getElementById('" + downloadId +
                                          "').querySelector('.download')"))
                    .toBool());
    // Still the one opening from before, so the path that no longer exists was not handed to the
    // desktop.
    EXPECT_EQ(workspace_->files.size(), 1u);

    // The chat is loaded again: the finished upload's entry is gone from the cache, its file
    // shows once, as the message's bubble.
    const auto uploadsCached = [&] {
        int n = 0;
        for (const auto& entry : *controller_->context()->cachedMessages)
            n += entry->type() == MessageUIObj::FileToUpload ? 1 : 0;
        return n;
    };
    // Until the reload the cache still holds the upload's entry, even though the page already
    // shows the message's bubble.
    EXPECT_EQ(uploadsCached(), 1);
    controller_->loadMessagesFromServer(1);
    ASSERT_NO_FATAL_FAILURE(answerFirst({sent}));
    EXPECT_EQ(uploadsCached(), 0);
    // The server's page contains the message of the same file. If the finished upload had stayed
    // in the cache, the file would be shown twice.
    EXPECT_EQ(js(QStringLiteral("document.querySelectorAll('.msg-bubble-file').length")).toInt(), 1);
}

TEST_F(ChatPageFilesTest, APersonChatTakesFourBillionBytesWithoutAsking) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(false));
    // Writes one byte and then sets the length, which gives a file of the wanted size without
    // writing its content.
    const auto sparse = [&](const std::string& name, uint64_t size) {
        const auto path = (home_.path() / "out" / name).string();
        std::filesystem::create_directories(home_.path() / "out");
        std::ofstream(path, std::ios::binary).put('x');
        std::filesystem::resize_file(path, size);
        return path;
    };
    // One byte over the limit. 4000000000 itself is still accepted, as the second file shows, so
    // the limit is inclusive.
    const std::string over = sparse("over.bin", 4000000001ULL);
    controller_->filesDrop({over}, true);
    EXPECT_EQ(services_->onetimeLines,
              std::vector<std::string>{"“over.bin” is too large to be sent."});
    EXPECT_EQ(sheet(200), nullptr);
    const std::string limit = sparse("limit.bin", 4000000000ULL);
    controller_->filesDrop({limit}, true);
    EXPECT_EQ(sheet(200), nullptr);  // no confirmation in a person chat
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploadBubbles() == 1; }, kWait));
    const std::string uploadId =
        js(QStringLiteral("document.querySelector('[id^=\"cloud_upload_\"]').id")).toString().toStdString();
    auto bubble = controller_->getWebUIObjectById(uploadId);
    ASSERT_NE(bubble, nullptr);
    // Cancelled the way the page does it, through the bubble, so that four billion bytes are not
    // transferred.
    bubble->handleEvent("onCancelClick");
    // What follows the prefix in the bubble's id is the request's own id, so the request can be
    // found from the element.
    auto request = files_->getRequestById(
        std::stoull(uploadId.substr(std::string("cloud_upload_").size())), CloudFileManager::Kind::Upload);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Either end is accepted, because the transfer may fail by itself before the
            // cancellation takes hold.
            return request->status() == kCloudFileCancelled || request->status() == kCloudFileFailed;
        },
        kWait));
    // An upload that did not finish keeps its place when the chat is loaded again.
    controller_->loadMessagesFromServer(1);
    ASSERT_NO_FATAL_FAILURE(answerFirst({}));
    // In contrast to a finished upload, whose entry goes on a reload: here no message on the
    // server stands for the file, so dropping the entry would lose it from the page.
    EXPECT_EQ(uploadBubbles(), 1);
}

// Files dragged onto the page's view: taken unless switched off, and handed to the checks.
TEST_F(ChatPageFilesTest, DraggedFilesReachTheChecksUnlessDropsAreOff) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(false));
    const std::string path = file("dragged.txt", 300);
    // The engine's child widget lies over the view and is where drag events arrive, so they are
    // sent there and not to the view itself.
    QWidget* target = controller_->messageView()->focusProxy();
    ASSERT_NE(target, nullptr);  // the engine's render child
    const auto drag = [&](const QList<QUrl>& urls) {
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Read before the drop is sent, so the result tells only whether the drag was taken on
        // entering. The drop follows in any case, to show that a refused drag does not upload
        // either.
        const bool entered = enter.isAccepted();
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return entered;
    };
    controller_->setDragDropFileEnable(false);
    EXPECT_FALSE(drag({QUrl::fromLocalFile(QString::fromStdString(path))}));
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    EXPECT_EQ(uploadBubbles(), 0);
    controller_->setDragDropFileEnable(true);
    // Drops are on again, but a web address is no local file and is not taken.
    EXPECT_FALSE(drag({QUrl(QStringLiteral("https://example.org/not-a-file"))}));
    EXPECT_TRUE(drag({QUrl::fromLocalFile(QString::fromStdString(path))}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploadBubbles() == 1; }, kWait));
    // The page is still the application's own document: the drop was not handled by the engine as
    // a wish to open the file in place of the chat.
    EXPECT_EQ(controller_->messageView()->page()->url().scheme(), QStringLiteral("qrc"));
}

// File names from outside stay text: the shown name, its title and the type icon's address.
TEST_F(ChatPageFilesTest, HostileFileNamesStayText) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(false));
    // Each name is written for another place it could break out of: markup, a quoted script
    // argument, a quoted attribute, an escape at the end, a line separator inside a script string
    // and the address in a style. None has a slash, since each must be a single file name.
    const std::vector<std::string> names = {
        "<img src=x onerror=__pwned=1>.txt",
        "');__pwned=1;--.txt",
        "\"><svg onload=__pwned=1>.pdf",
        "trailing\\",
        "line\u2028separator.txt",
        "icon.x');background:url(http:127.0.0.1)",
    };
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const std::string path = file("hostile/" + name, 64);
        controller_->filesDrop({path}, true);
        // The title holds the whole name and is compared for equality, so a name that was cut off
        // or altered on its way into the attribute would never be found.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return js(QString::fromStdString(
                              "Array.from(document.querySelectorAll('.filedescribe > div[title]'))"
                              ".some(function (e) { return e.getAttribute('title') === " +
                              nlohmann::json(name).dump() + "; })"))
                    .toBool();
            },
            kWait));
        // Shown as text (a line separator as a line break), no element made of it.
        std::string shown = CloudFileRequestWebUIHelper::generateDisplayName(name);
        // U+2028 takes three bytes in UTF-8. The page shows it as a line break element, which adds
        // nothing to textContent, so it is taken out of the expected text too.
        for (size_t at; (at = shown.find("\u2028")) != std::string::npos;)
            shown.erase(at, 3);
        // Apart from line breaks the shown name must have no element inside it, and its text must
        // be the shortened name exactly.
        EXPECT_TRUE(js(QString::fromStdString(
                           "Array.from(document.querySelectorAll('.filedescribe > div[title]'))"
                           ".some(function (e) { return e.querySelectorAll(':not(br)').length === 0 &&"
                           " e.textContent === " + nlohmann::json(shown).dump() + "; })"))
                        .toBool());
    }
    // Every icon points at a local file; every handler run.
    EXPECT_TRUE(js(QStringLiteral("Array.from(document.querySelectorAll('.file-icon')).every(function (e) {"
                                  " var b = getComputedStyle(e).backgroundImage;"
                                  " return b === 'none' || b.indexOf('url(\"data:image/png;base64,') === 0; })"))
                    .toBool());
    // Names also end up inside the handlers' script text, which does nothing until it runs. Firing
    // them all would bring out a name that had become code.
    js(QStringLiteral("document.querySelectorAll('[onmousedown],[ondblclick]').forEach(function (e) {"
                      " e.dispatchEvent(new MouseEvent('mousedown')); e.dispatchEvent(new MouseEvent('dblclick')); });"));
    ASSERT_TRUE(quenda::test::pageRoundTrip(controller_->messageView()->page()));
    // Each scripted name would set this variable if any part of it ran.
    EXPECT_EQ(js(QStringLiteral("typeof window.__pwned")).toString(), QStringLiteral("undefined"));
}

// What demo2 sees of files sent into the group: a download with its progress, a double click
// that hands the file to the desktop, a program or desktop entry only revealed in its folder,
// and a recall that stops a running download.
TEST_F(ChatPageFilesTest, ReceivedFilesDownloadOpenAndProgramsAreOnlyRevealed) {
    // The desktop's own workspace, whose file manager never answers: revealing opens the folder.
    ui::setWorkspace(std::make_shared<ui::DesktopWorkspace>(QStringLiteral("org.quenda.test.NoFileManager")));
    // Takes over the opening of file addresses, so the test sees what would have gone to the
    // desktop and nothing is really started.
    quenda::test::UrlRecorder desktop({QStringLiteral("file")});
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(true));
    auto chat = std::make_shared<CloudFileChat>(group_->uid(), ZUBMChatType::Group, group_);
    // Files stored in the group's storage by a sender elsewhere: their messages reach this page.
    std::vector<ZuBMMessagePtr> received;
    const std::vector<std::string> names = {"notes.txt", "run.sh", "x.desktop", "long.bin"};
    // The first three files are about 2000 bytes and arrive quickly. The last has 600 KiB, so that
    // its download is still running when the recall comes.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string path = file("sent/" + names[i], i == 3 ? 600 * 1024 : 2000 + i);
        auto record = UploadFileRequest::initWithFilePath(path, *files_->env());
        auto upload = files_->buildUploadFileRequest(record, chat);
        files_->startRequest(upload);
        ASSERT_TRUE(QTest::qWaitFor([&] { return upload->status() == kCloudFileDone; }, kWait))
            << names[i] << " " << upload->status();
        // Each upload is finished before the next one starts, so the i-th content sent belongs to
        // the i-th name.
        auto content = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(link_->sent().at(i));
        ASSERT_NE(content, nullptr);
        files_->deleteCloudFileBookmarkData(content->fileID);  // the receiver has no record
        auto m = message(other_, "", 700 + int64_t(i), 800 + int64_t(i));
        // message() builds a person chat; these three calls turn the message into one of the group
        // that is open.
        m->setChatType(ZUBMChatType::Group);
        m->setAddressee(group_);
        m->setOpposite(group_);
        m->setContents({content});
        controller_->addMessage(m);
        received.push_back(m);
    }
    const auto idOfDownload = [](const ZuBMMessagePtr& m) {
        return "cloud_download_" + std::to_string(m->s_basemsgid());
    };
    const auto press = [&](const ZuBMMessagePtr& m, const std::string& selector, const char* event) {
        js(QString::fromStdString("document.getElementById('" + idOfDownload(m) +
                                  "').querySelector('" + selector +
                                  "').dispatchEvent(new MouseEvent('" + event + "'))"));
    };
    const auto tip = [&](const ZuBMMessagePtr& m) {
        return js(QString::fromStdString("(document.getElementById('" + idOfDownload(m) +
                                         "') || {textContent: ''}).textContent"))
            .toString();
    };
    for (const auto& m : received)
        ASSERT_TRUE(js(QString::fromStdString("!!document.getElementById('" + idOfDownload(m) +
                                              "').querySelector('.download')"))
                        .toBool());
    // Each is downloaded and double-clicked.
    for (size_t i = 0; i < 3; ++i) {
        press(received[i], ".download", "mousedown");
        ASSERT_TRUE(QTest::qWaitFor([&] { return tip(received[i]).contains(QStringLiteral("Downloaded")); },
                                    kWait))
            << names[i] << ": " << tip(received[i]).toStdString();
        // Forgets the previous file's address, so the first entry afterwards comes from this
        // double click.
        desktop.urls.clear();
        press(received[i], ".msg-bubble-file > [ondblclick]", "dblclick");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !desktop.urls.isEmpty(); }, kWait))
            << names[i] << ": " << tip(received[i]).toStdString();
        const QString opened = desktop.urls.front().toLocalFile();
        if (i == 0) {
            // A document goes to its application.
            EXPECT_TRUE(opened.endsWith(QStringLiteral("/notes.txt"))) << opened.toStdString();
        } else {
            // A script or a desktop entry is never run: its folder is shown instead.
            EXPECT_TRUE(QFileInfo(opened).isDir()) << names[i] << " " << opened.toStdString();
        }
    }

    // A recall of a file being downloaded stops the download.
    cloud_.peer().setThrottle(100 * 1024);
    clearCalls();
    press(received[3], ".download", "mousedown");
    // A progress call shows that the download is really under way. A recall before that would not
    // test that a running transfer is stopped.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls().empty() && calls().back()[0] == "setCloudFileProcess"; },
                                kWait));
    controller_->onRecallReceived(static_cast<int32_t>(ZUBMChatType::Group), group_->uid(),
                                  received[3]->s_basemsgid(), received[3]->s_msgid2());
    // A download is filed under the base id of the message it belongs to, which is also how the
    // recall finds it.
    auto download = files_->getRequestById(received[3]->s_basemsgid(), CloudFileManager::Kind::Download);
    ASSERT_NE(download, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return download->status() == kCloudFileCancelled; }, kWait))
        << download->status();
}

// A received file's bubble keeps its icon, name and size however narrow the chat column gets
// (the history pane open beside it), at each width the bubble's parts stay inside it.
TEST_F(ChatPageFilesTest, AFileBubbleKeepsItsPartsInANarrowColumn) {
    ASSERT_NO_FATAL_FAILURE(openWithTransfers(true));
    auto chat = std::make_shared<CloudFileChat>(group_->uid(), ZUBMChatType::Group, group_);
    // One file received, one sent by the user.
    for (int i = 0; i < 2; ++i) {
        // A name far longer than the bubble can show, so that the text competes with the icon and
        // the size for the room.
        const std::string path = file("sent/quarterly report with a long name " +
                                          std::to_string(i) + ".pdf",
                                      48000 + i);
        auto record = UploadFileRequest::initWithFilePath(path, *files_->env());
        auto upload = files_->buildUploadFileRequest(record, chat);
        files_->startRequest(upload);
        ASSERT_TRUE(QTest::qWaitFor([&] { return upload->status() == kCloudFileDone; }, kWait));
        auto content = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(link_->sent().at(i));
        ASSERT_NE(content, nullptr);
        // Only the first file loses its record, as for a receiver. The second keeps it and is sent
        // as the user's own, so both kinds of bubble are measured.
        if (i == 0)
            files_->deleteCloudFileBookmarkData(content->fileID);
        auto m = message(i == 0 ? other_ : me_, "", 900 + i * 10, 901 + i * 10);
        m->setChatType(ZUBMChatType::Group);
        m->setAddressee(group_);
        m->setOpposite(group_);
        m->setContents({content});
        controller_->addMessage(m);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return js(QStringLiteral("document.querySelectorAll('.msg-bubble-file').length")).toInt() == 2; },
        kWait));
    // Per bubble: [icon width, icon height, name width, size width, a part outside the bubble].
    const QString measure = QStringLiteral(
        "JSON.stringify(Array.from(document.querySelectorAll('.msg-bubble-file')).map(function(b){"
        "var r=b.getBoundingClientRect();"
        "function box(s){var e=b.querySelector(s);return e?e.getBoundingClientRect():null;}"
        "var i=box('.file-icon'),n=box('.filedescribe'),z=box('.size-speed');"
        "var out=[i,n,z].some(function(x){return !x||x.left<r.left-0.5||x.right>r.right+0.5;});"
        "return [i?i.width:0,i?i.height:0,n?n.width:0,z?z.width:0,out];}))");
    for (const int width : {700, 520, 400, 330, 280}) {
        SCOPED_TRACE(width);
        controller_->messageView()->resize(width, 640);
        // Resizing the widget reaches the page with a delay. Measuring before innerWidth has
        // changed would test the previous width again.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return js(QStringLiteral("window.innerWidth")).toInt() == width; }, kWait));
        const auto bubbles = nlohmann::json::parse(js(measure).toString().toStdString());
        for (const auto& parts : bubbles) {
            // A missing part is measured as 0, so these lower bounds also fail when the icon, the
            // name or the size is not there at all.
            EXPECT_GE(parts[0].get<double>(), 40) << bubbles.dump();
            EXPECT_GE(parts[1].get<double>(), 40) << bubbles.dump();
            EXPECT_GE(parts[2].get<double>(), 40) << bubbles.dump();
            EXPECT_GE(parts[3].get<double>(), 40) << bubbles.dump();
            // True if one of the three parts is missing or sticks out of the bubble to the left or
            // right by more than half a pixel; the tolerance absorbs rounding in the layout.
            EXPECT_FALSE(parts[4].get<bool>()) << bubbles.dump();
        }
        quenda::test::saveScreenshot(controller_->messageView(),
                                     QStringLiteral("chat-page-file-%1").arg(width));
    }
}

}  // namespace
}  // namespace quenda::app
