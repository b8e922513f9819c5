// Desktop notifications over a real session bus (the test runs inside dbus-run-session), with a
// stand-in notification service that records the calls and clicks like a desktop.
#include <gtest/gtest.h>

#include <QDBusPendingCallWatcher>
#include <QTest>

#include "platform/ui/DesktopNotifier.h"
#include "tests/platform/ui/NotificationServiceStandIn.h"

namespace quenda::test {
namespace {

constexpr int kWait = 5000;

TEST(DesktopNotifier, DeliversClicksAndCloses) {
    NotificationServiceStandIn service({QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(service.start());
    ui::DesktopNotifier notifier;
    std::vector<ui::DesktopNotifier::UserInfo> clicked;
    notifier.onActivated = [&](const ui::DesktopNotifier::UserInfo& info) { clicked.push_back(info); };

    const ui::DesktopNotifier::UserInfo ann = {{"currentUserId", 10001}, {"targetUserId", 10002}, {"targetType", 3}};
    const ui::DesktopNotifier::UserInfo group = {{"currentUserId", 10001}, {"targetUserId", 300001}, {"targetType", 4}};
    notifier.deliver(QStringLiteral("demo2"), QStringLiteral("<b>hi</b> & bye"), ann);
    notifier.deliver(QStringLiteral("Cats"), QStringLiteral("Ann: look"), group);
    notifier.deliver(QStringLiteral("demo2"), QStringLiteral("again"), ann);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 3; }, kWait));
    ASSERT_EQ(service.notified.size(), 3u);
    const auto& first = service.notified[0];
    EXPECT_EQ(first.app, QStringLiteral("Quenda"));
    EXPECT_EQ(first.summary, QStringLiteral("demo2"));
    // Without "body-markup" the text goes as typed.
    EXPECT_EQ(first.body, QStringLiteral("<b>hi</b> & bye"));
    EXPECT_EQ(first.actions, (QStringList{QStringLiteral("default"), QString()}));
    EXPECT_EQ(first.hints.value(QStringLiteral("sound-name")).toString(),
              QStringLiteral("message-new-instant"));

    // A click reaches the owner with the user information; the notification then goes.
    service.click(service.notified[1].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !clicked.empty(); }, kWait));
    EXPECT_EQ(clicked[0], group);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed.size() == 1; }, kWait));
    EXPECT_EQ(service.closed[0], service.notified[1].id);
    // Another action, or an id the notifier never delivered, is no click.
    // A real click sent after them arrives after them on the same connection.
    service.click(service.notified[0].id, QStringLiteral("other"));
    service.click(999);
    service.click(service.notified[0].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return clicked.size() >= 2; }, kWait));
    EXPECT_EQ(clicked.size(), 2u);
    EXPECT_EQ(clicked[1], ann);

    // Reading a chat closes that peer's notifications only.
    notifier.removeDelivered([](const ui::DesktopNotifier::UserInfo& i) {
        return i.at("targetUserId") == 10002 && i.at("targetType") == 3;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed.size() == 3; }, kWait));
    EXPECT_TRUE(notifier.delivered().empty());
}

TEST(DesktopNotifier, EscapesTheBodyForAServiceThatReadsMarkup) {
    NotificationServiceStandIn service({QStringLiteral("body"), QStringLiteral("body-markup")});
    ASSERT_TRUE(service.start());
    ui::DesktopNotifier notifier;
    notifier.deliver(QStringLiteral("A <b>"), QStringLiteral("<a href='file:///etc'>x</a> & y"), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 1; }, kWait));
    ASSERT_EQ(service.notified.size(), 1u);
    EXPECT_EQ(service.notified[0].body,
              QStringLiteral("&lt;a href='file:///etc'&gt;x&lt;/a&gt; &amp; y"));
    notifier.removeAllDelivered();
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed.size() == 1; }, kWait));
}

TEST(DesktopNotifier, WithoutAServiceNothingIsDelivered) {
    ui::DesktopNotifier notifier;
    notifier.deliver(QStringLiteral("t"), QStringLiteral("b"), {{"targetUserId", 1}});
    notifier.deliver(QStringLiteral("t"), QStringLiteral("b"), {{"targetUserId", 2}});
    // Every call the notifier made has had its answer (the bus's error) once its watchers are gone.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return notifier.findChildren<QDBusPendingCallWatcher*>().isEmpty(); }, kWait));
    EXPECT_TRUE(notifier.delivered().empty());
}

}  // namespace
}  // namespace quenda::test
