#include <gtest/gtest.h>

#include <QTimer>
#include <thread>

#include "app/shell/AppLogicManager.h"
#include "app/shell/NotificationDispatcher.h"
#include "app/kernel/SessionEvents.h"
#include "app/shell/StatusBar.h"
#include "app/shell/UIManager.h"
#include "app/kernel/WindowSlots.h"
#include "platform/foundation/MainQueue.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

using test::buttonTexts;
using test::waitForAlert;

class TestChatWindow : public IChatWindowController {
  public:
    // The widget is a member, so the pointer is good only as long as this controller lives.
    QWidget* window() override { return &window_; }
    void updateHomePage() override { ++homePageReloads; }
    // Static because the factory in SetUp makes the window and a test gets no handle on the
    // controller. Nothing resets it between tests, so compare it with a value read beforehand.
    static inline int homePageReloads = 0;

  private:
    QWidget window_;
};

class SessionEventsTest : public ::testing::Test {
  protected:
    // The workspace and the window factory are in place before the manager is built and loaded, so
    // whatever it opens or relaunches goes to the test's own objects.
    void SetUp() override {
        ui::setWorkspace(workspace);
        registerWindowKind(WindowKinds::kMainChat,
                           {false, [](const std::string&) -> std::unique_ptr<IWindowController> {
                                return std::make_unique<TestChatWindow>();
                            }});
        UIManagerHooks hooks;
        hooks.terminate = [this] { ++terminations; };
        hooks.checkUpdate = [this] { ++updateChecks; };
        hooks.clearAllFileRequest = [this] { ++transferClears; };
        hooks.reloginByLastUserStatus = [this] { ++relogins; };
        hooks.deletePreviewPageHtml = [this] { ++previewDeletes; };
        // Calls back before it returns, so no test waits for a download.
        hooks.downloadHomePage = [](std::function<void(bool)> done) { done(false); };
        // Reads the field at each call, so a test can change the answer midway by setting
        // signedIn.
        hooks.isInMainWindow = [this] { return signedIn; };
        hooks.startChat = [this] { ++chatsStarted; };
        hooks.startFirstChatWithUnreadMessage = [this] { ++unreadChatsOpened; };
        manager = std::make_shared<UIManager>(std::move(hooks), events);
        manager->load();
    }
    // The manager goes first, while the factory and the workspace it may use are still registered.
    // Both registrations outlive the fixture object, so they are emptied here, and windows left
    // open are closed so that the next test does not find them.
    void TearDown() override {
        manager.reset();
        registerWindowKind(WindowKinds::kMainChat, {});
        ui::setWorkspace(nullptr);
        for (QWidget* w : QApplication::topLevelWidgets())
            w->close();
    }
    template <class Event>
    void post(const Event& event) {
        // Publishes on the calling thread: a test chooses the thread an event comes from by where
        // it calls this.
        events.publish(event);
    }

    // Declared first, so it is made before the hub and the manager and destroyed after them.
    test::ShellHome home;
    SessionEventHub events;
    std::shared_ptr<test::RecordingWorkspace> workspace =
        std::make_shared<test::RecordingWorkspace>();
    std::shared_ptr<UIManager> manager;
    int terminations = 0, updateChecks = 0, transferClears = 0, relogins = 0, previewDeletes = 0;
    int chatsStarted = 0, unreadChatsOpened = 0;
    bool signedIn = false;
};

TEST_F(SessionEventsTest, SignInSetsUpTheChatWindowOnceAndArmsTheHomePageTimer) {
    ASSERT_NE(manager->loginWindow(), nullptr);  // the slot holds the start window for now
    EXPECT_TRUE(manager->loginWindow()->isVisible());
    EXPECT_EQ(manager->mainChatWindow(), nullptr);

    // The event comes from a core thread; the window work moves to the main thread. The window
    // and the timer are two pieces of work there, which a busy main loop may run at two turns.
    std::thread([this] { post(SignedIn{}); }).join();
    // join() only proves that the event was published. The wait runs the main loop, without which
    // the work queued there would not be done.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] { return updateChecks == 1 && manager->updateHomePageTimer()->isActive(); }, 2000))
        << "update checks: " << updateChecks;
    EXPECT_EQ(manager->chatWindowSetups(), 1);
    ASSERT_NE(manager->mainChatWindow(), nullptr);
    EXPECT_TRUE(manager->mainChatWindow()->isVisible());
    EXPECT_FALSE(manager->loginWindow()->isVisible());
    // The interval is in milliseconds: 18000 * 1000 is 18,000 seconds, or five hours.
    EXPECT_EQ(manager->updateHomePageTimer()->interval(), 18000 * 1000);
    EXPECT_TRUE(manager->statusBar()->showsOnline());

    // Offline stops the refresh chain; any other status leaves it; the next sign-in re-arms it.
    // (Posted on the main thread, each event is handled at once.)
    post(PresenceChanged{1, 2});
    // The event holds the old status, then the new one. Going from 1 to 2 keeps the timer running;
    // going from 1 to 5, which is offline, stops it.
    EXPECT_TRUE(manager->updateHomePageTimer()->isActive());
    post(PresenceChanged{1, 5});
    EXPECT_FALSE(manager->updateHomePageTimer()->isActive());
    EXPECT_FALSE(manager->statusBar()->showsOnline());
    // The counter covers the whole test, so neither the sign-in nor the change to status 2 may
    // have deleted the preview page.
    EXPECT_EQ(previewDeletes, 1);

    post(SignedIn{});
    ASSERT_TRUE(QTest::qWaitFor([this] { return updateChecks == 2; }, 2000));
    EXPECT_EQ(manager->chatWindowSetups(), 1);  // a later sign-in finds the window in place
    EXPECT_TRUE(manager->updateHomePageTimer()->isActive());
}

