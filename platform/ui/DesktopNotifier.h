#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace quenda::ui {

// Desktop notifications over the freedesktop notification service on the session bus
// (org.freedesktop.Notifications): each carries a title, a body, the "default" action (a click)
// and the sound hint of an instant message. The notifier keeps the user information of every
// notification it delivered by the service's id until it is clicked, closed or removed. The ids
// are the service's: when the service goes away or another takes its name, the notifier forgets
// them (and what it knew of the service). A bus without the service costs one log line;
// delivering then does nothing. GUI thread only.
class DesktopNotifier : public QObject {
    Q_OBJECT
  public:
    using UserInfo = std::map<std::string, int64_t>;

    static constexpr const char* kService = "org.freedesktop.Notifications";
    static constexpr const char* kPath = "/org/freedesktop/Notifications";
    static constexpr const char* kAppName = "Quenda";

    explicit DesktopNotifier(QObject* parent = nullptr);
    ~DesktopNotifier() override;

    // Hands the notification to the service. The body is escaped for the service when it
    // lists "body-markup", so it always shows as typed.
    void deliver(const QString& title, const QString& body, UserInfo info);
    // Closes every delivered notification whose user information the predicate accepts. One
    // handed over whose id the service has not answered yet is closed when the id comes, and
    // one still waiting to be handed over is not shown at all.
    void removeDelivered(const std::function<bool(const UserInfo&)>& matches);
    void removeAllDelivered();
    // The notifications delivered and not yet clicked, closed or removed.
    std::map<uint32_t, UserInfo> delivered() const { return delivered_; }

    // The user clicked a delivered notification (its user information); the notifier then
    // closes it.
    std::function<void(const UserInfo&)> onActivated;

  private slots:
    void onActionInvoked(uint id, const QString& action);
    void onNotificationClosed(uint id, uint reason);
    void onServiceOwnerChanged();

  private:
    struct Pending {
        QString title;
        QString body;
        UserInfo info;
    };
    // Asks the service whether it reads markup; the deliveries wait for the answer.
    void askCapabilities();
    void send(const Pending& notification);
    void unavailable(const QString& why);
    void close(uint32_t id);

    // A notification handed to the service whose id has not come back yet.
    struct Sent {
        UserInfo info;
        bool removed = false;  // removed meanwhile: closed as soon as its id comes
    };

    std::map<uint32_t, UserInfo> delivered_;
    std::map<uint64_t, Sent> sent_;  // by the order they were handed over
    uint64_t lastSent_ = 0;
    std::vector<Pending> waiting_;
    int markup_ = -1;  // -1 not known, 0 no, 1 yes
    bool asking_ = false;
    bool loggedUnavailable_ = false;
};

}  // namespace quenda::ui
