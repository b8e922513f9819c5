/*
 * Checks how a port delivers events to its listeners and how long bindings, owners and targets
 * live. The listeners append to a local log or counter, so the order and number of calls can be
 * compared as plain values. Most tests fire, change the bindings by disposing a host, removing a
 * listener or binding a new one, and fire again to see the difference. The tests hold the owner
 * themselves while firing, because the port does not keep it alive. The last two tests cover
 * notification-based events and a pair of holders, one that keeps its object and one that does
 * not.
 */
#include <gtest/gtest.h>

#include <any>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/base/AssignObject.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/EventPort.h"
#include "runtime/base/LifeCycleExtender.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/events/Selector_IEventListener.h"

namespace quenda {
namespace {

struct Owner {
    virtual ~Owner() = default;
};
// Comes first among the bases of DerivedOwner, so it takes the front of the object and moves the
// Owner part to a later address.
struct Base2 {
    virtual ~Base2() = default;
    int padding = 0;
};
// An owner seen through a second base class sits at another address than the object itself.
struct DerivedOwner : Base2, Owner {};

// The log is captured by reference and must outlive every firing of the listener, while the name
// is copied. Each call pushes one entry, so a listener that is bound twice shows up twice.
std::shared_ptr<Block_IEventListener> recorder(std::vector<std::string>& log, std::string name) {
    return Block_IEventListener::create(
        [&log, name](const EventObject&, const std::any&) { log.push_back(name); });
}

TEST(EventPort, HostDisposalUnbindsOnlyItsListeners) {
    auto owner = std::make_shared<Owner>();
    auto port = EventPort::create(owner);
    std::vector<std::string> log;
    auto host = std::make_unique<ResourceHost>();
    auto hostB = std::make_unique<ResourceHost>();
    port->bindEventListener(recorder(log, "bound"), host.get());
    port->bindEventListener(recorder(log, "boundB"), hostB.get());
    // Has no host, so neither disposal below touches it and it stays in the log to the end.
    port->addEventListener(recorder(log, "plain"));

    EventPort::fireEvent(port, owner, std::any());
    EXPECT_EQ(log, (std::vector<std::string>{"bound", "boundB", "plain"}));

    log.clear();
    host->disposeResources();
    host->disposeResources();  // a second disposal changes nothing
    EventPort::fireEvent(port, owner, std::any());
    EXPECT_EQ(log, (std::vector<std::string>{"boundB", "plain"}));

    log.clear();
    hostB.reset();  // destroying a host disposes of its resources
    EventPort::fireEvent(port, owner, std::any());
    EXPECT_EQ(log, (std::vector<std::string>{"plain"}));

    // A binding whose port went first ends without effect.
    auto port2 = EventPort::create(owner);
    port2->bindEventListener(recorder(log, "x"), host.get());
    port2.reset();
    // Nothing is expected afterwards: the step passes if the call returns normally although port2
    // is already gone.
    host->disposeResources();
}

TEST(EventPort, OnlyTheOwnerFiresAndListenersGetOwnerAndData) {
    auto owner = std::make_shared<DerivedOwner>();
    auto port = EventPort::create(owner);
    // Holds a strong reference to the owner once an event has arrived, so it must be reset below
    // before weakOwner can expire.
    EventObject seenEvent;
    int seenData = 0;
    int calls = 0;
    port->addEventListener(
        Block_IEventListener::create([&](const EventObject& event, const std::any& data) {
            ++calls;
            seenEvent = event;
            seenData = std::any_cast<int>(data);
        }));

    EventPort::fireEvent(port, std::make_shared<Owner>(), std::any(1));  // not the owner
    EventPort::fireEvent(nullptr, owner, std::any(1));                   // no port
    EXPECT_EQ(calls, 0);

    // The same owner through another base class is still the owner.
    std::shared_ptr<Owner> asOwner = owner;
    EventPort::fireEvent(port, asOwner, std::any(7));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seenData, 7);
    // The cast gives back the original pointer only if the event carries the address the port was
    // created with, not the shifted Owner address passed to fireEvent.
    EXPECT_EQ(std::static_pointer_cast<DerivedOwner>(seenEvent), owner);
    EXPECT_EQ(port->owner(), seenEvent);

