// The main chat window's keys and its hold on the emoticon picker, on real widgets (offscreen)
// over a chat manager attached to a conversation list in memory and the window's stand-ins.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <functional>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatSession.h"
#include "app/chat/ChatWindowActions.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMPerson.h"
#include "model/messaging/ConversationManager.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatWindowStandIns.h"
#include "tests/app/services/FakeChatService.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

std::shared_ptr<ZuBMBaseCharacter> personOf(int64_t uid) {
    auto p = std::make_shared<ZuBMPerson>();
    p->setUid(uid);
    p->setType(ZuBMCharacterType::Person);
    p->setRelation(2);
    return p;
}

// The window's actions: only the quits are counted.
class QuitCountingActions : public NoChatWindowActions {
  public:
    void quitApplication() override { ++quits; }
    int quits = 0;
};

// Drives the real window and chat manager with key events, without a server. SetUp attaches the
// manager to the in-memory services, fills the conversation list, refreshes the recent chats and
// only then builds the window, so the window starts with three chats listed and none selected.
class MainWindowKeysTest : public ::testing::Test {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        core->room = test::roomOverConversations(conversations);
        core->chats = std::make_shared<quenda::test::FakeChatService>(1);
        manager->attach(core);
        // Three recent chats: 301 newest, then 302, then 303.
        for (int64_t uid : {303, 302, 301}) {
            auto c = conversations->openConversation(personOf(uid));
            // A smaller uid gets a later time: 301 has 1699, 302 has 1698 and 303 has 1697. The
            // chats are opened in the opposite order, so the expected list can only come from
            // sorting by time.
            c->setSendTime(Date{static_cast<double>(2000 - uid)});
        }
        manager->refreshRecentChats();
        V2ChatWindowController::Parts parts;
        parts.chatManager = manager;
        parts.windowSlots.closeEmotionPicker = [this] { ++pickerCloses; };
        parts.actions = actions;
        fillWithStandIns(parts.windowSlots);
        window = V2ChatWindowController::create(std::move(parts));
        window->window()->resize(960, 640);
        window->window()->show();
        window->window()->activateWindow();
        // Focus and shortcuts depend on an active window, so no key may be sent before this.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window->window()));
    }
    void TearDown() override {
        // The window holds the manager, so it is released while the manager is still attached.
        window.reset();
        manager->detach();
    }
    // 0 stands for no current chat; the uids used here start at 301, so the two cannot be
    // confused.
    int64_t current() const { return window->context() ? window->context()->uid() : 0; }
    std::vector<int64_t> listed() const {
        std::vector<int64_t> out;
        for (const auto& c : manager->session()->chatList())
            out.push_back(c->uid());
        return out;
    }
    void key(int code, Qt::KeyboardModifiers modifiers) {
        // Keys go to the widget that has the focus, as a user's would, so a child that swallows a
        // shortcut makes the test fail. The window itself is the target when nothing has the
        // focus.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window->window();
        QTest::keyClick(target, static_cast<Qt::Key>(code), modifiers);
    }

    std::shared_ptr<ConversationManager> conversations = std::make_shared<ConversationManager>();
    std::shared_ptr<ChatServices> core = std::make_shared<ChatServices>();
    std::shared_ptr<ChatManager> manager = ChatManager::create();
    std::shared_ptr<V2ChatWindowController> window;
    std::shared_ptr<QuitCountingActions> actions = std::make_shared<QuitCountingActions>();
    int pickerCloses = 0;
};

TEST_F(MainWindowKeysTest, TabKeysTraverseAndCtrlWRemovesOnlyOnTheChatList) {
    ASSERT_EQ(listed(), (std::vector<int64_t>{301, 302, 303}));
    // Nothing selected: Ctrl+Tab takes the first chat, Ctrl+Shift+Tab (from none) the last.
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(current(), 301);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(current(), 302);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(current(), 303);
    key(Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(current(), 303) << "past the last chat nothing moves";
    // Qt reports Tab with Shift held as Key_Backtab, so this is what Ctrl+Shift+Tab looks like to
    // the window.
    key(Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(current(), 302);

    // Another list shown: the keys do nothing.
    window->friendButtonOnClick();
    // The current chat is 302, with 303 after it to move to, so an unchanged selection shows that
    // the key was ignored and not that the list had ended.
    key(Qt::Key_Tab, Qt::ControlModifier);
    key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(current(), 302);
    EXPECT_EQ(listed(), (std::vector<int64_t>{301, 302, 303}));

    // On the chat list Ctrl+W removes the current chat.
    window->chatButtonOnClick();
    key(Qt::Key_W, Qt::ControlModifier);
    EXPECT_EQ(listed(), (std::vector<int64_t>{301, 303}));
}

TEST_F(MainWindowKeysTest, MiniaturisingAndClosingTheWindowCloseTheEmoticonPicker) {
    EXPECT_EQ(pickerCloses, 0);
    window->window()->showMinimized();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pickerCloses == 1; }, 5000));
    window->window()->showNormal();
    window->window()->close();
    // No wait is needed, as close() delivers its event before it returns. The exact total also
    // shows that restoring the window did not close the picker a second time.
    EXPECT_EQ(pickerCloses, 2);
}

// Without a tray the main window still quits: Ctrl+Q, and Quit at the end of its add menu (also
// while offline, when the menu's other entries are off), each once through the window's quit.
TEST_F(MainWindowKeysTest, CtrlQAndTheAddMenusQuitEndTheApplication) {
    QAction* item = window->quitMenuItem();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(window->addMenu()->actions().last(), item);
    EXPECT_EQ(item->text(), QStringLiteral("Quit Quenda"));
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    struct Case {
        const char* name;
        std::function<void()> quit;
    };
    // Each entry is one way to quit, run in this order on the same window, so the second leaves
    // the chat list showing for the third.
    const Case cases[] = {
        {"Ctrl+Q in the window", [&] { key(Qt::Key_Q, Qt::ControlModifier); }},
        {"Ctrl+Q on the chat list",
         [&] {
             window->chatButtonOnClick();
             key(Qt::Key_Q, Qt::ControlModifier);
         }},
        {"Quit in the add menu",
         [&] {
             window->addFriendButtonOnClick();
             // A failed ASSERT leaves only this lambda; the loop goes on and the missing quit is
             // then reported there as well.
             ASSERT_TRUE(QTest::qWaitFor([&] { return window->addMenu()->isVisible(); }, 5000));
             // Nobody is signed in here, so the menu's first entry is off while Quit has to stay
             // usable.
             EXPECT_FALSE(window->addMenu()->actions().first()->isEnabled()) << "offline";
             EXPECT_TRUE(item->isEnabled());
             quenda::test::saveScreenshot(window->addMenu(),
                                          QStringLiteral("main-window-add-menu-quit"));
             // Clicks the entry's place in the open menu instead of triggering the action, so the
             // menu's own mouse handling is covered. The menu must be visible by now.
             QTest::mouseClick(window->addMenu(), Qt::LeftButton, {},
                               window->addMenu()->actionGeometry(item).center());
         }},
    };
    // The count of quits is not reset between cases, so the expected total rises by one with each:
    // 1, 2, 3.
    int expected = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.quit();
        ++expected;
        EXPECT_TRUE(QTest::qWaitFor([&] { return actions->quits == expected; }, 5000));
        EXPECT_EQ(actions->quits, expected);
    }
}

}  // namespace
}  // namespace quenda::app
