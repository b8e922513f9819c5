#include <gtest/gtest.h>

#include <QAction>
#include <QProcess>
#include <QSystemTrayIcon>

#include "app/kernel/SessionEvents.h"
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
    SessionEventHub events;
    int unreadChats = 0;
    UIManagerHooks hooks;
    hooks.startFirstChatWithUnreadMessage = [&unreadChats] { ++unreadChats; };
    auto manager = std::make_shared<UIManager>(std::move(hooks), events);
    manager->load();
    StatusBar* bar = manager->statusBar();
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(bar->barItem(), nullptr);
    EXPECT_FALSE(bar->msgMenuItem()->isEnabled());
    EXPECT_EQ(bar->msgMenuItem()->text(), "statusBar_NoNewMsg");

    events.publish(RecentChatsReceived{150});
    ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->showsUnreadMark(); }, 2000));
    EXPECT_TRUE(bar->msgMenuItem()->isEnabled());
    EXPECT_EQ(bar->msgMenuItem()->text(), "statusBar_HaveNewMsg");
    EXPECT_EQ(bar->badgeLabel(), "99+");
    bar->msgMenuItem()->trigger();
    EXPECT_EQ(unreadChats, 1);

    // A sign-out returns to the nothing-unread look even though messages were unread.
    events.publish(SignedOut{});
    ASSERT_TRUE(QTest::qWaitFor([bar] { return !bar->showsUnreadMark(); }, 2000));
    EXPECT_FALSE(bar->msgMenuItem()->isEnabled());
    EXPECT_EQ(bar->badgeLabel(), "");
    bar->msgMenuItem()->trigger();  // disabled: nothing happens
    EXPECT_EQ(unreadChats, 1);

    for (const int64_t unread : {int64_t{0}, int64_t{-2}}) {
        events.publish(RecentChatsReceived{unread});
        MainQueue::drain();  // the icon change queued by the event has run
        EXPECT_FALSE(bar->showsUnreadMark());
        EXPECT_EQ(bar->badgeLabel(), "");
    }
    for (QWidget* w : QApplication::topLevelWidgets())
        w->close();
}

}  // namespace
}  // namespace quenda::app

namespace quenda::app {
namespace {

// The launcher-entry count as a desktop's launcher receives it on the session bus.
TEST(TrayTest, TheUnreadCountGoesToTheLauncherOverTheSessionBus) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        GTEST_SKIP() << "no session bus (run under scripts/with-test-keyring)";
    }
    QProcess monitor;
    monitor.setProcessChannelMode(QProcess::MergedChannels);
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--session"),
                   QStringLiteral("type='signal',interface='com.canonical.Unity.LauncherEntry'")});
    ASSERT_TRUE(monitor.waitForStarted(5000));
    QByteArray seen;
    // The monitor is listening once it has reported its own name.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            seen += monitor.readAll();
            return seen.contains("NameAcquired") || seen.contains("NameLost");
        },
        5000));

    StatusBar bar(StatusBar::Actions{});
    Dock dock(bar);
    dock.setBadgeLabel(Dock::badgeLabelForUnread(150), 150);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            seen += monitor.readAll();
            return seen.contains("int64 150");
        },
        5000))
        << seen.toStdString();
    EXPECT_TRUE(seen.contains("application://quenda.desktop"));
    EXPECT_TRUE(seen.contains("count-visible"));
    EXPECT_EQ(bar.badgeLabel(), "99+");
    monitor.kill();
    monitor.waitForFinished(5000);
}

}  // namespace
}  // namespace quenda::app
