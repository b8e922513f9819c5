/*
 * Tests objects whose fields are declared in property tables, together with their observers. Each
 * model class chains its table to that of its base, and the table drives dictionaries, setting by
 * key and copying between objects. Two kinds of observer are covered: weakly held listeners called
 * by operation name, and callbacks bound to one property, which BlockKVOInspector registers for as
 * long as it lives. Changes through a setter, by key or from a dictionary reach the property
 * callbacks, while copying variables does not.
 */
#include <gtest/gtest.h>

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/observe/BlockKVOInspector.h"
#include "runtime/observe/ObservableObject.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {
namespace {

// A small model hierarchy declared the way the entity classes declare theirs.
class TestCharacter : public ObservableObject {
  public:
    // Built once, on first use. The pointer to the base table links the two levels, so lookups by
    // name can continue in the base class.
    static const PropertyTable& classPropertyTable() {
        static const PropertyTable table = PropertyTable(&ObservableObject::classPropertyTable())
                                               .property("uid", &TestCharacter::uid_)
                                               .variable("cacheKey", &TestCharacter::cacheKey_);
        return table;
    }
    // Virtual, so code holding only a base reference still gets the table of the object's real
    // class.
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }

    int64_t uid_ = 0;
    std::optional<std::string> cacheKey_;
};

// Covers the field kinds a table must handle: optional text, number, bool, enum, shared object, a
// computed value and a plain variable.
class TestUser : public TestCharacter {
  public:
    enum class Gender : int32_t { Unknown = 0, Female = 2 };

    static const PropertyTable& classPropertyTable() {
        // A property appears in dictionaries, while a variable can only be set by name and copied.
        // displayName has a getter and no member behind it, which makes it read-only.
        static const PropertyTable table =
            PropertyTable(&TestCharacter::classPropertyTable())
                .property("name", &TestUser::name_)
                .property("statusType", &TestUser::statusType_)
                .property("online", &TestUser::online_)
                .property("gender", &TestUser::gender_)
                .property("portraitImage", &TestUser::portraitImage_)
                .property<TestUser>(
                    "displayName",
                    [](const TestUser& u) {
                        // Without a name the text falls back to the id, for example #42 for uid
                        // 42, so it is present even when name is null.
                        return std::any(u.name_.value_or("#" + std::to_string(u.uid_)));
                    })
                .variable("loginCount", &TestUser::loginCount_);
        return table;
    }
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }

    // Goes through setPropertyValue so that property observers hear of the change; assigning
    // statusType_ directly tells nobody.
    void setStatusType(int32_t status) { setPropertyValue("statusType", statusType_, status); }

    std::optional<std::string> name_;
    int32_t statusType_ = 0;
    bool online_ = false;
    Gender gender_ = Gender::Unknown;
    std::shared_ptr<std::vector<uint8_t>> portraitImage_;
    uint32_t loginCount_ = 0;
};

// Inherits TestCharacter's propertyTable(), so by its table it cannot be told from its base.
class TestGroup : public TestCharacter {};  // no table of its own

// A missing key or a value of another type records a failure and gives a default value, so the
// test carries on instead of reading through a null pointer.
template <typename T>
T valueAs(const Dictionary& dictionary, const std::string& key) {
    const T* value = dictionaryValue<T>(dictionary, key);
    EXPECT_NE(value, nullptr) << key;
    return value ? *value : T{};
}

// --- observer list ---------------------------------------------------------------------------

class RecordingObserver : public IObjectObserver {
  public:
    // Returns false for an operation it does not know, before the casts: the arguments may then
    // have other types, and any_cast would throw. The arguments "x" and 1 are recorded as x/1.
    bool performOperation(std::string_view operation, const std::any& first,
                          const std::any& second) override {
        if (operation != "userChanged") {
            return false;
        }
        calls.push_back(std::any_cast<std::string>(first) + "/" +
                        std::to_string(std::any_cast<int>(second)));
        // Runs after the call is recorded, so the record is complete even if the callback changes
        // the observer list.
        if (onCall) {
            onCall();
        }
        return true;
    }
    std::vector<std::string> calls;
    std::function<void()> onCall;
};

