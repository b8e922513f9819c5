// The chat's right panel: which pane shows and is told what at each switch, the widths it gives
// the chat view, and the panel hosted in the real chat view, resizing its window.

#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "app/chat/ChatClock.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatUIContext.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chatpage/ChatRightPanelViewController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "model/messaging/ConversationManager.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatWindowStandIns.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// What the panel told each pane (the panes' own families are tested with them).
struct PaneLog {
    // Holds the one-shot orders alone, in the order they came. The context and the delegate
    // overwrite their own fields instead, so a test can compare this list with what a single
    // switch said.
    std::vector<std::string> calls;
    ChatUIContextPtr history;
    ChatUIContextPtr pub;
    ChatUIContextPtr files;
    IChatViewDelegate* delegate = nullptr;
    // Set by the test before a switch; the logged service pane hands it back whenever the panel
    // asks for its width.
    int32_t pubWidth = 0;
};

class LoggedHistory : public IMessageMgrPane {
  public:
    // The widget gets the slot's parent as its Qt parent and the pane never deletes it, since a
    // QWidget deletes its own children. The log is held by reference, so the tests declare it
    // before the panel and it outlives the panes.
    LoggedHistory(PaneLog& log, QWidget* parent) : log_(log), view_(new QWidget(parent)) {}
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& c) override { log_.history = c; }
    void setDelegate(IChatViewDelegate* d) override { log_.delegate = d; }
    void refrushLastPage() override { log_.calls.push_back("refrushLastPage"); }

  private:
    PaneLog& log_;
    QWidget* view_;
};

class LoggedPub : public IPublicAccountPanelPane {
  public:
    LoggedPub(PaneLog& log, QWidget* parent) : log_(log), view_(new QWidget(parent)) {}
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& c) override { log_.pub = c; }
    void runRequest() override { log_.calls.push_back("runRequest"); }
    int32_t getPubPanelWidth() override { return log_.pubWidth; }

  private:
    PaneLog& log_;
    QWidget* view_;
};

class LoggedFiles : public IFileTabPane {
  public:
    LoggedFiles(PaneLog& log, QWidget* parent) : log_(log), view_(new QWidget(parent)) {}
    QWidget* view() override { return view_; }
    void setContext(const ChatUIContextPtr& c) override { log_.files = c; }
    void openFileTabPanel() override { log_.calls.push_back("openFileTabPanel"); }

  private:
    PaneLog& log_;
    QWidget* view_;
};

// The factories are stored in the panel and run later, when a pane is first needed, so they
// capture the log by reference and read the parent from the deps given at that moment.
ChatRightPanes loggedPanes(PaneLog& log) {
    ChatRightPanes panes;
    panes.messageMgr = [&log](const ChatSlotDeps& d) {
        return std::make_unique<LoggedHistory>(log, d.parent);
    };
    panes.publicAccountPanel = [&log](const ChatSlotDeps& d) {
        return std::make_unique<LoggedPub>(log, d.parent);
    };
    panes.fileTab = [&log](const ChatSlotDeps& d) {
        return std::make_unique<LoggedFiles>(log, d.parent);
    };
    return panes;
}

struct Visible {
    bool history;
    bool pub;
    bool files;
    bool operator==(const Visible&) const = default;
};

// Asking the panel for a pane makes it if it was not made yet, so this call leaves all three in
// existence. isVisibleTo answers whether a pane would show if the panel did, which works here
// although no window is ever shown.
Visible visible(ChatRightPanelViewController& panel) {
    return {panel.messageMgrViewController().view()->isVisibleTo(panel.view()),
            panel.publicAccountPanelViewController().view()->isVisibleTo(panel.view()),
            panel.fileTabViewController().view()->isVisibleTo(panel.view())};
}

