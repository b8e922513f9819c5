/*
 * Checks the road of a core event: fired at a port on another thread, turned into a typed event by
 * the relay, and heard by a window's SessionListener on the GUI thread. Two tables, of event
 * families and of number types, are crossed to cover the reading of the data. The firing threads
 * are joined at once, but the test itself occupies the GUI thread, so a handler runs only when
 * qWaitFor turns the event loop. The last test leaves port and relay out and publishes straight
 * into a hub of its own, comparing observers with listeners.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "app/kernel/CoreEventRelay.h"
#include "app/kernel/SessionListener.h"
#include "runtime/events/EventPort.h"

namespace quenda::app {
namespace {

// A window as the application's windows are: it hears the session's events through its
// SessionListener, with what it heard and on which thread.
class ListeningWindow : public QWidget {
  public:
    // A member of the window, so it ends with it; this is what the test of the closed window
    // relies on.
    SessionListener events{this};
    // Empty until something is heard, which keeps "nothing came" apart from an event that carried
    // 0.
    std::optional<int64_t> heard;
    bool onGuiThread = false;

    // The thread is compared while the handler runs; asking later from the test would always find
    // the GUI thread.
    void hear(std::optional<int64_t> value) {
        heard = value;
        onGuiThread = QThread::currentThread() == QApplication::instance()->thread();
    }
};

// One event of each family whose data carries a number: how the port is relayed, the key the
// core writes the number under, and what the window reads of the typed event.
struct FamilyCase {
    const char* family;
    const char* key;
    int64_t number;
    // The event type is a template argument of relay and on, so it cannot be stored in a table;
    // each row wraps its own two calls in functions instead.
    std::function<void(CoreEventRelay&, const std::shared_ptr<EventPort>&)> relay;
    std::function<void(ListeningWindow&)> listen;
};

// Built on the first call and then shared, so the returned reference stays good for the rest of
// the run.
const std::vector<FamilyCase>& families() {
    static const std::vector<FamilyCase> cases = {
        {"presence", "newStatus", 5,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) { r.relay<PresenceChanged>(p); },
         [](ListeningWindow& w) {
             // Holding the window by reference is sound because the listener that keeps this
             // handler is the window's own member.
             w.events.on<PresenceChanged>([&w](const PresenceChanged& e) { w.hear(e.current); });
         }},
        {"connection", "newStatus", 3,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) {
             r.relay<ConnectionStateChanged>(p);
         },
         [](ListeningWindow& w) {
             // Reads the same key as the presence row. Only the type given to the relay decides
             // which typed event the number ends up in.
             w.events.on<ConnectionStateChanged>(
                 [&w](const ConnectionStateChanged& e) { w.hear(e.current); });
         }},
        {"person", "personId", 12345,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) { r.relay<PersonChanged>(p); },
         [](ListeningWindow& w) {
             w.events.on<PersonChanged>([&w](const PersonChanged& e) { w.hear(e.personId); });
         }},
        {"team", "teamId", 321,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) {
             r.relay<TeamMembersLoaded>(p);
         },
         [](ListeningWindow& w) {
             w.events.on<TeamMembersLoaded>(
                 [&w](const TeamMembersLoaded& e) { w.hear(e.teamId); });
         }},
        {"group", "groupId", 23456,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) { r.relay<GroupChanged>(p); },
         [](ListeningWindow& w) {
             w.events.on<GroupChanged>([&w](const GroupChanged& e) { w.hear(e.groupId); });
         }},
        {"group members", "groupId", 23457,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) {
             r.relay<GroupMembersChanged>(p);
         },
         [](ListeningWindow& w) {
             // Shares the key groupId with the row above but has its own number, so a mix-up of
             // the two would show as 23456 in place of 23457.
             w.events.on<GroupMembersChanged>(
                 [&w](const GroupMembersChanged& e) { w.hear(e.groupId); });
         }},
        {"topic", "topicId", 31234,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) { r.relay<TopicChanged>(p); },
         [](ListeningWindow& w) {
             w.events.on<TopicChanged>([&w](const TopicChanged& e) { w.hear(e.topicId); });
         }},
        {"service account", "pubId", 30001,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) {
             r.relay<PublicAccountsLoaded>(p);
         },
         [](ListeningWindow& w) {
             w.events.on<PublicAccountsLoaded>(
                 [&w](const PublicAccountsLoaded& e) { w.hear(e.pubId); });
         }},
        {"service account change", "personId", 30002,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) {
             r.relay<PublicAccountChanged>(p);
         },
         [](ListeningWindow& w) {
             // This event carries its id under personId, while the row above uses pubId; the key
             // in each row must be the one its event is read from.
             w.events.on<PublicAccountChanged>(
                 [&w](const PublicAccountChanged& e) { w.hear(e.personId); });
         }},
        {"app", "agentId", 101,
         [](CoreEventRelay& r, const std::shared_ptr<EventPort>& p) { r.relay<AppChanged>(p); },
         [](ListeningWindow& w) {
             w.events.on<AppChanged>([&w](const AppChanged& e) { w.hear(e.agentId); });
         }},
    };
    return cases;
}

// The number as the core may have stored it.
struct Width {
    const char* name;
    // A std::any gives its value back only as the exact type stored: an int32_t asked for as
    // int64_t is refused, not converted. Each entry therefore stores a different type for the
    // reader to cope with.
    std::function<std::any(int64_t)> make;
};

// Every number in the families table must fit the narrowest type here. The largest is 31234, below
// the int16_t limit of 32767, so no cast changes a value and the same number can be expected from
// each width.
const std::vector<Width>& widths() {
    static const std::vector<Width> all = {
        {"int16_t", [](int64_t n) { return std::any(static_cast<int16_t>(n)); }},
        {"int32_t", [](int64_t n) { return std::any(static_cast<int32_t>(n)); }},
        {"uint32_t", [](int64_t n) { return std::any(static_cast<uint32_t>(n)); }},
        {"int64_t", [](int64_t n) { return std::any(n); }},
        {"uint64_t", [](int64_t n) { return std::any(static_cast<uint64_t>(n)); }},
        {"double", [](int64_t n) { return std::any(static_cast<double>(n)); }},
        {"text", [](int64_t n) { return std::any(std::to_string(n)); }},
    };
    return all;
}

// Each family's event reaches a window, on the GUI thread, whatever integer type the core
// stored its number as (a status or an app's number as text is no number; an id as text is).
TEST(CoreEventsTest, EachFamilysNumberReachesTheWindowWhateverItsIntegerType) {
    // Ten families times seven widths make 70 combinations; the text form is skipped for presence,
    // connection and app, which leaves 67. The trace names the pair, since the assertions are the
    // same for all.
    for (const auto& family : families()) {
        for (const auto& width : widths()) {
            SCOPED_TRACE(std::string(family.family) + " as " + width.name);
            // Only ids are read from their text.
            const bool noId = std::string(family.key) == "newStatus" ||
                              std::string(family.family) == "app";
            if (noId && std::string(width.name) == "text")
                continue;
            // Port, relay and window are new for each combination, so a value heard in an earlier
            // round cannot pass for this one.
            auto port = std::make_shared<EventPort>(EventObject());
            CoreEventRelay relay;
            family.relay(relay, port);
            ListeningWindow window;
            window.show();
            family.listen(window);
            const std::any number = width.make(family.number);
            // Plays the core's thread. The join ends the firing before the locals it refers to can
            // go, and a handler called directly from here would leave onGuiThread false.
            std::thread([&] {
                port->fireEvent(EventObject(), Dictionary{{family.key, number},
                                                          {"type", std::string("update")}});
            }).join();
            // Stops the test on a timeout, as the checks that follow need a value that was really
            // heard.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window.heard.has_value(); }, 5000));
            EXPECT_EQ(window.heard, std::optional<int64_t>(family.number));
            EXPECT_TRUE(window.onGuiThread);
        }
    }
}

// A window gone before the GUI thread took the event up hears nothing: neither an event
// published just before it closed nor one published after.
TEST(CoreEventsTest, AWindowThatClosedHearsNoEventFiredFromACoreThread) {
    auto port = std::make_shared<EventPort>(EventObject());
    CoreEventRelay relay;
    relay.relay<PersonChanged>(port);
    // Kept outside the window and shared with the handler: the count has to be readable after the
    // window is deleted, and a handler called too late would still add to it without touching the
    // window.
    auto heard = std::make_shared<int>(0);
    auto* window = new ListeningWindow;
    window->events.on<PersonChanged>([heard](const PersonChanged&) { ++*heard; });
    // Joined before it returns, so each event has certainly been fired when the next step begins.
    auto fire = [&] {
        std::thread([&] {
            port->fireEvent(EventObject(), Dictionary{{"personId", int64_t{7}}});
        }).join();
    };
    fire();
    // No event loop has run since the first firing, so that event is still waiting for the GUI
    // thread when the window goes. The second firing covers the other case, an event that starts
    // with the window already gone.
    delete window;
    fire();
    // A window that stays hears the next one, after both of the closed window's would have run.
    ListeningWindow witness;
    witness.events.on<PersonChanged>(
        [&witness](const PersonChanged& e) { witness.hear(e.personId); });
    fire();
    // Turns the event loop until the witness has heard, which gives the waiting events their
    // chance to run. Checking the count without this would prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return witness.heard.has_value(); }, 5000));
    EXPECT_EQ(*heard, 0);
}

// An observer of every event the observers' interface names, counting what it heard.
struct CountingObserver : ISessionObserver {
    // One counter serves all fourteen handlers, so its total says nothing about which was called;
    // callers compare it before and after a single event.
    int heard = 0;
    void onSignedIn(const SignedIn&) override { ++heard; }
    void onSignedOut(const SignedOut&) override { ++heard; }
    void onKickedOff(const KickedOff&) override { ++heard; }
    void onPresenceChanged(const PresenceChanged&) override { ++heard; }
    void onConnectionStateChanged(const ConnectionStateChanged&) override { ++heard; }
    void onRecentChatsReceived(const RecentChatsReceived&) override { ++heard; }
    void onStaffInfoRefreshed(const StaffInfoRefreshed&) override { ++heard; }
    void onCorpGroupInfoRefreshed(const CorpGroupInfoRefreshed&) override { ++heard; }
    void onHomePageUpdated(const HomePageUpdated&) override { ++heard; }
    void onSavedAccountFailed(const SavedAccountFailed&) override { ++heard; }
    void onStoreWritesRefused(const StoreWritesRefused&) override { ++heard; }
    void onStoreWritesBack(const StoreWritesBack&) override { ++heard; }
    void onLocalHistoryDamaged(const LocalHistoryDamaged&) override { ++heard; }
    void onLocalHistoryUnprotected(const LocalHistoryUnprotected&) override { ++heard; }
};

// Publishes one default-made event and checks that both sides heard it exactly once. Nothing is
// waited for, so delivery must be complete when publish returns.
template <class Event>
void expectObserverAndListenerHear(SessionEventHub& hub, const CountingObserver& observer) {
    SCOPED_TRACE(typeid(Event).name());
    int listened = 0;
    const auto token = hub.listen<Event>([&listened](const Event&) { ++listened; });
    // The observer is shared by all the calls and its count keeps growing, while listened starts
    // at 0 each time. The last of the fourteen calls therefore starts from 13 and expects 14.
    const int observed = observer.heard;
    hub.publish(Event{});
    EXPECT_EQ(observer.heard, observed + 1);
    EXPECT_EQ(listened, 1);
}

// Each event an observer hears reaches the hub's listeners too: a window listening for it
// (through SessionListener) hears what the shell's observer hears.
TEST(CoreEventsTest, EveryObservedEventReachesItsListenersToo) {
    // A hub of its own rather than the shared one, so listeners left elsewhere in the process take
    // no part.
    SessionEventHub hub;
    auto observer = std::make_shared<CountingObserver>();
    hub.addObserver(observer);
    // The list is kept by hand: an event added to the observers' interface is covered only once it
    // has a handler in CountingObserver and a line here.
    expectObserverAndListenerHear<SignedIn>(hub, *observer);
    expectObserverAndListenerHear<SignedOut>(hub, *observer);
    expectObserverAndListenerHear<KickedOff>(hub, *observer);
    expectObserverAndListenerHear<PresenceChanged>(hub, *observer);
    expectObserverAndListenerHear<ConnectionStateChanged>(hub, *observer);
    expectObserverAndListenerHear<RecentChatsReceived>(hub, *observer);
    expectObserverAndListenerHear<StaffInfoRefreshed>(hub, *observer);
    expectObserverAndListenerHear<CorpGroupInfoRefreshed>(hub, *observer);
    expectObserverAndListenerHear<HomePageUpdated>(hub, *observer);
    expectObserverAndListenerHear<SavedAccountFailed>(hub, *observer);
    expectObserverAndListenerHear<StoreWritesRefused>(hub, *observer);
    expectObserverAndListenerHear<StoreWritesBack>(hub, *observer);
    expectObserverAndListenerHear<LocalHistoryDamaged>(hub, *observer);
    expectObserverAndListenerHear<LocalHistoryUnprotected>(hub, *observer);
}

}  // namespace
}  // namespace quenda::app