TEST(ObservableObject, ObserversAreHeldWeaklyAddedOnceAndCalledByName) {
    TestUser user;
    auto a = std::make_shared<RecordingObserver>();
    auto b = std::make_shared<RecordingObserver>();
    user.addObserver(a);
    user.addObserver(a);
    user.addObserver(nullptr);
    user.addObserver(b);
    // Four additions give two entries: the repeated one and the null one are ignored.
    EXPECT_EQ(user.countOfObservers(), 2u);
    user.removeObserver(std::make_shared<RecordingObserver>());  // never added: nothing
    EXPECT_EQ(user.countOfObservers(), 2u);

    user.notifyObserversSelector("userChanged", std::string("x"), 1);
    user.notifyObserversSelector("somethingElse", std::string("y"), 2);  // nobody implements it
    EXPECT_EQ(a->calls, std::vector<std::string>{"x/1"});
    EXPECT_EQ(b->calls, std::vector<std::string>{"x/1"});

    // A released observer keeps its place, is counted and skipped.
    a.reset();
    EXPECT_EQ(user.countOfObservers(), 2u);
    EXPECT_EQ(user.observerAtIndex(0), nullptr);
    EXPECT_EQ(user.observerAtIndex(1), b);
    // An index past the end answers null, just like a released observer, so null alone does not
    // tell the two apart.
    EXPECT_EQ(user.observerAtIndex(2), nullptr);
    user.notifyObserversSelector("userChanged", std::string("z"), 3);
    EXPECT_EQ(b->calls, (std::vector<std::string>{"x/1", "z/3"}));

    user.removeObserver(b);
    // The remaining entry is the place of the released observer; removing b does not tidy it away.
    EXPECT_EQ(user.countOfObservers(), 1u);
    EXPECT_EQ(user.observers().size(), 1u);
}

TEST(ObservableObject, AnObserverMayChangeTheListWhileBeingCalled) {
    TestUser user;
    auto first = std::make_shared<RecordingObserver>();
    auto added = std::make_shared<RecordingObserver>();
    // Captures by reference: a copied shared_ptr would make the observer own itself and never be
    // freed.
    first->onCall = [&] {
        user.removeObserver(first);
        user.addObserver(added);
    };
    user.addObserver(first);
    user.notifyObserversSelector("userChanged", std::string("n"), 1);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(user.countOfObservers(), 1u);
    // Removal closes the gap, so the newcomer moves up to index 0.
    EXPECT_EQ(user.observerAtIndex(0), added);
}

// No observer is called under the object's lock: a callback that waits for another thread
// which changes the list (a hop to a queue and back) finishes instead of deadlocking.
TEST(ObservableObject, AnObserverMayWaitForAnotherThreadThatChangesTheList) {
    TestUser user;
    auto first = std::make_shared<RecordingObserver>();
    auto second = std::make_shared<RecordingObserver>();
    auto added = std::make_shared<RecordingObserver>();
    first->onCall = [&] {
        // The join makes the callback wait for the other thread, so a lock held during
        // notification would block both for good.
        std::thread([&] {
            user.removeObserver(first);
            user.addObserver(added);
            // Two entries before, one removed and one added.
            EXPECT_EQ(user.countOfObservers(), 2u);
        }).join();
    };
    user.addObserver(first);
    user.addObserver(second);
    user.notifyObserversSelector("userChanged", std::string("n"), 1);
    // The observers alive when the call started are the ones called.
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(second->calls.size(), 1u);
    EXPECT_TRUE(added->calls.empty());
    // The second call sees the changed list: the removed observer stays at one call and the added
    // one gets its first.
    user.notifyObserversSelector("userChanged", std::string("m"), 2);
    EXPECT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(added->calls, std::vector<std::string>{"m/2"});
}

// --- property dictionaries -------------------------------------------------------------------

TEST(ObservableObject, DictionaryHoldsOwnNonNullPropertiesWithoutPortrait) {
    TestUser user;
    user.uid_ = 42;  // declared by the base class: not in the dictionary
    user.statusType_ = 3;
    user.gender_ = TestUser::Gender::Female;
    user.portraitImage_ = std::make_shared<std::vector<uint8_t>>(3, 0xff);
    user.loginCount_ = 9;  // a variable, not a property

    Dictionary dictionary = user.dictionaryRepresentation();
    EXPECT_EQ(dictionary.count("uid"), 0u);
    EXPECT_EQ(dictionary.count("portraitImage"), 0u);
    EXPECT_EQ(dictionary.count("name"), 0u);  // null
    EXPECT_EQ(dictionary.count("loginCount"), 0u);
    // The field has 32 bits but is stored as int64_t, so readers need only one integer type. The
    // enum below is stored as its number in the same way.
    EXPECT_EQ(valueAs<int64_t>(dictionary, "statusType"), 3);  // scalars as numbers
    EXPECT_EQ(valueAs<int64_t>(dictionary, "gender"), 2);
    EXPECT_EQ(valueAs<bool>(dictionary, "online"), false);
    EXPECT_EQ(valueAs<std::string>(dictionary, "displayName"), "#42");

    // Lists the names this class declares, in order of declaration. Null and portrait properties
    // are included here, unlike in the dictionary.
    EXPECT_EQ(user.allKeys(), (std::vector<std::string>{"name", "statusType", "online", "gender",
                                                        "portraitImage", "displayName"}));
    EXPECT_EQ(ObservableObject::getAllKeys(TestCharacter::classPropertyTable()),
              std::vector<std::string>{"uid"});

    // Asking by key reaches base properties too. The null name and the unknown key drop out
    // without an error, while online stays although it is false, leaving two entries.
    Dictionary picked = user.dictionaryRepresentationForKeys({"uid", "name", "nothing", "online"});
    EXPECT_EQ(picked.size(), 2u);
    EXPECT_EQ(valueAs<int64_t>(picked, "uid"), 42);
}

