/*
 * Shows notifications through the desktop's D-Bus service and follows each one until it is gone. A
 * notification waits in waiting_ until the service has said whether it reads markup, sits in sent_
 * under a local serial until the Notify reply brings its id, and then stays in delivered_ under
 * that id. Clicks and closes come back as signals carrying the id. Replies are handled by watchers
 * on the event loop, so a caller of deliver does not wait for the service.
 */
#include "platform/ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <vector>

#include "runtime/log/LogHelper.h"

namespace quenda::ui {
namespace {

// Also bounds how long notifications can sit in waiting_: an unanswered question ends as an error
// after three seconds, and they are sent then.
constexpr int kCallTimeoutMs = 3000;
constexpr const char* kInterface = "org.freedesktop.Notifications";

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(QString::fromLatin1(DesktopNotifier::kService),
                                          QString::fromLatin1(DesktopNotifier::kPath),
                                          QString::fromLatin1(kInterface),
                                          QString::fromLatin1(method));
}

}  // namespace

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        unavailable(QStringLiteral("no session bus"));
        return;
    }
    // Qt matches these signals to the slots by argument types, so the slot signatures must stay
    // uint with QString here, and two uints below.
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("ActionInvoked"), this,
                SLOT(onActionInvoked(uint, QString)));
    bus.connect(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                QString::fromLatin1(kInterface), QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
    // Notices the service starting, stopping or being replaced, since ids and capabilities belong
    // to one running service.
    auto* watcher = new QDBusServiceWatcher(QString::fromLatin1(kService), bus,
                                            QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &DesktopNotifier::onServiceOwnerChanged);
}

DesktopNotifier::~DesktopNotifier() = default;

void DesktopNotifier::unavailable(const QString& why) {
    // Only the first reason is logged, so a desktop without the service does not add a line for
    // each notification.
    if (loggedUnavailable_)
        return;
    loggedUnavailable_ = true;
    LogHelper::logWithLevel(2, "DesktopNotifier",
                            "desktop notifications unavailable: " + why.toStdString());
}

void DesktopNotifier::askCapabilities() {
    // One question at a time: notifications delivered meanwhile join waiting_ and are sent by the
    // same reply.
    if (asking_)
        return;
    asking_ = true;
    QPointer<DesktopNotifier> self(this);
    auto* watcher = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(call("GetCapabilities"), kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [self](QDBusPendingCallWatcher* w) {
        w->deleteLater();
        if (!self)
            return;
        // Cleared on failure too; otherwise no later delivery could ask again.
        self->asking_ = false;
        QDBusPendingReply<QStringList> reply = *w;
        if (reply.isError()) {
            // No answer: the notifications that waited go out escaped (the form that shows as
            // typed on a service reading markup); the next delivery asks again.
            self->unavailable(reply.error().message());
        } else {
            // From here markup_ is 1 or 0; a negative value means not known yet, which is what
            // deliver tests.
            self->markup_ = reply.value().contains(QStringLiteral("body-markup")) ? 1 : 0;
        }
        // The list is taken out whole before sending, leaving waiting_ empty for later deliveries,
        // and is sent in the order it came.
        auto waiting = std::exchange(self->waiting_, {});
        for (const auto& notification : waiting)
            self->send(notification);
    });
}

void DesktopNotifier::deliver(const QString& title, const QString& body, UserInfo info) {
    if (!QDBusConnection::sessionBus().isConnected()) {
        unavailable(QStringLiteral("no session bus"));
        return;
    }
    Pending notification{title, body, std::move(info)};
    if (markup_ < 0) {
        waiting_.push_back(std::move(notification));
        askCapabilities();
        return;
    }
    send(notification);
}

