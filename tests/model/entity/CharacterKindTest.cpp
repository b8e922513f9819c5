/*
 * Checks that a character is handed out as a person, group, topic or public account only when both
 * its class and its current type say so. A table pairs ways of making a character with the one
 * kind expected, and each row goes through the member accessors, the yes-or-no queries and the
 * free functions for shared, plain and const pointers. Two more tests cover null pointers and an
 * object whose type changes during its life.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "model/entity/ZuBMFriend.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMSystem.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/publicaccount/ZUBMEPServiceApp.h"

namespace quenda {
namespace {

// The expected answer of a row. None means that all four accessors must refuse the character.
enum class Kind { None, Person, Group, Topic, PublicAccount };

using Make = std::function<std::shared_ptr<ZuBMBaseCharacter>()>;

// Answers a factory, not an object, so the table holds only closures and each character is made
// when its row runs. Without a type argument the character keeps whatever type its own constructor
// gave it.
template <class T>
Make made(std::optional<ZuBMCharacterType> type = std::nullopt) {
    // The type is captured by value because the closure outlives this call.
    return [type]() -> std::shared_ptr<ZuBMBaseCharacter> {
        auto character = std::make_shared<T>();
        // Set after construction, so it replaces the constructor's type.
        // made<ZuBMPerson>(ZuBMCharacterType::Group) thus gives an object of the person class
        // whose type says group.
        if (type)
            character->setType(*type);
        return character;
    };
}

// One row of the table: how to make the character and which kind it must count as.
struct KindCase {
    const char* name;
    Make make;
    Kind kind;
};

// Every character class there is, with the types it is made with and the types the store and the
// chat keys give bare characters; the kind is the one accessor that answers.
const KindCase kKindCases[] = {
    {"person", made<ZuBMPerson>(), Kind::Person},
    {"friend", made<ZuBMFriend>(), Kind::Person},
    {"signed-in user", made<ZuBMUser>(), Kind::Person},
    {"person read back as the user", made<ZuBMPerson>(ZuBMCharacterType::User), Kind::Person},
    {"group", made<ZuBMGroup>(), Kind::Group},
    {"topic", made<ZuBMTopic>(), Kind::Topic},
    {"public account", made<ZuBMPublicAccount>(), Kind::PublicAccount},
    {"system", made<ZuBMSystem>(), Kind::None},
    {"group notify box", made<ZuBMSystem>(ZuBMCharacterType::GroupNotifyBox), Kind::None},
    {"friend notify box", made<ZuBMSystem>(ZuBMCharacterType::FriendNotifyBox), Kind::None},
    {"enterprise app", made<ZUBMEPServiceApp>(), Kind::None},
    // A chat key's bare character carries a kind's type but is not of its class.
    {"bare, no type", made<ZuBMBaseCharacter>(), Kind::None},
    {"bare person", made<ZuBMBaseCharacter>(ZuBMCharacterType::Person), Kind::None},
    {"bare user", made<ZuBMBaseCharacter>(ZuBMCharacterType::User), Kind::None},
    {"bare group", made<ZuBMBaseCharacter>(ZuBMCharacterType::Group), Kind::None},
    {"bare topic", made<ZuBMBaseCharacter>(ZuBMCharacterType::Topic), Kind::None},
    {"bare public account", made<ZuBMBaseCharacter>(ZuBMCharacterType::PublicAccount),
     Kind::None},
    // An object whose type names another kind is not taken for its class's kind.
    {"person typed as a group", made<ZuBMPerson>(ZuBMCharacterType::Group), Kind::None},
    {"person typed as the system", made<ZuBMPerson>(ZuBMCharacterType::System), Kind::None},
    {"group typed as a topic", made<ZuBMGroup>(ZuBMCharacterType::Topic), Kind::None},
    {"topic typed as a group", made<ZuBMTopic>(ZuBMCharacterType::Group), Kind::None},
    {"public account typed as an app", made<ZuBMPublicAccount>(ZuBMCharacterType::EnterpriseApp),
     Kind::None},
};

// Every answer is compared with the row's kind, so each accessor is tested for yes and for no. The
// plain topic must give asTopic() and refuse the other three, while a person typed as a group must
// be refused by all four: its class rules out group and its type rules out person.
TEST(CharacterKind, EachAccessorAnswersForItsKindAloneAndHandsOutTheSameObject) {
    for (const KindCase& c : kKindCases) {
        // The same checks run for each row, so a failure needs the row's name to be traceable.
        SCOPED_TRACE(c.name);
        std::shared_ptr<ZuBMBaseCharacter> character = c.make();
        // Calling through a const reference picks the const accessors, which are checked
        // separately below.
        const ZuBMBaseCharacter& constant = *character;
        // The object's address as its base class, against which the typed pointers are compared.
        const ZuBMBaseCharacter* self = character.get();

        EXPECT_EQ(character->asPerson() != nullptr, c.kind == Kind::Person);
        EXPECT_EQ(character->asGroup() != nullptr, c.kind == Kind::Group);
        EXPECT_EQ(character->asTopic() != nullptr, c.kind == Kind::Topic);
        EXPECT_EQ(character->asPublicAccount() != nullptr, c.kind == Kind::PublicAccount);
        EXPECT_EQ(character->isPerson(), c.kind == Kind::Person);
        EXPECT_EQ(character->isGroup(), c.kind == Kind::Group);
        EXPECT_EQ(character->isTopic(), c.kind == Kind::Topic);
        EXPECT_EQ(character->isPublicAccount(), c.kind == Kind::PublicAccount);
        EXPECT_EQ(constant.asPerson() != nullptr, c.kind == Kind::Person);
        EXPECT_EQ(constant.asGroup() != nullptr, c.kind == Kind::Group);
        EXPECT_EQ(constant.asTopic() != nullptr, c.kind == Kind::Topic);
        EXPECT_EQ(constant.asPublicAccount() != nullptr, c.kind == Kind::PublicAccount);

        // The typed pointer is the object itself, and a shared one shares its ownership.
        const long owners = character.use_count();
        if (auto* person = character->asPerson()) {
            // The typed pointer is cast back to the base before comparing, so both addresses refer
            // to the same base part of the object.
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(person), self);
            // This is the free function that takes a shared pointer, not the member accessor of
            // the same name.
            auto shared = asPerson(character);
            ASSERT_TRUE(shared);
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(shared.get()), self);
            // While shared lives there must be exactly one more owner. A pointer with a count of
            // its own would leave this count at its old value, and would also delete the object a
            // second time.
            EXPECT_EQ(character.use_count(), owners + 1);
        } else {
            // When the member accessor refuses, the shared form has to come back empty as well.
            EXPECT_FALSE(asPerson(character));
        }
        if (auto* group = character->asGroup()) {
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(group), self);
            // The temporary shared pointer lasts until the end of the statement, and character
            // keeps the object alive in any case, so comparing the raw address is valid.
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(asGroup(character).get()), self);
        } else {
            EXPECT_FALSE(asGroup(character));
        }
        if (auto* topic = character->asTopic()) {
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(topic), self);
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(asTopic(character).get()), self);
        } else {
            EXPECT_FALSE(asTopic(character));
        }
        if (auto* account = character->asPublicAccount()) {
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(account), self);
            EXPECT_EQ(static_cast<const ZuBMBaseCharacter*>(asPublicAccount(character).get()),
                      self);
        } else {
            EXPECT_FALSE(asPublicAccount(character));
        }

        // The same answers through a plain pointer and a shared pointer to const.
        EXPECT_EQ(asPerson(self) != nullptr, c.kind == Kind::Person);
        // self points to const, so these calls go through the form for plain const pointers.
        EXPECT_EQ(asGroup(self) != nullptr, c.kind == Kind::Group);
        EXPECT_EQ(asTopic(self) != nullptr, c.kind == Kind::Topic);
        EXPECT_EQ(asPublicAccount(self) != nullptr, c.kind == Kind::PublicAccount);

        // This adds an owner and const, not a copy: the functions still look at the same object.
        std::shared_ptr<const ZuBMBaseCharacter> readOnly = character;
        EXPECT_EQ(asPerson(readOnly) != nullptr, c.kind == Kind::Person);
        EXPECT_EQ(asGroup(readOnly) != nullptr, c.kind == Kind::Group);
        EXPECT_EQ(asTopic(readOnly) != nullptr, c.kind == Kind::Topic);
        EXPECT_EQ(asPublicAccount(readOnly) != nullptr, c.kind == Kind::PublicAccount);
    }
}

// Null in any pointer form must give null back, so callers can pass on a lookup's empty result
// without testing it first.
TEST(CharacterKind, ANullCharacterIsNoKind) {
    std::shared_ptr<ZuBMBaseCharacter> none;
    EXPECT_FALSE(asPerson(none));
    EXPECT_FALSE(asGroup(none));
    EXPECT_FALSE(asTopic(none));
    EXPECT_FALSE(asPublicAccount(none));
    // Being declared as a pointer to a person is not enough: with no object behind it the answer
    // is still empty.
    std::shared_ptr<ZuBMPerson> nobody;
    EXPECT_FALSE(asPerson(nobody));
    // The variable's type selects the plain-pointer form of each function.
    const ZuBMBaseCharacter* nothing = nullptr;
    EXPECT_EQ(asPerson(nothing), nullptr);
    EXPECT_EQ(asGroup(nothing), nullptr);
    EXPECT_EQ(asTopic(nothing), nullptr);
    EXPECT_EQ(asPublicAccount(nothing), nullptr);

}

// A kind follows the type as it changes: a person the store reads back as another kind stops
// being a person, and is one again once its type says so.
TEST(CharacterKind, TheKindFollowsTheTypeOfAnObjectOfItsClass) {
    auto person = std::make_shared<ZuBMPerson>();
    // A new person has its type from construction, without a call to setType. If that failed, the
    // steps below would show nothing, so the test stops here.
    ASSERT_TRUE(person->isPerson());
    // Only the type changes and the class stays the same, so the answer cannot be one fixed when
    // the object was made.
    person->setType(ZuBMCharacterType::None);
    EXPECT_FALSE(person->isPerson());
    // Nothing but the type has to be put back; the same object answers as a person again.
    person->setType(ZuBMCharacterType::Person);
    EXPECT_TRUE(person->isPerson());
}

}  // namespace
}  // namespace quenda