TEST_F(SessionEventsTest, WindowsComeForwardForTheSessionTheUserIsIn) {
    // Kept for the whole test: the same widget must outlive both the sign-in and the sign-out, as
    // it is checked again at the end.
    QWidget* login = manager->loginWindow();
    login->hide();
    manager->showWindows();  // signed out: the sign-in window
    EXPECT_TRUE(login->isVisible());

    const int reloads = TestChatWindow::homePageReloads;
    // Set before the event, so that the manager already gets "signed in" from its hook while it
    // handles the sign-in.
    signedIn = true;
    post(SignedIn{});
    // The downloaded home page reaches the chat window's view.
    EXPECT_TRUE(
        QTest::qWaitFor([reloads] { return TestChatWindow::homePageReloads > reloads; }, 2000));
    manager->showWindows();
    EXPECT_EQ(chatsStarted, 1);

    // A reopen jumps to the unread chat only when the application was not in the background.
    manager->isHidden = true;
    // The test sets isHidden once and never clears it, so this first call has to clear it for the
    // second one to open the unread chat.
    manager->reopenApp();
    EXPECT_EQ(unreadChatsOpened, 0);
    manager->reopenApp();
    EXPECT_EQ(unreadChatsOpened, 1);

    // Sign-out closes the chat window; the sign-in window stays and comes forward.
    post(SignedOut{});
    // The manager still returns the chat window after sign-out; it is hidden, not gone.
    EXPECT_FALSE(manager->mainChatWindow()->isVisible());
    EXPECT_TRUE(login->isVisible());
}

TEST_F(SessionEventsTest, KickOffThatWipedThePasswordOffersOnlyOkAndRelaunches) {
    // Reported on a core thread; the alert is made on the main thread.
    std::thread([this] { post(KickedOff{true}); }).join();
    QMessageBox* box = waitForAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(buttonTexts(box), QStringList{"global_OK"});
    EXPECT_EQ(box->informativeText(), "uiManager_ForceKick");
    box->buttons().front()->click();
    // The relaunch and the clearing of transfers are checked right after this wait, so both must
    // be done by the time the terminate hook runs.
    ASSERT_TRUE(QTest::qWaitFor([this] { return terminations == 1; }, 2000));
    EXPECT_EQ(workspace->relaunches, 1);
    EXPECT_EQ(transferClears, 1);
    EXPECT_EQ(terminations, 1);
}

TEST_F(SessionEventsTest, OtherKickOffsOfferReloginAndCancelKeepsRunning) {
    // Both a missing clearAcc and a clearAcc of 0 must count as a kick-off that left the password
    // alone.
    for (const Dictionary& data : {Dictionary{}, Dictionary{{"clearAcc", int64_t{0}}}}) {
        post(SessionEvents::kickedOffFrom(data));
        QMessageBox* box = waitForAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->informativeText(), "uiManager_DidLoginByOther");
        ASSERT_EQ(box->buttons().size(), 2);
        // Buttons are found by their text, so their order in the box does not matter.
        for (QAbstractButton* b : box->buttons()) {
            if (b->text() == "global_Cancel")
                b->click();
        }
    }
    EXPECT_EQ(relogins, 0);
    EXPECT_EQ(workspace->relaunches, 0);
    EXPECT_EQ(terminations, 0);

    post(KickedOff{});
    QMessageBox* box = waitForAlert();
    ASSERT_NE(box, nullptr);
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == "appDelegate_relogin")
            b->click();
    }
    ASSERT_TRUE(QTest::qWaitFor([this] { return relogins == 1; }, 2000));
    EXPECT_EQ(relogins, 1);
}

TEST_F(SessionEventsTest, RelaunchThatCannotStartTellsTheUserAndKeepsRunning) {
    // Makes the workspace report that the new process did not start.
    workspace->relaunchStarts = false;
    manager->restartSelf("userNeedLogoutNotificationHandler_YouNeedReLogin");
    QMessageBox* box = waitForAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->informativeText(), "userNeedLogoutNotificationHandler_YouNeedReLogin");
    box->buttons().front()->click();
    QMessageBox* failure = nullptr;
    // waitForAlert may still find the first box, so the poll goes on until the text is that of the
    // failure. The pointer is captured by reference to keep the box for the checks below.
    ASSERT_TRUE(QTest::qWaitFor(
        [&failure] {
            failure = waitForAlert();
            return failure != nullptr && failure->informativeText() == "uiManager_RelaunchFailed";
        },
        2000));
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->informativeText(), "uiManager_RelaunchFailed");
    // The failed attempt is counted too, but the application must not quit when nothing has
    // started to replace it.
    EXPECT_EQ(workspace->relaunches, 1);
    EXPECT_EQ(terminations, 0);
}