void DesktopNotifier::send(const Pending& notification) {
    auto bus = QDBusConnection::sessionBus();
    // Only a service known not to read markup (0) gets the body as it is. For 1 and for unknown, a
    // body such as "1 < 2" has its sign escaped, so it is not read as the start of a tag.
    const QString shown = markup_ == 0 ? notification.body : notification.body.toHtmlEscaped();
    QDBusMessage message = call("Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
    // The order and the exact integer types form the call's D-Bus signature. The 0 asks for a new
    // notification instead of replacing one, the "default" action makes a click on the body come
    // back as ActionInvoked, and -1 leaves the display time to the service.
    message << QString::fromLatin1(kAppName) << uint(0) << QString() << notification.title
            << shown << QStringList{QStringLiteral("default"), QString()} << hints << int(-1);
    // The service's id is known only from the reply, so a serial of our own names the notification
    // until then.
    const uint64_t serial = ++lastSent_;
    sent_[serial] = Sent{notification.info, false};
    QPointer<DesktopNotifier> self(this);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [self, serial](QDBusPendingCallWatcher* w) {
                w->deleteLater();
                if (!self)
                    return;
                // Taken out before the reply is looked at, so a failed call leaves no entry behind
                // in sent_.
                auto node = self->sent_.extract(serial);
                QDBusPendingReply<uint> reply = *w;
                if (reply.isError()) {
                    self->unavailable(reply.error().message());
                    return;
                }
                if (node.empty())
                    return;
                const uint32_t id = reply.value();
                if (!node.mapped().removed) {
                    self->delivered_[id] = std::move(node.mapped().info);
                    return;
                }
                // Removed before its id came (its chat read meanwhile): it goes now. An entry
                // the id had is of an earlier notification the service no longer shows.
                self->delivered_.erase(id);
                self->close(id);
            });
}

// Only asks the service and ignores the reply; callers take the id out of delivered_ themselves
// first.
void DesktopNotifier::close(uint32_t id) {
    QDBusMessage message = call("CloseNotification");
    message << uint(id);
    QDBusConnection::sessionBus().asyncCall(message, kCallTimeoutMs);
}

// Covers all three stages: shown notifications are closed, those awaiting an id are marked, and
// those not yet sent are dropped.
void DesktopNotifier::removeDelivered(const std::function<bool(const UserInfo&)>& matches) {
    // Ids are gathered first because erasing inside the loop would invalidate its iterator.
    std::vector<uint32_t> ids;
    for (const auto& [id, info] : delivered_) {
        if (matches(info))
            ids.push_back(id);
    }
    for (uint32_t id : ids) {
        delivered_.erase(id);
        close(id);
    }
    // There is no id to close yet; the reply handler in send sees the mark and closes the
    // notification once the id arrives.
    for (auto& [serial, notification] : sent_) {
        if (matches(notification.info))
            notification.removed = true;
    }
    std::erase_if(waiting_, [&](const Pending& p) { return matches(p.info); });
}

void DesktopNotifier::removeAllDelivered() {
    removeDelivered([](const UserInfo&) { return true; });
}

void DesktopNotifier::onActionInvoked(uint id, const QString& action) {
    // The service may signal ids of other programs' notifications too; those are not in delivered_
    // and are ignored.
    auto it = delivered_.find(id);
    if (it == delivered_.end() || action != QStringLiteral("default"))
        return;
    // A copy, because onActivated may call removeDelivered and destroy the entry while its info is
    // still in use.
    const UserInfo info = it->second;
    // The click first, then the notification goes, whether or not the click did anything.
    if (onActivated)
        onActivated(info);
    // Nothing is erased when the click handler already removed the entry, and then no second close
    // is sent.
    if (delivered_.erase(id) > 0)
        close(id);
}

// The close reason makes no difference. After our own close the entry is already gone, and erasing
// it again does nothing.
void DesktopNotifier::onNotificationClosed(uint id, uint) {
    delivered_.erase(id);
}

void DesktopNotifier::onServiceOwnerChanged() {
    // The notifications of the service that left went with it, and its ids start again at the
    // next one: an old entry would take a new notification's click or close. The next delivery
    // asks the new service what it reads.
    delivered_.clear();
    if (!asking_)
        markup_ = -1;
}

}  // namespace quenda::ui
