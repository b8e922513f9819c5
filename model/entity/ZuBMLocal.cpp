/*
 * Translates between stored rows and the objects the contact model works with. A read locks the
 * store and the converter, asks a DAO built for that one call for rows, and turns each row into an
 * object; a write converts the object first and hands the row to the DAO. Contacts and topics
 * share the character table and are told apart by character type, while topic members and the
 * block list share the member table. Deletions, existence checks and direct row changes need no
 * conversion, so they lock the store alone. Online status takes neither path and goes to the
 * status controller.
 */
#include "model/entity/ZuBMLocal.h"

#include "model/entity/ObjectCompare.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "runtime/base/ChatTypes.h"
#include "model/store/CharacterDAO.h"
#include "model/store/MemberDAO.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDAOMember.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

constexpr auto kPerson = ZuBMCharacterType::Person;
constexpr auto kUser = ZuBMCharacterType::User;
constexpr auto kTopic = ZuBMCharacterType::Topic;
// The member type that removeTopicMemberAtTopic puts in the row key, as it has only ids and no
// member object to take the type from.
constexpr int32_t kPersonMember = 3;
// Passed both when listing and when deleting, so removeTeam addresses the same type of team that
// allTeams lists.
constexpr int32_t kFriendTeamType = 0;
// The block list has no table of its own: its entries are member rows filed under character id 1
// with character type -1. Changing either value would leave the rows already stored out of reach
// of blockMembers.
constexpr int64_t kBlockCharacterId = 1;
constexpr int32_t kBlockCharacterType = -1;

// The answer when a weak pointer a write needs can no longer be locked. For writes that convert an
// object this covers a missing converter as well as a missing store.
ErrorPtr noStore() {
    return makeError("ZuBMLocal", -1, "no store");
}

}  // namespace

// A null controller is replaced by the shared instance, because the online-status methods call
// through statusController_ without a null check. The argument is tested before it is moved from,
// so the move cannot affect the choice.
ZuBMLocal::ZuBMLocal(std::weak_ptr<ZuBMDbPorch> porch, std::weak_ptr<ZuBMDTOImp> dtoImp,
                     std::shared_ptr<ZuBMOnlineStatusController> statusController,
                     std::function<double()> serverTime)
    : porch_(std::move(porch)),
      dtoImp_(std::move(dtoImp)),
      statusController_(statusController ? std::move(statusController)
                                         : ZuBMOnlineStatusController::sharedInstance()),
      serverTime_(std::move(serverTime)) {}

// --- contacts --------------------------------------------------------------------------------

std::vector<ZuBMLocal::Person> ZuBMLocal::allContacts() {
    // The locked pointers are held until the method returns, so neither the store nor the
    // converter can be destroyed while rows are being read and converted.
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<Person> out;
    if (!porch || !dto)
        return out;
    for (const auto& row : CharacterDAO(*porch).getAllCharactersWithType(kPerson).valueOr(
             std::vector<ZuBMDAOCharacter>{})) {
        // A row the converter yields nothing for is left out, so the list can be shorter than the
        // set of rows and never holds a null contact.
        if (auto p = dto->createWithCharacter(row))
            out.push_back(std::move(p));
    }
    return out;
}

std::vector<ZuBMLocal::Person> ZuBMLocal::getContactsByImids(const std::vector<int64_t>& ids) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<Person> out;
    if (!porch || !dto)
        return out;
    // The DAO's result has two layers, a possible failure around an optional list. The failure is
    // flattened to an absent list here, and the loop then treats an absent list as an empty one.
    const auto rows =
        CharacterDAO(*porch).getCharactersWithImids(ids, kPerson).valueOr(std::nullopt);
    for (const auto& row : rows.value_or(std::vector<ZuBMDAOCharacter>{})) {
        if (auto p = dto->createWithCharacter(row))
            out.push_back(std::move(p));
    }
    return out;
}

std::vector<ZuBMLocal::Person> ZuBMLocal::getContactsByTeamId(int64_t teamId) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<Person> out;
    if (!porch || !dto)
        return out;
    for (const auto& row : CharacterDAO(*porch)
                               .getCharactersWithType(kPerson, teamId)
                               .valueOr(std::vector<ZuBMDAOCharacter>{})) {
        if (auto p = dto->createWithCharacter(row))
            out.push_back(std::move(p));
    }
    return out;
}