TEST(ObservableObject, DictionaryRoundTripIgnoresUnknownKeysAndMisfits) {
    TestUser source;
    source.name_ = "Ann";
    source.statusType_ = 7;
    source.online_ = true;
    TestUser copy;
    // The dictionary also holds the read-only displayName; setting has to skip it for the round
    // trip to work.
    copy.setDictionaryRepresentation(source.dictionaryRepresentation());
    EXPECT_EQ(copy.name_, "Ann");
    EXPECT_EQ(copy.statusType_, 7);
    EXPECT_TRUE(copy.online_);

    // Stored records from elsewhere: other number types convert; unknown keys, read-only
    // properties and values of the wrong type are skipped, the rest still applies.
    TestUser target;
    // Each entry stands alone, so a misfit does not stop the ones around it. The double 2.0
    // becomes the enum value 2, and the int64_t 1 becomes true.
    target.setDictionaryRepresentation({
        {"uid", int32_t{77}},
        {"statusType", uint64_t{5}},
        {"online", int64_t{1}},
        {"gender", 2.0},
        {"loginCount", int64_t{4}},             // a variable: settable by name
        {"cacheKey", std::string("k")},         // a variable of the base class
        {"unknownFieldFromNewerVersion", 1},    // no such property
        {"displayName", std::string("ro")},     // read-only
        {"name", 12},                           // a number where a text belongs
        {"portraitImage", std::string("png")},  // a text where an object belongs
    });
    EXPECT_EQ(target.uid_, 77);
    EXPECT_EQ(target.statusType_, 5);
    EXPECT_TRUE(target.online_);
    EXPECT_EQ(target.gender_, TestUser::Gender::Female);
    EXPECT_EQ(target.loginCount_, 4u);
    EXPECT_EQ(target.cacheKey_, "k");
    EXPECT_FALSE(target.name_.has_value());
    EXPECT_EQ(target.portraitImage_, nullptr);

    // A value out of range is refused as a whole rather than cut down: the call answers false and
    // the 5 set above remains.
    EXPECT_FALSE(target.setValueForKey("statusType", 1e20));  // does not fit 32 bits
    EXPECT_EQ(target.statusType_, 5);
    EXPECT_TRUE(target.setValueForKey("name", std::any()));  // null resets an optional
    EXPECT_FALSE(target.name_.has_value());
}

TEST(ObservableObject, CopyVarListCopiesNonNullVariablesOfTheClassAndItsBases) {
    TestUser source;
    source.uid_ = 5;
    source.cacheKey_ = "c";
    source.statusType_ = 2;
    source.loginCount_ = 3;
    TestUser target;
    target.name_ = "kept";  // null in the source: not copied
    int notifications = 0;
    // Registered only to show that the copy makes no notification, although statusType does change
    // from 0 to 2.
    target.addPropertyObserver("statusType",
                               [&](ObservableObject&, const Dictionary&) { ++notifications; });
    // Answers the target itself, so calls can be chained.
    EXPECT_EQ(&target.copyVarListFromOther(source), &target);
    EXPECT_EQ(target.uid_, 5);
    EXPECT_EQ(target.cacheKey_, "c");
    EXPECT_EQ(target.statusType_, 2);
    EXPECT_EQ(target.loginCount_, 3u);
    EXPECT_EQ(target.name_, "kept");
    EXPECT_EQ(notifications, 0);  // a variable copy is not a setter call

    // From a base-class object into a subclass object: the base's variables.
    TestCharacter base;
    base.uid_ = 8;
    // Only what the base declares can be taken over, so uid becomes 8 while statusType keeps its
    // 2.
    target.copyVarListFromOther(base);
    EXPECT_EQ(target.uid_, 8);
    EXPECT_EQ(target.statusType_, 2);

    // Into an object of an unrelated class: nothing (a warning in the log).
    TestCharacter plain;
    // A subclass object is not a valid source for its base, so even the uid both share stays 0.
    plain.copyVarListFromOther(source);
    EXPECT_EQ(plain.uid_, 0);
    TestGroup group;  // shares the base's table
    // Works because both objects answer the same table.
    group.copyVarListFromOther(base);
    EXPECT_EQ(group.uid_, 8);
}