TEST(ChatRightPanel, EachSwitchShowsOnePaneTellsItAndSetsTheWidths) {
    PaneLog log;
    // The frame callback reads this variable at each switch, so a step changes the window just by
    // assigning it.
    int windowWidth = 1000;
    ChatRightPanelViewController panel(ChatSlotDeps{}, loggedPanes(log),
                                       [&] { return QRect(0, 0, windowWidth, 700); });
    struct Step {
        const char* tag;
        int32_t panel;
        int32_t pubWidth;
        int window;
        const char* call;  // what the shown pane was told ("" none)
        Visible shown;
        int32_t width;
        int32_t addWidth;
        int32_t chatWidthInit;
        int32_t last;
    };
    // The steps run on one panel and build on each other. The initial chat width is the window
    // less the add width of the panel being left: 1000 - 120 = 880 for history to files, 1140 -
    // 140 = 1000 after the wide service panel. A service panel adds only what exceeds 500, so 640
    // adds 140, 501 adds 1 and 500 adds nothing. Reordering rows changes the expected widths and
    // the last selection.
    const std::vector<Step> steps = {
        {"history", 1, 0, 1000, "refrushLastPage", {true, false, false}, 320, 120, 1000, 0},
        // The add width of the history panel is taken off the window first.
        {"history to files", 3, 0, 1000, "openFileTabPanel", {false, false, true}, 320, 120, 880, 1},
        {"a wide service panel", 2, 640, 1120, "runRequest", {false, true, false}, 640, 140, 1000, 3},
        {"a panel of 500", 2, 500, 1140, "runRequest", {false, true, false}, 500, 0, 1000, 2},
        {"a panel of 501", 2, 501, 1000, "runRequest", {false, true, false}, 501, 1, 1000, 2},
        {"an account without panel", 2, 0, 1001, "runRequest", {false, true, false}, 0, 0, 1000, 2},
        {"none", 0, 0, 1000, "", {false, false, false}, 0, 0, 1000, 2},
        {"an unknown pane is none", 7, 0, 1000, "", {false, false, false}, 0, 0, 1000, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.tag);
        log.calls.clear();
        log.pubWidth = s.pubWidth;
        windowWidth = s.window;
        panel.switchToPanel(s.panel);
        EXPECT_EQ(log.calls,
                  std::string(s.call).empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{s.call});
        EXPECT_TRUE(visible(panel) == s.shown);
        EXPECT_EQ(panel.panelWidth(), s.width);
        EXPECT_EQ(panel.panelAddWidth(), s.addWidth);
        EXPECT_EQ(panel.chatWidthInit(), s.chatWidthInit);
        // The number asked for is kept as it came: after the unknown pane this is 7, although
        // nothing is shown.
        EXPECT_EQ(panel.currentPanelSelect(), s.panel);
        EXPECT_EQ(panel.lastPanelSelect(), s.last);
    }
}

// A default QRect is 0 wide and the result is not clamped. Leaving the history panel gives 0 - 120
// = -120, and leaving the files panel gives the same. Only the second switch to none starts from
// an add width of 0 and returns to 0.
TEST(ChatRightPanel, WithoutAWindowFrameTheChatWidthIsLessThePreviousAddWidth) {
    PaneLog log;
    ChatRightPanelViewController panel(ChatSlotDeps{}, loggedPanes(log), [] { return QRect(); });
    panel.switchToPanel(1);
    EXPECT_EQ(panel.chatWidthInit(), 0);
    panel.switchToPanel(3);
    EXPECT_EQ(panel.chatWidthInit(), -120);
    panel.switchToPanel(0);
    EXPECT_EQ(panel.chatWidthInit(), -120);
    panel.switchToPanel(0);
    EXPECT_EQ(panel.chatWidthInit(), 0);
}