ZuBMLocal::Person ZuBMLocal::contact(int64_t imid) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return nullptr;
    auto row = CharacterDAO(*porch).getCharacter(imid, kPerson).valueOr(std::nullopt);
    // Null has several causes that the caller cannot tell apart: no store or converter, a failed
    // read, no such row, or a row the converter rejects.
    return row ? dto->createWithCharacter(*row) : nullptr;
}

ZuBMLocal::Person ZuBMLocal::user(int64_t uid) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return nullptr;
    // Same lookup and conversion as contact(), but under the User type instead of Person, so the
    // two methods ask for different rows even when given the same id.
    auto row = CharacterDAO(*porch).getCharacter(uid, kUser).valueOr(std::nullopt);
    return row ? dto->createWithCharacter(*row) : nullptr;
}

ErrorPtr ZuBMLocal::updateContact(const Person& person) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    auto row = dto->createCharacterWithContact(person);
    // A contact that cannot be converted is reported as an error here, whereas updateContacts
    // passes over it.
    if (!row)
        return makeError("ZuBMLocal", -1, "no contact");
    return CharacterDAO(*porch).updateCharacter(*row).errorOrNull();
}

ErrorPtr ZuBMLocal::updateContacts(const std::vector<Person>& persons) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    std::vector<ZuBMDAOCharacter> rows;
    for (const auto& p : persons) {
        // Contacts without a row are skipped and not reported: of three contacts with one that
        // cannot be converted, two rows are written and the answer is just the store's result for
        // those two.
        if (auto row = dto->createCharacterWithContact(p))
            rows.push_back(std::move(*row));
    }
    // All rows go to the DAO in a single call, unlike updateTeams, which writes team by team.
    return CharacterDAO(*porch).updateCharacters(rows).errorOrNull();
}

// --- friend teams ----------------------------------------------------------------------------

std::optional<std::vector<ZuBMLocal::Team>> ZuBMLocal::allTeams() {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return std::nullopt;
    auto rows = TeamDAO(*porch).getAllTeamsWithType(kFriendTeamType);
    // A failed read gives no list at all rather than an empty one, so callers of this method can
    // distinguish a failure from a user without teams. getTeamByTeamId gives up that difference.
    if (!rows)
        return std::nullopt;
    return dto->createTeamsWithCharacters(rows.value());
}

ZuBMLocal::Team ZuBMLocal::getTeamByTeamId(int64_t tid) {
    // Loads and converts every friend team for each lookup and returns the first with a matching
    // id. When several ids are needed, calling allTeams once and searching the result is cheaper.
    for (auto& team : allTeams().value_or(std::vector<Team>{})) {
        if (team && team->tid == tid)
            return team;
    }
    return nullptr;
}

ErrorPtr ZuBMLocal::updateTeam(const Team& team) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    auto row = dto->createDaoTeamWithTeam(team);
    if (!row)
        return makeError("ZuBMLocal", -1, "no team");
    return TeamDAO(*porch).updateTeam(*row).errorOrNull();
}

ErrorPtr ZuBMLocal::updateTeams(const std::vector<Team>& teams) {
    for (const auto& team : teams) {
        if (ErrorPtr error = updateTeam(team))
            return error;
    }
    return nullptr;
}

ErrorPtr ZuBMLocal::removeTeam(int64_t tid) {
    auto porch = porch_.lock();
    // Only the store is needed, since the row is addressed by id and type; removal therefore still
    // works after the converter is gone.
    if (!porch)
        return noStore();
    return TeamDAO(*porch).deleteTeamById(tid, kFriendTeamType).errorOrNull();
}

ErrorPtr ZuBMLocal::removeTeams(const std::vector<int64_t>& tids) {
    // Each id is deleted on its own and the first failure ends the loop: with ids 4, 5, 6 and a
    // failure at 5, team 4 stays deleted and 6 is not attempted.
    for (int64_t tid : tids) {
        if (ErrorPtr error = removeTeam(tid))
            return error;
    }
    return nullptr;
}

// --- online status ---------------------------------------------------------------------------

uint64_t ZuBMLocal::getOnlineCount(int64_t teamId) {
    return statusController_->numberOfOnlineStatusAtTeam(teamId);
}

void ZuBMLocal::addOnlineStatus(const ZuBMOnlineStatus& status) {
    statusController_->addOnlineStatusListObject(status);
}