// --- property observation ----------------------------------------------------------------------

TEST(BlockKVOInspector, ReportsEachChangeWithOldAndNewValues) {
    auto user = std::make_shared<TestUser>();
    std::vector<std::pair<int64_t, int64_t>> changes;  // (old, new)
    ObservableObject* seen = nullptr;
    {
        // Lives in its own block so that its destructor ends the observation before the last
        // setter call.
        BlockKVOInspector inspector(
            user, "statusType", [&](ObservableObject& object, const Dictionary& change) {
                seen = &object;
                EXPECT_EQ(valueAs<int64_t>(change, kKeyValueChangeKindKey), kKeyValueChangeSetting);
                changes.emplace_back(valueAs<int64_t>(change, kKeyValueChangeOldKey),
                                     valueAs<int64_t>(change, kKeyValueChangeNewKey));
            });
        EXPECT_TRUE(changes.empty());  // no initial call
        user->setStatusType(1);
        user->setValueForKey("statusType", 2);
        user->setDictionaryRepresentation({{"statusType", 3}});
        user->setValueForKey("online", true);  // another property: not reported
        // Three ways of setting, one report each, with every old value equal to the previous new
        // one.
        EXPECT_EQ(changes, (std::vector<std::pair<int64_t, int64_t>>{{0, 1}, {1, 2}, {2, 3}}));
        EXPECT_EQ(seen, user.get());
    }
    user->setStatusType(4);  // the inspector is gone
    EXPECT_EQ(changes.size(), 3u);
    EXPECT_FALSE(user->hasPropertyObservers("statusType"));
}

TEST(BlockKVOInspector, NullValuesAndChangesOnAnotherThread) {
    auto user = std::make_shared<TestUser>();
    std::vector<bool> hadNew;
    std::thread::id changer;
    // Runs on the thread that makes the change, not the one that registered it. The new-value key
    // must be present even for null, where it holds an empty value, since at() throws on a missing
    // key.
    BlockKVOInspector inspector(user, "name", [&](ObservableObject&, const Dictionary& change) {
        changer = std::this_thread::get_id();
        hadNew.push_back(change.at(kKeyValueChangeNewKey).has_value());
    });
    std::thread other([&] { user->setValueForKey("name", std::string("Bo")); });
    // Taken before the join, after which the thread object no longer has an id.
    const auto otherId = other.get_id();
    other.join();
    EXPECT_EQ(changer, otherId);
    user->setValueForKey("name", std::any());
    EXPECT_EQ(hadNew, (std::vector<bool>{true, false}));
}

// The inspector does not keep its target alive, so it has to cope with the target going first and
// with having none at all.
TEST(BlockKVOInspector, TargetReleasedFirst) {
    auto user = std::make_shared<TestUser>();
    auto inspector = std::make_unique<BlockKVOInspector>(
        user, "statusType", [](ObservableObject&, const Dictionary&) {});
    EXPECT_TRUE(user->hasPropertyObservers("statusType"));
    user.reset();
    EXPECT_EQ(inspector->target(), nullptr);
    inspector.reset();  // unregisters nothing, and does not crash
    BlockKVOInspector withoutTarget(nullptr, "x", nullptr);
}

TEST(ObservableObject, CopiesStartWithoutObservers) {
    TestUser user;
    auto observer = std::make_shared<RecordingObserver>();
    user.addObserver(observer);
    user.addPropertyObserver("statusType", [](ObservableObject&, const Dictionary&) {});
    user.statusType_ = 6;
    // The copy takes the field values but neither kind of observer, since those were registered on
    // one particular object.
    TestUser copy = user;
    EXPECT_EQ(copy.statusType_, 6);
    EXPECT_EQ(copy.countOfObservers(), 0u);
    EXPECT_FALSE(copy.hasPropertyObservers("statusType"));
}

}  // namespace
}  // namespace quenda