    std::weak_ptr<DerivedOwner> weakOwner = owner;
    seenEvent.reset();
    asOwner.reset();
    owner.reset();
    EXPECT_TRUE(weakOwner.expired());  // the port does not keep its owner
    EXPECT_EQ(port->owner(), nullptr);
}

TEST(EventPort, DuplicatesAndRemovalDuringFiring) {
    auto owner = std::make_shared<Owner>();
    auto port = EventPort::create(owner);
    std::vector<std::string> log;
    auto twice = recorder(log, "twice");
    port->addEventListener(twice);
    port->addEventListener(twice);
    EXPECT_EQ(port->addEventListener(nullptr), nullptr);
    // Created empty because the block needs a weak pointer to the listener itself, which exists
    // only after creation.
    auto self = Block_IEventListener::create();
    // Weak captures avoid two ownership cycles: the listener holding itself through its block, and
    // the port and its listener holding each other.
    self->setBlock([&log, weakPort = std::weak_ptr(port), weakSelf = std::weak_ptr(self)](
                       const EventObject&, const std::any&) {
        log.push_back("self");
        weakPort.lock()->removeEventListener(weakSelf.lock());
    });
    port->addEventListener(self);
    port->addEventListener(recorder(log, "after"));

    EventPort::fireEvent(port, owner, std::any());
    // "after" is still called in this firing, so a listener that removes itself does not make the
    // port skip the next one.
    EXPECT_EQ(log, (std::vector<std::string>{"twice", "twice", "self", "after"}));

    log.clear();
    port->removeEventListener(twice);  // removes both entries
    EventPort::fireEvent(port, owner, std::any());
    EXPECT_EQ(log, (std::vector<std::string>{"after"}));

    log.clear();
    port->removeAllListener();
    EventPort::fireEvent(port, owner, std::any());
    EXPECT_TRUE(log.empty());
}

TEST(EventPort, ListenerMayBindAndFireFromInsideItsCallback) {
    auto owner = std::make_shared<Owner>();
    auto port = EventPort::create(owner);
    auto other = EventPort::create(owner);
    ResourceHost host;
    std::vector<std::string> log;
    other->addEventListener(recorder(log, "other"));
    // Limits the inner binding to the first call. Without it each firing would add one more "late"
    // listener.
    bool bound = false;
    port->bindEventListener(Block_IEventListener::create([&](const EventObject&, const std::any&) {
                                log.push_back("first");
                                if (!bound) {
                                    bound = true;
                                    port->bindEventListener(recorder(log, "late"), &host);
                                }
                                // The nested firing finishes before the outer one goes on, which
                                // is why "other" comes before "late" in the second log.
                                EventPort::fireEvent(other, owner, std::any());
                            }),
                            &host);

    EventPort::fireEvent(port, owner, std::any());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "other"}));  // "late" from the next firing
    log.clear();
    EventPort::fireEvent(port, owner, std::any());
    EXPECT_EQ(log, (std::vector<std::string>{"first", "other", "late"}));
}

TEST(EventPort, ConcurrentFiringBindingAndDisposal) {
    auto owner = std::make_shared<Owner>();
    auto port = EventPort::create(owner);
    // Atomic because one thread's firing can call a listener that another thread has bound at that
    // moment.
    std::atomic<int> heard{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Lives for one turn of the loop, so its binding ends before the next turn starts.
                ResourceHost host;
                port->bindEventListener(Block_IEventListener::create(
                                            [&](const EventObject&, const std::any&) { ++heard; }),
                                        &host);
                EventPort::fireEvent(port, owner, std::any());
            }  // each host takes its listener off when it goes
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // Each turn hears at least its own listener, which gives 4 * 200 = 800. Overlapping threads
    // can only add to that, so the exact count is not fixed.
    EXPECT_GE(heard.load(), 800);
    EXPECT_TRUE(port->listeners().empty());
}

struct Target {
    std::vector<int> got;
    void onThingEventHandler(const EventObject&, const std::any& data) {
        got.push_back(std::any_cast<int>(data));
    }
};

TEST(EventPort, SelectorListenerDoesNothingOnceTargetIsGone) {
    auto owner = std::make_shared<Owner>();
    auto port = EventPort::create(owner);
    auto target = std::make_shared<Target>();
    auto listener = Selector_IEventListener::create(&Target::onThingEventHandler, target);
    port->addEventListener(listener);
    // The template argument is spelled out because a null pointer carries no class to deduce.
    auto noMethod = Selector_IEventListener::create<Target>(nullptr, target);
    port->addEventListener(noMethod);
    EventPort::fireEvent(port, owner, std::any(3));
    // A single 3 shows that the listener without a method added no call of its own.
    EXPECT_EQ(target->got, std::vector<int>{3});

    std::weak_ptr<Target> weak = target;
    target.reset();
    EXPECT_TRUE(weak.expired());  // the listener does not keep its target
    EventPort::fireEvent(port, owner, std::any(4));
    EXPECT_EQ(port->listeners().size(), 2u);  // still bound, silent
}

TEST(NotificationEvent, ObserversHearOnlyTheirEventObject) {
    auto owner = std::make_shared<Owner>();
    auto a = NotificationEvent::create(owner);
    auto b = NotificationEvent::create(owner);
    // Only the address matters, as the key of the registration. The same key is used on both
    // events, so removing it from one must leave the other in place.
    int observer = 0;
    std::vector<std::string> heard;
    a->addEventObserver(&observer, [&](const NotificationCenter::Notification& n) {
        // The entry records the size of the user info: 0 for a plain firing, 1 for the dictionary
        // with the one key "k".
        heard.push_back("a:" + std::to_string(n.userInfo.size()));
    });
    b->addEventObserver(&observer,
                        [&](const NotificationCenter::Notification&) { heard.push_back("b"); });
    a->fireEvent();
    a->fireEventWithData(Dictionary{{"k", 1}});
    EXPECT_EQ(heard, (std::vector<std::string>{"a:0", "a:1"}));
    EXPECT_EQ(a->owner().get(), owner.get());

    a->removeEventObserver(&observer);
    a->fireEvent();
    b->fireEvent();
    EXPECT_EQ(heard, (std::vector<std::string>{"a:0", "a:1", "b"}));
    // The callback refers to the local vector heard, so the registration is ended before the test
    // returns.
    b->removeEventObserver(&observer);
}

TEST(Holders, LifeCycleExtenderKeepsAndAssignObjectDoesNot) {
    auto object = std::make_shared<int>(5);
    std::weak_ptr<int> weak = object;
    auto extender = LifeCycleExtender::lifeCycleExtenderWithObject(object);
    AssignObject assign(object);
    // From here on the extender alone keeps the object alive, so terminate() below is what
    // destroys it.
    object.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_EQ(assign.object(), extender->object());
    extender->terminate();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(assign.object(), nullptr);
}

}  // namespace
}  // namespace quenda
