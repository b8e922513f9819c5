/*
 * Turns the untyped payload of a core event into the typed event that the hub publishes. bind
 * hangs a listener on a port; at each firing it runs the callback made by relay, which picks the
 * readCoreEvent overload for its event type and publishes only when that reader answers true. The
 * readers share helpers that give an empty value for a payload of an unexpected type, so many such
 * firings still go out as a change without details. The listeners come off their ports when the
 * relay is destroyed.
 */
#include "app/kernel/CoreEventRelay.h"

#include <string>

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/staff/ZuBMStaff.h"
#include "runtime/base/AnyInteger.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"

namespace quenda::app {
namespace {

// The event data as a dictionary, whether handed as one or shared; empty for anything else.
Dictionary relayedDictionary(const std::any& data) {
    if (const auto* dictionary = std::any_cast<Dictionary>(&data))
        return *dictionary;
    // any_cast matches the stored type exactly, so the shared form needs its own test; a null
    // shared pointer counts as an empty dictionary.
    if (const auto* shared = std::any_cast<std::shared_ptr<Dictionary>>(&data))
        return *shared ? **shared : Dictionary();
    return {};
}

// Text is asked for explicitly, since an id may arrive as digits in a string. The result stays
// optional, so a missing id remains distinct from an id of 0.
std::optional<int64_t> relayedId(const Dictionary& data, const char* key) {
    return dictionaryInteger(data, key, TextIntegers::Read);
}

// Takes the text whether it was stored as a std::string or as a C string. A missing key, a null C
// string and a value of another type all read as empty, so callers cannot tell them apart.
std::string relayedText(const Dictionary& data, const char* key) {
    const auto it = data.find(key);
    if (it == data.end())
        return {};
    if (const auto* text = std::any_cast<std::string>(&it->second))
        return *text;
    if (const auto* chars = std::any_cast<const char*>(&it->second))
        return *chars != nullptr ? std::string(*chars) : std::string();
    return {};
}

// Whether a members change names a member: a list of none names nobody, and so does a change
// without the list.
bool relayedNamesMembers(const Dictionary& data) {
    const auto it = data.find("members");
    if (it == data.end())
        return false;
    const auto* members = std::any_cast<std::vector<int64_t>>(&it->second);
    // A value of another type leaves the pointer null and counts as naming somebody; only an empty
    // list of int64_t answers false here.
    return !members || !members->empty();
}

// Serves the events with a previous and a current status. Only a wholly empty dictionary is turned
// down: with newStatus 3 alone, previous becomes 0, current becomes 3 and the event goes out.
template <class Event>
bool relayedStatusChange(const std::any& data, Event& event) {
    const Dictionary dictionary = relayedDictionary(data);
    // A change without its status pair says nothing.
    if (dictionary.empty())
        return false;
    event.previous = SessionEvents::number(dictionary, "previousStatus").value_or(0);
    event.current = SessionEvents::number(dictionary, "newStatus").value_or(0);
    return true;
}

}  // namespace

// The firing itself is the whole message, so the payload is not looked at and the event is always
// published.
bool readCoreEvent(const std::any&, SignedIn&) {
    return true;
}
bool readCoreEvent(const std::any&, SignedOut&) {
    return true;
}
bool readCoreEvent(const std::any& data, KickedOff& event) {
    event = SessionEvents::kickedOffFrom(relayedDictionary(data));
    return true;
}
bool readCoreEvent(const std::any& data, PresenceChanged& event) {
    return relayedStatusChange(data, event);
}
bool readCoreEvent(const std::any& data, ConnectionStateChanged& event) {
    return relayedStatusChange(data, event);
}
bool readCoreEvent(const std::any&, StaffInfoRefreshed&) {
    return true;
}
bool readCoreEvent(const std::any&, CorpGroupInfoRefreshed&) {
    return true;
}
bool readCoreEvent(const std::any&, HomePageUpdated&) {
    return true;
}

bool readCoreEvent(const std::any& data, PersonChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.personId = relayedId(d, "personId");
    event.type = relayedText(d, "type");
    event.teamId = relayedId(d, "teamId");
    event.oldTeamId = relayedId(d, "oldTeamId");
    if (const auto* fields = dictionaryValue<std::vector<std::string>>(d, "changeField"))
        event.changedFields = *fields;
    if (const auto* staff = dictionaryValue<std::shared_ptr<ZuBMStaff>>(d, "staff"))
        event.staff = *staff;
    return true;
}
bool readCoreEvent(const std::any& data, TeamMembersLoaded& event) {
    event.teamId = relayedId(relayedDictionary(data), "teamId");
    return true;
}

bool readCoreEvent(const std::any& data, GroupChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.groupId = relayedId(d, "groupId");
    event.type = relayedText(d, "type");
    return true;
}
bool readCoreEvent(const std::any&, GroupListLoaded&) {
    return true;
}
bool readCoreEvent(const std::any& data, GroupMembersChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.groupId = relayedId(d, "groupId");
    event.type = relayedText(d, "type");
    event.namesMembers = relayedNamesMembers(d);
    return true;
}
bool readCoreEvent(const std::any& data, GroupMembersLoaded& event) {
    event.groupId = relayedId(relayedDictionary(data), "groupId");
    return true;
}
// Unlike the other group readers, this one publishes nothing without a readable group id.
bool readCoreEvent(const std::any& data, GroupBecameExternal& event) {
    event.groupId = relayedId(relayedDictionary(data), "groupId");
    return event.groupId.has_value();
}

bool readCoreEvent(const std::any& data, TopicChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.topicId = relayedId(d, "topicId");
    event.type = relayedText(d, "type");
    return true;
}
bool readCoreEvent(const std::any&, TopicListLoaded&) {
    return true;
}
bool readCoreEvent(const std::any& data, TopicMembersChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.topicId = relayedId(d, "topicId");
    event.type = relayedText(d, "type");
    event.namesMembers = relayedNamesMembers(d);
    return true;
}
bool readCoreEvent(const std::any& data, TopicMembersLoaded& event) {
    event.topicId = relayedId(relayedDictionary(data), "topicId");
    return true;
}

bool readCoreEvent(const std::any& data, PublicAccountsLoaded& event) {
    const Dictionary d = relayedDictionary(data);
    event.pubId = relayedId(d, "pubId");
    event.type = relayedText(d, "type");
    return true;
}
bool readCoreEvent(const std::any& data, PublicAccountChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.pubId = relayedId(d, "pubId");
    event.personId = relayedId(d, "personId");
    event.type = relayedText(d, "type");
    return true;
}
bool readCoreEvent(const std::any& data, AppChanged& event) {
    const Dictionary d = relayedDictionary(data);
    event.type = relayedText(d, "type");
    // These numbers are read without TextIntegers::Read, unlike the ids, and one that cannot be
    // read becomes 0.
    event.corpId = dictionaryInteger(d, "corpId").value_or(0);
    event.agentId = dictionaryInteger(d, "agentId").value_or(0);
    event.tipCount = dictionaryInteger(d, "tipCount").value_or(0);
    event.tipList = relayedText(d, "datalist");
    return true;
}
bool readCoreEvent(const std::any&, PublicAuthFinished&) {
    return true;
}

bool readCoreEvent(const std::any&, StaffListChanged&) {
    return true;
}
bool readCoreEvent(const std::any& data, StaffSearchFinished& event) {
    if (const auto* keyword = std::any_cast<std::string>(&data))
        event.keyword = *keyword;
    return true;
}
// any_cast ignores inheritance: a shared_ptr to a person is not found by the cast to a shared_ptr
// of the base character, so it has a branch of its own and is converted on assignment. A payload
// of neither type publishes nothing.
bool readCoreEvent(const std::any& data, StrangerStaffLoaded& event) {
    if (const auto* character = std::any_cast<std::shared_ptr<ZuBMBaseCharacter>>(&data))
        event.character = *character;
    else if (const auto* person = std::any_cast<std::shared_ptr<ZuBMPerson>>(&data))
        event.character = *person;
    else
        return false;
    return true;
}

// A message sets the box from its chat type, a character sets the person's uid, and a null pointer
// of either kind gives 0. With another payload the event still goes out, both fields untouched.
bool readCoreEvent(const std::any& data, NotifyBoxChanged& event) {
    if (const auto* message = std::any_cast<ZuBMMessagePtr>(&data)) {
        event.box = *message ? static_cast<int32_t>((*message)->chatType()) : 0;
        return true;
    }
    if (const auto* character = std::any_cast<std::shared_ptr<ZuBMBaseCharacter>>(&data))
        event.personUid = *character ? (*character)->uid() : 0;
    return true;
}

bool readCoreEvent(const std::any& data, MessageRecalled& event) {
    const auto* recall = std::any_cast<nlohmann::json>(&data);
    if (recall == nullptr || !recall->is_object())
        return false;
    const auto base = recall->find("sbasemsgid");
    // A missing id, or one stored as text, leaves baseMessageId untouched, yet the recall is still
    // published; only a payload that is not a JSON object is dropped.
    if (base != recall->end() && base->is_number_integer())
        event.baseMessageId = base->get<int64_t>();
    return true;
}

bool readCoreEvent(const std::any&, SearchLimitChanged&) {
    return true;
}

// The payload's type decides the kind of change: a ConversationListChange sets forChat and brings
// its character, while a message or anything else leaves forChat as constructed.
bool readCoreEvent(const std::any& data, RecentChatsChanged& event) {
    if (const auto* change = std::any_cast<ConversationListChange>(&data)) {
        event.forChat = true;
        event.character = change->charactor;
        event.listChanged = change->listChange;
        return true;
    }
    if (const auto* message = std::any_cast<ZuBMMessagePtr>(&data))
        event.message = *message;
    return true;
}

// The shared hub lives until the process ends: held without owning it.
CoreEventRelay::CoreEventRelay(SessionEventHub& hub)
    : hub_(std::shared_ptr<SessionEventHub>(), &hub) {}

CoreEventRelay::CoreEventRelay(std::shared_ptr<SessionEventHub> hub) : hub_(std::move(hub)) {}

CoreEventRelay::~CoreEventRelay() {
    for (const auto& [source, listener] : bound_) {
        // Ports are held weakly, so one may be gone by now; a living one is handed the very
        // listener object that bind added.
        if (auto port = source.lock())
            port->removeEventListener(listener);
    }
}

void CoreEventRelay::bind(const std::shared_ptr<IEventSource>& port,
                          std::function<void(SessionEventHub&, const std::any&)> publish) {
    if (!port)
        return;
    // The listener captures the hub and the callback by value, not the relay, so a firing that is
    // still running while the relay is destroyed touches nothing of it.
    auto listener = Block_IEventListener::create(
        [hub = hub_, publish = std::move(publish)](const EventObject&, const std::any& data) {
            publish(*hub, data);
        });
    port->addEventListener(listener);
    bound_.emplace_back(port, listener);
}

}  // namespace quenda::app
