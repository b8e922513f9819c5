#pragma once

#include <QPointer>
#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "runtime/events/IEventSource.h"
#include "runtime/events/ResourceHost.h"
#include "platform/foundation/Dictionary.h"
#include "platform/ui/OnMain.h"

namespace quenda {
class ConversationManager;
class GroupManager;
class LoginManager;
class PersonManager;
class PublicAccountManager;
class StaffManager;
class StatisticManager;
class TopicManager;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

class IVoiceService;

// The core's managers the left panel's lists read and follow, typed; handed in by the window
// that builds the panel (from the session's services). Any may be null in tests of one list.
struct LeftPanelManagers {
    std::shared_ptr<PersonManager> persons;
    std::shared_ptr<GroupManager> groups;
    std::shared_ptr<TopicManager> topics;
    std::shared_ptr<PublicAccountManager> publicAccounts;
    std::shared_ptr<StaffManager> staff;
    std::shared_ptr<ConversationManager> conversations;
    std::shared_ptr<LoginManager> login;
    std::shared_ptr<StatisticManager> statistics;
    std::shared_ptr<IVoiceService> voice;
    std::function<std::shared_ptr<ZuBMUser>()> currentUser;

    std::shared_ptr<ZuBMUser> user() const { return currentUser ? currentUser() : nullptr; }
    void sendStatistic(const std::string& type, const std::string& detail) const;
};

// Binds a core event to a handler that runs on the GUI thread while `guard` lives; the
// binding ends with the host. The event data comes along as the core fired it.
void bindOnMain(const std::shared_ptr<IEventSource>& source, ResourceHost& host,
                QPointer<QObject> guard, std::function<void(const std::any& data)> handler);

// The event data as a dictionary (empty for anything else), and its fields.
Dictionary eventDictionary(const std::any& data);
std::optional<int64_t> eventNumber(const Dictionary& data, const char* key);
std::optional<std::string> eventText(const Dictionary& data, const char* key);

}  // namespace quenda::app
