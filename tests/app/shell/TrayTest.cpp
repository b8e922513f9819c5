#include <gtest/gtest.h>

#include <QAction>
#include <QSystemTrayIcon>

#include "app/shell/SessionEvents.h"
#include "app/shell/StatusBar.h"
#include "app/shell/UIManager.h"
#include "platform/foundation/MainQueue.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

TEST(TrayTest, BadgeFollowsTheUnreadCount) {
    struct Case {
        int64_t unread;
        const char* label;
    };
    for (const Case& c : {Case{-3, ""}, Case{0, ""}, Case{1, "1"}, Case{99, "99"}, Case{100, "99+"},
                          Case{150, "99+"}}) {
        EXPECT_EQ(Dock::badgeLabelForUnread(c.unread), QString::fromUtf8(c.label)) << c.unread;
    }
}

TEST(TrayTest, UnreadMessagesMarkTheIconAndEnableTheSecondEntryUntilSignOut) {
    test::ShellHome home;
    NotificationCenter center;
    int unreadChats = 0;
    UIManagerHooks hooks;
    hooks.startFirstChatWithUnreadMessage = [&unreadChats] { ++unreadChats; };
    auto manager = std::make_shared<UIManager>(std::move(hooks), center);
    manager->load();
    StatusBar* bar = manager->statusBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->barItem(), nullptr);
    EXPECT_FALSE(bar->msgMenuItem()->isEnabled());
    EXPECT_EQ(bar->msgMenuItem()->text(), "statusBar_NoNewMsg");

    center.post(SessionEvents::kOnRecentChatsReceived, nullptr, {{"unread", int64_t{150}}});
    QTest::qWaitFor([bar] { return bar->showsUnreadMark(); }, 2000);
    EXPECT_TRUE(bar->msgMenuItem()->isEnabled());
    EXPECT_EQ(bar->msgMenuItem()->text(), "statusBar_HaveNewMsg");
    EXPECT_EQ(bar->badgeLabel(), "99+");
    bar->msgMenuItem()->trigger();
    EXPECT_EQ(unreadChats, 1);

    // A sign-out returns to the nothing-unread look even though messages were unread.
    center.post(SessionEvents::kOnLogout);
    QTest::qWaitFor([bar] { return !bar->showsUnreadMark(); }, 2000);
    EXPECT_FALSE(bar->msgMenuItem()->isEnabled());
    EXPECT_EQ(bar->badgeLabel(), "");
    bar->msgMenuItem()->trigger();  // disabled: nothing happens
    EXPECT_EQ(unreadChats, 1);

    for (const Dictionary& data :
         {Dictionary{{"unread", int64_t{0}}}, Dictionary{{"unread", int64_t{-2}}}, Dictionary{}}) {
        center.post(SessionEvents::kOnRecentChatsReceived, nullptr, data);
        MainQueue::drain();  // the icon change queued by the event has run
        EXPECT_FALSE(bar->showsUnreadMark());
        EXPECT_EQ(bar->badgeLabel(), "");
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
}

}  // namespace
}  // namespace quenda::app
