#pragma once

#include <any>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/kernel/SessionEvents.h"

namespace quenda {
class IEventListener;
class IEventSource;
}  // namespace quenda

namespace quenda::app {

// The one place where the core's event data is read: each reader fills its event from what a
// port fired and says whether there is anything to publish. Numbers are read whatever integer
// or floating type the core stored them as (an id also from its decimal text).
bool readCoreEvent(const std::any& data, SignedIn& event);
bool readCoreEvent(const std::any& data, SignedOut& event);
bool readCoreEvent(const std::any& data, KickedOff& event);
bool readCoreEvent(const std::any& data, PresenceChanged& event);
bool readCoreEvent(const std::any& data, ConnectionStateChanged& event);
bool readCoreEvent(const std::any& data, StaffInfoRefreshed& event);
bool readCoreEvent(const std::any& data, CorpGroupInfoRefreshed& event);
bool readCoreEvent(const std::any& data, HomePageUpdated& event);
bool readCoreEvent(const std::any& data, PersonChanged& event);
bool readCoreEvent(const std::any& data, TeamMembersLoaded& event);
bool readCoreEvent(const std::any& data, GroupChanged& event);
bool readCoreEvent(const std::any& data, GroupListLoaded& event);
bool readCoreEvent(const std::any& data, GroupMembersChanged& event);
bool readCoreEvent(const std::any& data, GroupMembersLoaded& event);
bool readCoreEvent(const std::any& data, GroupBecameExternal& event);
bool readCoreEvent(const std::any& data, TopicChanged& event);
bool readCoreEvent(const std::any& data, TopicListLoaded& event);
bool readCoreEvent(const std::any& data, TopicMembersChanged& event);
bool readCoreEvent(const std::any& data, TopicMembersLoaded& event);
bool readCoreEvent(const std::any& data, PublicAccountsLoaded& event);
bool readCoreEvent(const std::any& data, PublicAccountChanged& event);
bool readCoreEvent(const std::any& data, AppChanged& event);
bool readCoreEvent(const std::any& data, PublicAuthFinished& event);
bool readCoreEvent(const std::any& data, StaffListChanged& event);
bool readCoreEvent(const std::any& data, StaffSearchFinished& event);
bool readCoreEvent(const std::any& data, StrangerStaffLoaded& event);
bool readCoreEvent(const std::any& data, NotifyBoxChanged& event);
bool readCoreEvent(const std::any& data, MessageRecalled& event);
bool readCoreEvent(const std::any& data, SearchLimitChanged& event);
bool readCoreEvent(const std::any& data, RecentChatsChanged& event);

// Carries core event ports to the hub as typed events: `relay<Event>(port)` publishes an
// `Event` read from each firing's data, on the firing thread. The bindings end with the object.
class CoreEventRelay {
  public:
    explicit CoreEventRelay(SessionEventHub& hub = SessionEventHub::shared());
    // Publishes on a hub the caller made for itself; the relay keeps it while a firing runs.
    explicit CoreEventRelay(std::shared_ptr<SessionEventHub> hub);
    ~CoreEventRelay();
    CoreEventRelay(const CoreEventRelay&) = delete;
    CoreEventRelay& operator=(const CoreEventRelay&) = delete;

    // A null port binds nothing.
    template <class Event>
    void relay(const std::shared_ptr<IEventSource>& port) {
        bind(port, [](SessionEventHub& hub, const std::any& data) {
            Event event;
            if (readCoreEvent(data, event))
                hub.publish(event);
        });
    }

  private:
    void bind(const std::shared_ptr<IEventSource>& port,
              std::function<void(SessionEventHub&, const std::any&)> publish);

    std::shared_ptr<SessionEventHub> hub_;
    std::vector<std::pair<std::weak_ptr<IEventSource>, std::shared_ptr<IEventListener>>> bound_;
};

}  // namespace quenda::app