TEST(ChatRightPanel, TheChatAndTheHistoryDelegateReachThePanesWithoutASwitch) {
    PaneLog log;
    ChatRightPanelViewController panel(ChatSlotDeps{}, loggedPanes(log), [] { return QRect(); });
    // Makes the files pane alone. The visible() helper is not used in this test, because it would
    // make the other two and hide when they receive the chat.
    panel.switchToPanel(3);
    log.calls.clear();
    auto person = std::make_shared<ZuBMPerson>();
    person->setUid(10002);
    person->setType(ZuBMCharacterType::Person);
    auto context = std::make_shared<ChatUIContext>(person);
    panel.setContext(context);
    // The pane made (the files) has the chat at once; the others are made when first asked for
    // and have it then.
    EXPECT_EQ(log.files, context);
    EXPECT_EQ(log.history, nullptr);
    EXPECT_EQ(log.pub, nullptr);
    EXPECT_EQ(panel.madePanes().size(), 1u);
    struct Delegate : IChatViewDelegate {
        void focusEditor() override {}
        void clearMessageView() override {}
    } delegate;
    panel.setHistoryDelegate(&delegate);
    EXPECT_EQ(log.delegate, nullptr);
    // Called for the making alone: each accessor builds its pane, which must then receive the
    // context, and the history pane also the delegate, that were set before it existed.
    panel.messageMgrViewController();
    panel.publicAccountPanelViewController();
    EXPECT_EQ(log.history, context);
    EXPECT_EQ(log.pub, context);
    EXPECT_EQ(log.delegate, &delegate);
    EXPECT_EQ(panel.currentPanelSelect(), 3);
    // Making a pane is no switch: the selection stays at 3 and no pane is told to refresh, request
    // or open.
    EXPECT_TRUE(log.calls.empty());
}

TEST(ChatRightPanel, PanesOfFamiliesNotInstalledAreEmptyAndAServicePanelHasNoWidth) {
    // No factory is set. The service panel's width comes from its pane, so it falls to 0, while
    // the history panel keeps its fixed 320 and still has a view to show.
    ChatRightPanelViewController panel(ChatSlotDeps{}, ChatRightPanes{}, [] { return QRect(0, 0, 900, 600); });
    panel.switchToPanel(2);
    EXPECT_EQ(panel.panelWidth(), 0);
    EXPECT_EQ(panel.panelAddWidth(), 0);
    panel.switchToPanel(1);
    EXPECT_EQ(panel.panelWidth(), 320);
    EXPECT_TRUE(panel.messageMgrViewController().view()->isVisibleTo(panel.view()));
}

// The panel in the chat view: the history button opens it at its width and widens the window
// by its add width; a second click closes it and gives the width back.
TEST(ChatRightPanel, HostedInTheChatViewItWidensTheWindowAndTakesItsWidth) {
    installAppStrings(QStringLiteral("en"));
    auto core = std::make_shared<ChatServices>();
    core->room = test::roomOverConversations(std::make_shared<ConversationManager>());
    auto manager = ChatManager::create();
    manager->attach(core);
    PaneLog log;
    ChatWindowSlots factories;
    fillWithStandIns(factories);
    ChatSlotDeps deps{manager, nullptr, nullptr, nullptr};
    // Stands for the main window. The panel and the chat view read it through their callbacks and
    // moveMainWindow writes it, so the widening can be checked without a real main window.
    QRect frame(0, 0, 1000, 700);
    V2ChatViewController::Parts parts;
    parts.chatManager = manager;
    parts.page = factories.chatPage(deps);
    parts.compose = factories.compose(deps);
    parts.rightPanel = std::make_unique<ChatRightPanelViewController>(deps, loggedPanes(log),
                                                                      [&] { return frame; });
    parts.actions = std::make_shared<NoChatWindowActions>();
    parts.clock = std::make_shared<ManualChatClock>();
    parts.mainWindowRect = [&] { return frame; };
    parts.moveMainWindow = [&](const QRect& r) { frame = r; };
    auto view = std::make_unique<V2ChatViewController>(std::move(parts));
    view->resize(frame.size());
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));

    view->onShowMessageMgrClick();
    EXPECT_EQ(frame.width(), 1120);
    EXPECT_TRUE(view->rightPanelView()->isVisible());
    // moveMainWindow changed only the rectangle, so the view has to be resized by hand before its
    // layout can give the panel 320. The layout may settle a few events later, hence the wait.
    view->resize(frame.size());
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->rightPanelView()->width() == 320; }, 5000));
    EXPECT_EQ(log.calls, std::vector<std::string>{"refrushLastPage"});

    view->onShowMessageMgrClick();
    EXPECT_EQ(frame.width(), 1000);
    EXPECT_FALSE(view->rightPanelView()->isVisible());
    // The view goes while the manager is still attached; its parts share that manager and their
    // callbacks refer to locals of this test.
    view.reset();
    manager->detach();
}

}  // namespace
}  // namespace quenda::app