void ZuBMLocal::removeOnlineStatus(int64_t imid) {
    // The controller removes by record, not by id, so the record is looked up first; an id without
    // a record changes nothing.
    if (auto record = statusController_->getStatusOfImid(imid)) {
        statusController_->removeOnlineStatusListObject(*record);
    }
}

std::shared_ptr<ZuBMOnlineStatus> ZuBMLocal::onlineStatus(int64_t imid) {
    return statusController_->getStatusOfImid(imid);
}

// --- members ---------------------------------------------------------------------------------

ErrorPtr ZuBMLocal::removeMemberRow(int64_t memberId, int32_t memberType, int64_t charId,
                                    int32_t charType) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    // A member row is addressed by all four values together: the member's id and type plus the id
    // and type of the character it belongs to. The character type travels as a plain integer up to
    // this point so that the block list's -1 can use the same path.
    return MemberDAO(*porch)
        .deleteMemberByMemberId(memberId, memberType, charId,
                                static_cast<ZuBMCharacterType>(charType))
        .errorOrNull();
}

bool ZuBMLocal::memberRowExists(int64_t memberId, int32_t memberType, int64_t charId,
                                int32_t charType) {
    auto porch = porch_.lock();
    if (!porch)
        return false;
    // A failed read counts as no row, and so does a missing store above. False therefore means the
    // row was not found, not that it is certainly absent.
    return MemberDAO(*porch)
        .getMemberByMemberId(memberId, memberType, charId, static_cast<ZuBMCharacterType>(charType))
        .valueOr(std::nullopt)
        .has_value();
}

ErrorPtr ZuBMLocal::updateTopicMember(const TopicMember& member) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    auto row = dto->createDaoTopicMember(member);
    if (!row)
        return makeError("ZuBMLocal", -1, "no member");
    return MemberDAO(*porch).updateMember(*row).errorOrNull();
}

ErrorPtr ZuBMLocal::removeTopicMember(const TopicMember& m) {
    // Removing a null member counts as success, as there is nothing to delete.
    if (!m)
        return nullptr;
    return removeMemberRow(m->memeberId, m->memberType, m->characterId, m->characterType);
}

// Group members carry the same four key fields as topic members, so both overloads end in the same
// deletion; removeMember comes through here too.
ErrorPtr ZuBMLocal::removeTopicMember(const GroupMember& m) {
    if (!m)
        return nullptr;
    return removeMemberRow(m->memeberId, m->memberType, m->characterId, m->characterType);
}

bool ZuBMLocal::isExistTopicMember(const TopicMember& m) {
    // The null test comes first and short-circuits, so a null member answers false without
    // touching the store.
    return m && memberRowExists(m->memeberId, m->memberType, m->characterId, m->characterType);
}

ErrorPtr ZuBMLocal::removeTopicMemberAtTopic(int64_t memberId, int64_t topicId) {
    // Builds the key from ids alone. Member 7 of topic 20 becomes member id 7, member type 3,
    // character id 20 and the Topic type; a row stored with another member type is not matched.
    return removeMemberRow(memberId, kPersonMember, topicId, static_cast<int32_t>(kTopic));
}

std::vector<ZuBMLocal::TopicMember> ZuBMLocal::topicMembers(int64_t topicId) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<TopicMember> out;
    if (!porch || !dto)
        return out;
    for (const auto& row : MemberDAO(*porch)
                               .getAllMemberByCharId(topicId, kTopic)
                               .valueOr(std::vector<ZuBMDAOMember>{})) {
        if (auto m = dto->createTopicMember(row))
            out.push_back(std::move(m));
    }
    return out;
}

ErrorPtr ZuBMLocal::updateMember(const GroupMember& member) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    // Group members have their own conversion but land in the same member table as the rows from
    // updateTopicMember.
    auto row = dto->createDaoMember(member);
    if (!row)
        return makeError("ZuBMLocal", -1, "no member");
    return MemberDAO(*porch).updateMember(*row).errorOrNull();
}

ErrorPtr ZuBMLocal::removeMember(const GroupMember& member) {
    return removeTopicMember(member);
}

bool ZuBMLocal::isExistMember(const GroupMember& m) {
    return m && memberRowExists(m->memeberId, m->memberType, m->characterId, m->characterType);
}

