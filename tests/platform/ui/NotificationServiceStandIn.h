#pragma once

// A stand-in for the desktop's notification service on the session bus: it takes the name
// org.freedesktop.Notifications on a connection of its own, records every call and can click a
// notification (the ActionInvoked signal) the way a desktop does.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>
#include <QVariantMap>
#include <vector>

namespace quenda::test {

class NotificationServiceStandIn : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
  public:
    struct Notified {
        uint id = 0;
        QString app;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
    };

    explicit NotificationServiceStandIn(QStringList capabilities)
        : connection_(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                                    QStringLiteral("notification-stand-in"))),
          capabilities_(std::move(capabilities)) {}
    ~NotificationServiceStandIn() override {
        connection_.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-stand-in"));
    }
    bool start() {
        return connection_.isConnected() &&
               connection_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), this,
                                          QDBusConnection::ExportAllSlots) &&
               connection_.registerService(QStringLiteral("org.freedesktop.Notifications"));
    }
    // Emits ActionInvoked(id, action) as the desktop does for a click.
    void click(uint id, const QString& action = QStringLiteral("default")) {
        QDBusMessage signal = QDBusMessage::createSignal(
            QStringLiteral("/org/freedesktop/Notifications"),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("ActionInvoked"));
        signal << id << action;
        connection_.send(signal);
    }

    std::vector<Notified> notified;
    std::vector<uint> closed;

  public slots:
    QStringList GetCapabilities() { return capabilities_; }
    uint Notify(const QString& app, uint, const QString&, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int) {
        notified.push_back({++lastId_, app, summary, body, actions, hints});
        return lastId_;
    }
    void CloseNotification(uint id) { closed.push_back(id); }

  private:
    QDBusConnection connection_;
    QStringList capabilities_;
    uint lastId_ = 0;
};

}  // namespace quenda::test