TEST_F(SessionEventsTest, BindPromptRunsOnceForAnUnauthorisedCompanyUser) {
    int prompts = 0;
    UIManagerHooks hooks;
    // Whether the user is authorised, then the company's id. The hook refers to this variable, so
    // later assignments change what the manager sees.
    std::pair<bool, int64_t> user{false, 42};
    hooks.currentUserAuth = [&user] { return std::optional(user); };
    hooks.openBindDeviceWindow = [&prompts] { ++prompts; };
    auto m = std::make_shared<UIManager>(std::move(hooks), events);
    m->isShowBindTipWhenStart = true;
    m->delayCheckAuthed();
    m->delayCheckAuthed();  // the automatic prompt is used up
    EXPECT_EQ(prompts, 1);
    m->showBindDeviceWindow();  // an explicit request opens it again
    EXPECT_EQ(prompts, 2);
    // Neither user gets a prompt, even on request: the first is already authorised, the second has
    // no company. The count stays at 2.
    user = {true, 42};
    m->showBindDeviceWindow();
    user = {false, 0};
    m->showBindDeviceWindow();
    EXPECT_EQ(prompts, 2);
}

TEST(NotificationDispatcherTest, EachCoreNotificationReachesItsHandlerUntilUnregistered) {
    NotificationCenter center;
    std::vector<std::string> calls;
    NotificationRoutes routes;
    // Only the presence of a bool under "system" counts, not its value.
    routes.isSystemMessage = [](const NotificationCenter::Notification& n) {
        return dictionaryValue<bool>(n.userInfo, "system") != nullptr;
    };
    routes.systemMessage = [&calls](const auto&) { calls.push_back("system"); };
    // Dereferences the value directly, so every notification that lands here must carry a "source"
    // string.
    routes.userMessage = [&calls](const NotificationCenter::Notification& n) {
        calls.push_back("user:" + *dictionaryValue<std::string>(n.userInfo, "source"));
    };
    routes.endCapture = [&calls] { calls.push_back("capture"); };
    // A missing clearAcc would show up as "kick:-1", which tells it apart from a real 0.
    routes.kickOffCurrentUser = [&calls](const Dictionary& data) {
        calls.push_back("kick:" +
                        std::to_string(SessionEvents::number(data, "clearAcc").value_or(-1)));
    };
    routes.restartSelf = [&calls](const std::string& text) { calls.push_back("restart:" + text); };
    NotificationDispatcher dispatcher(routes, center);
    dispatcher.registerNotificationHandlers();

    center.post(SessionEvents::kConversationSpecialMessage, nullptr,
                {{"source", std::string("s1")}});
    center.post(SessionEvents::kConversationSpecialMessage, nullptr, {{"system", true}});
    center.post(SessionEvents::kUserKickedOff, nullptr, {{"clearAcc", int64_t{1}}});
    center.post(SessionEvents::kUserNeedLogout, nullptr, {{"code", int64_t{419}}});
    center.post("SOMETHING_ELSE");
    // One kick-off makes two entries: the screen capture ends before the user is kicked off. The
    // logout ends no capture, and the unknown name adds nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "user:s1", "system", "capture", "kick:1",
                         "restart:userNeedLogoutNotificationHandler_YouNeedReLogin"}));

    dispatcher.unregisterNotificationHandlers();
    calls.clear();
    for (const char* name : {SessionEvents::kConversationSpecialMessage,
                             SessionEvents::kUserKickedOff, SessionEvents::kUserNeedLogout}) {
        center.post(name);
    }
    EXPECT_TRUE(calls.empty());
}

TEST(AppLogicManagerTest, ComingBackFromOfflineRunsThePerUserHook) {
    SessionEventHub events;
    AppLogicManager logic(events);
    struct Case {
        int64_t from, to;
        int loads;
    };
    // Status 5 is offline. Only leaving it loads: 5 to 4 and 5 to 1 add one each, while 1 to 5 and
    // 5 to 5 add none.
    for (const Case& c : {Case{5, 4, 1}, Case{1, 5, 0}, Case{5, 5, 0}, Case{5, 1, 1}}) {
        // The count only grows over the loop, so each case is measured from its own start.
        const int before = logic.loadCount();
        events.publish(PresenceChanged{c.from, c.to});
        EXPECT_EQ(logic.loadCount() - before, c.loads) << c.from << "->" << c.to;
    }
    const int before = logic.loadCount();
    events.publish(SignedIn{});
    EXPECT_EQ(logic.loadCount(), before + 1);
}

}  // namespace
}  // namespace quenda::app