std::vector<ZuBMLocal::GroupMember> ZuBMLocal::blockMembers() {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<GroupMember> out;
    if (!porch || !dto)
        return out;
    for (const auto& row :
         MemberDAO(*porch)
             .getAllMemberByCharId(kBlockCharacterId,
                                   static_cast<ZuBMCharacterType>(kBlockCharacterType))
             .valueOr(std::vector<ZuBMDAOMember>{})) {
        if (auto m = dto->createGroupMember(row))
            out.push_back(std::move(m));
    }
    return out;
}

// --- topics ----------------------------------------------------------------------------------

std::vector<ZuBMLocal::Topic> ZuBMLocal::allTopics() {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<Topic> out;
    if (!porch || !dto)
        return out;
    for (const auto& row : CharacterDAO(*porch).getAllCharactersWithType(kTopic).valueOr(
             std::vector<ZuBMDAOCharacter>{})) {
        auto t = dto->createTopicWithCharacter(row);
        // The id filter applies to this list only; topic() and latestTopics return whatever
        // converts.
        if (t && t->topicID > 0)
            out.push_back(std::move(t));
    }
    return out;
}

ZuBMLocal::Topic ZuBMLocal::topic(int64_t topicId) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return nullptr;
    auto row = CharacterDAO(*porch).getCharacter(topicId, kTopic).valueOr(std::nullopt);
    return row ? dto->createTopicWithCharacter(*row) : nullptr;
}

std::vector<ZuBMLocal::Topic> ZuBMLocal::latestTopics(uint64_t count) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    std::vector<Topic> out;
    if (!porch || !dto)
        return out;
    // The count limits the rows requested, before conversion, so rows that do not convert make the
    // result shorter and are not made up for by older topics.
    for (const auto& row : CharacterDAO(*porch)
                               .getLastCharactersWithType(kTopic, true, static_cast<int64_t>(count))
                               .valueOr(std::vector<ZuBMDAOCharacter>{})) {
        if (auto t = dto->createTopicWithCharacter(row))
            out.push_back(std::move(t));
    }
    return out;
}

ErrorPtr ZuBMLocal::updateTopic(const Topic& topic) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    auto row = dto->createCharacterWithTopic(topic);
    if (!row)
        return makeError("ZuBMLocal", -1, "no topic");
    return CharacterDAO(*porch).updateCharacter(*row).errorOrNull();
}

ErrorPtr ZuBMLocal::updateTopices(const std::vector<Topic>& topics) {
    auto porch = porch_.lock();
    auto dto = dtoImp_.lock();
    if (!porch || !dto)
        return noStore();
    std::vector<ZuBMDAOCharacter> rows;
    for (const auto& t : topics) {
        // As in updateContacts, topics that cannot be converted are dropped without an error,
        // while updateTopic reports one.
        if (auto row = dto->createCharacterWithTopic(t))
            rows.push_back(std::move(*row));
    }
    return CharacterDAO(*porch).updateCharacters(rows).errorOrNull();
}

ErrorPtr ZuBMLocal::updateTopicWithDAOChange(int64_t topicId, const SqlChange& change) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    // Hands the change straight to the DAO without loading the topic, so it skips both the
    // conversion and the missing-topic check that updateTopicProperties makes.
    return CharacterDAO(*porch).updateCharacter(topicId, kTopic, change).errorOrNull();
}

ErrorPtr ZuBMLocal::updateTopicProperties(int64_t topicId, const Dictionary& properties) {
    // topic() also gives null when the store is gone or the read fails, so the missing-topic error
    // covers those cases too.
    auto stored = topic(topicId);
    if (!stored)
        return makeError(kTopicMissingDomain, kTopicMissingCode);
    auto merged =
        std::dynamic_pointer_cast<ZuBMDTOTopic>(ObjectCompare::combineObject(stored, properties));
    // When the combined object is not a topic, the stored one is written back unchanged, and the
    // caller sees the result of that write.
    return updateTopic(merged ? merged : stored);
}

void ZuBMLocal::removeTopic(int64_t topicId) {
    // The result is discarded and nothing is returned, so a caller that must know whether the row
    // is gone has to read the topic again.
    if (auto porch = porch_.lock()) {
        (void)CharacterDAO(*porch).deleteCharacter(topicId, kTopic);
    }
}

}  // namespace quenda
