// Desktop notifications over a real session bus (the test runs inside dbus-run-session), with a
// stand-in notification service that records the calls and clicks like a desktop.
#include <gtest/gtest.h>

#include <QDBusPendingCallWatcher>
#include <QTest>
#include <memory>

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

// Reading a chat while its notification is still on the way: one still waiting for the
// service's capabilities is never shown, one whose id has not come back is closed when it does;
// the other chat's notifications stay.
TEST(DesktopNotifier, ANotificationRemovedOnItsWayIsNotLeftOpen) {
    NotificationServiceStandIn service({QStringLiteral("body"), QStringLiteral("actions")});
    ASSERT_TRUE(service.start());
    ui::DesktopNotifier notifier;
    const ui::DesktopNotifier::UserInfo ann = {{"currentUserId", 10001}, {"targetUserId", 10002}, {"targetType", 3}};
    const ui::DesktopNotifier::UserInfo group = {{"currentUserId", 10001}, {"targetUserId", 300001}, {"targetType", 4}};
    const auto isAnn = [](const ui::DesktopNotifier::UserInfo& i) {
        return i.at("targetUserId") == 10002 && i.at("targetType") == 3;
    };
    const auto holdsAnn = [&] {
        for (const auto& [id, info] : notifier.delivered())
            if (isAnn(info))
                return true;
        return false;
    };

    // The first deliveries wait for the service's capabilities.
    notifier.deliver(QStringLiteral("demo2"), QStringLiteral("one"), ann);
    notifier.deliver(QStringLiteral("Cats"), QStringLiteral("two"), group);
    notifier.removeDelivered(isAnn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 1; }, kWait));
    ASSERT_EQ(service.notified.size(), 1u);
    EXPECT_EQ(service.notified[0].summary, QStringLiteral("Cats"));
    EXPECT_FALSE(holdsAnn());

    // Handed over at once now; removed before the service's answer.
    notifier.deliver(QStringLiteral("demo2"), QStringLiteral("three"), ann);
    notifier.deliver(QStringLiteral("Cats"), QStringLiteral("four"), group);
    notifier.removeDelivered(isAnn);
    ASSERT_TRUE(QTest::qWaitFor([&] { return service.closed.size() == 1; }, kWait))
        << "the read chat's notification was left open";
    ASSERT_EQ(service.notified.size(), 3u);
    EXPECT_EQ(service.notified[1].summary, QStringLiteral("demo2"));
    EXPECT_EQ(service.closed[0], service.notified[1].id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 2; }, kWait));
    EXPECT_FALSE(holdsAnn());
    EXPECT_EQ(notifier.delivered().count(service.notified[2].id), 1u);
}

// The service's ids are its own: after it left and another took its name (numbering from 1
// again), the old ids are forgotten, so reading the old chat closes nothing of the new
// service's; the new service is asked again whether it reads markup.
TEST(DesktopNotifier, ForgetsWhatItKnewOfAServiceThatLeft) {
    ui::DesktopNotifier notifier;
    const ui::DesktopNotifier::UserInfo ann = {{"currentUserId", 10001}, {"targetUserId", 10002}, {"targetType", 3}};
    const ui::DesktopNotifier::UserInfo group = {{"currentUserId", 10001}, {"targetUserId", 300001}, {"targetType", 4}};
    auto first = std::make_unique<NotificationServiceStandIn>(QStringList{QStringLiteral("body")});
    ASSERT_TRUE(first->start());
    notifier.deliver(QStringLiteral("Cats"), QStringLiteral("<i>look</i>"), group);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 1; }, kWait));
    EXPECT_EQ(first->notified.at(0).body, QStringLiteral("<i>look</i>"));
    const uint oldId = first->notified.at(0).id;
    first.reset();

    NotificationServiceStandIn second({QStringLiteral("body"), QStringLiteral("body-markup")});
    ASSERT_TRUE(second.start());
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().empty(); }, kWait))
        << "the notifier still holds the ids of the service that left";
    notifier.deliver(QStringLiteral("demo2"), QStringLiteral("<b>hi</b>"), ann);
    notifier.removeDelivered([](const ui::DesktopNotifier::UserInfo& i) {
        return i.at("targetUserId") == 300001;
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 1; }, kWait));
    ASSERT_EQ(second.notified.size(), 1u);
    EXPECT_EQ(second.notified[0].id, oldId);
    EXPECT_EQ(notifier.delivered().begin()->second, ann);
    EXPECT_EQ(second.notified[0].body, QStringLiteral("&lt;b&gt;hi&lt;/b&gt;"));
    // A close sent with the removal would have reached the service before this delivery.
    notifier.deliver(QStringLiteral("demo2"), QStringLiteral("again"), ann);
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifier.delivered().size() == 2; }, kWait));
    EXPECT_TRUE(second.closed.empty()) << "the new service's notification was closed";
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
