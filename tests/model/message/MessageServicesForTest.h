/*
 * Answers the calls messages make on their surroundings from plain public members that a test sets
 * directly. Characters are registered by uid through person and group, and getCharacterById hands
 * back the same object, so tests can compare pointers and see changes a message makes to a
 * character. Persons made here share one card store.
 */
#pragma once

// The business facade as far as messages use it, with a fixed signed-in user, server time and
// characters. The facade itself is built by a later layer; this stands in for it.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMSystem.h"
#include "model/message/IMessageServices.h"

namespace quenda::test {

// The group cards the group manager keeps.
class EntityServicesForTest : public IEntityServices {
  public:
    // Keyed by group first and user second; swapped ids are simply not found.
    std::map<std::pair<int64_t, int64_t>, std::string> nameCards;
    std::optional<std::string> getCachedUserGroupCardInfoById(int64_t groupId, int64_t uid,
                                                              const std::string& field) override {
        auto it = nameCards.find({groupId, uid});
        if (field != "name" || it == nameCards.end()) {
            return std::nullopt;
        }
        return it->second;
    }
};

class MessageServicesForTest : public IMessageServices {
  public:
    std::shared_ptr<EntityServicesForTest> entityServices =
        std::make_shared<EntityServicesForTest>();
    int64_t self = 1000;
    // A quarter of a second is exact in binary, so ids and times derived from it can be compared
    // exactly.
    Date now{1700000000.25};
    std::map<int64_t, std::shared_ptr<ZuBMBaseCharacter>> characters;
    std::shared_ptr<IChatMessageService> service;

    // Registers the character under uid, replacing an earlier one there, and returns the
    // registered object itself.
    std::shared_ptr<ZuBMBaseCharacter> person(int64_t uid, std::string name) {
        auto p = std::make_shared<ZuBMPerson>(entityServices);
        p->setUid(uid);
        p->setType(ZuBMCharacterType::Person);
        p->setNickName(std::move(name));
        characters[uid] = p;
        return p;
    }
    std::shared_ptr<ZuBMGroup> group(int64_t uid, std::string name) {
        auto g = std::make_shared<ZuBMGroup>();
        g->setUid(uid);
        g->setType(ZuBMCharacterType::Group);
        g->setGroupName(std::move(name));
        characters[uid] = g;
        return g;
    }

    int64_t currentUserId() override { return self; }
    // The chat type and the flag are ignored; an unknown uid gives null.
    std::shared_ptr<ZuBMBaseCharacter> getCharacterById(int64_t uid, ZUBMChatType, bool) override {
        auto it = characters.find(uid);
        return it == characters.end() ? nullptr : it->second;
    }
    // Makes a new object per call, so tests compare its type and not its pointer.
    std::shared_ptr<ZuBMBaseCharacter> systemCharacter() override {
        auto s = std::make_shared<ZuBMSystem>();
        s->setType(ZuBMCharacterType::System);
        return s;
    }
    Date serverTime() override { return now; }
    std::shared_ptr<IChatMessageService> messageService() override { return service; }
};

}  // namespace quenda::test
