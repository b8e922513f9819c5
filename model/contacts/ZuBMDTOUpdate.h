#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class ZuIMSContactResult;
class ZuIMSUserQueryResult;
class ZuIMSFriendListResult;
class ZuIMSTeamListResult;
struct ZuBMDAOCharacter;
struct ZuBMDAOMember;
struct ZuBMDAOTeam;

using DTOPersonPtr = std::shared_ptr<ZuBMDTOPerson>;
using DTOTeamPtr = std::shared_ptr<ZuBMDTOTeam>;
using DTOGroupMemberPtr = std::shared_ptr<ZuBMDTOGroupMember>;

// The online state the contact model knows for a person (0 when none); the online-status list
// answers it, a store without one reads 0.
using StatusOfImid = std::function<int32_t(int64_t imid)>;

// Change tests of the contact records: a marker ("no value known") on the received side never
// changes anything, a marker on the held side always gives way to a known value.
namespace dto_change {
bool differInt(int32_t received, int32_t held);
bool differLonglong(int64_t received, int64_t held);
// A missing received string never differs; a missing held string counts as empty.
bool differString(const std::optional<std::string>& received,
                  const std::optional<std::string>& held);
}  // namespace dto_change

// Operations of the contact records.
namespace dto_person {
// The receiver's values of the fields that differ from `other` (cli_type, friend_relation, sex,
// then the texts).
Dictionary differenceFrom(const ZuBMDTOPerson& receiver, const ZuBMDTOPerson& other);
// Merges the entries into `properties`; nothing for an empty dictionary.
void combine(ZuBMDTOPerson& person, const Dictionary& changes);
// The copy of a person: the block flag travels as its 0/1 value; `camera`, `platform`, `index`,
// `auto_validate` and `properties` start fresh.
DTOPersonPtr copy(const ZuBMDTOPerson& person);
std::shared_ptr<ZuBMDTOMember> copyMember(const ZuBMDTOMember& member);
// The property names whose change counts as a person update.
const std::vector<std::string>& propertiesAffectPersonUpdate();

DTOPersonPtr fromCharacter(const ZuBMDAOCharacter& row, const StatusOfImid& statusOf);
DTOPersonPtr fromNetDetailFriend(const ZuIMSContactResult& detail);
// The signed-in user as a person, from the stored own profile; `imid` is left for the caller.
DTOPersonPtr fromUserResult(const ZuIMSUserQueryResult& user);
DTOPersonPtr fromPerson(const ZuBMDTOPerson& other);
// Copies the fields a person made from another person takes into `target`.
void initWithPerson(const ZuBMDTOPerson& other, ZuBMDTOPerson& target);
}  // namespace dto_person

namespace dto_team {
Dictionary differenceFrom(const ZuBMDTOTeam& receiver, const ZuBMDTOTeam& other);
DTOTeamPtr fromNetTeam(const ZuIMSTeamListResult& team);
DTOTeamPtr fromDAOTeam(const ZuBMDAOTeam& team);
}  // namespace dto_team

// The list wrappers' set differences (ids of one side missing from the other; order carries no
// meaning).
struct ZuBMDTOPersonList {
    std::vector<DTOPersonPtr> persons;
    DTOPersonPtr person(int64_t imid) const;
    std::vector<int64_t> lessFromPersonList(const std::vector<DTOPersonPtr>& others) const;
    std::vector<int64_t> moreFromPersonList(const std::vector<DTOPersonPtr>& others) const;
};
struct ZuBMDTOTeamList {
    std::vector<DTOTeamPtr> teamList;
    DTOTeamPtr team(int64_t tid) const;
    std::vector<int64_t> lessFromTeamList(const std::vector<DTOTeamPtr>& others) const;
    std::vector<int64_t> moreFromTeamList(const std::vector<DTOTeamPtr>& others) const;
};

// Writes a received record into the held one field by field and reports the changed fields
// (key to new value; numbers as int64_t). The held record is changed in place.
struct ZuBMDTOUpdate {
    // Nothing happens (the out dictionary untouched) when either person is missing. A received
    // block marker is no value: it never unblocks a blocked person.
    static void addPerson(const DTOPersonPtr& received, const DTOPersonPtr& held,
                          Dictionary* changes);
    static void addStatus(const std::shared_ptr<ZuBMOnlineStatus>& received,
                          const std::shared_ptr<ZuBMOnlineStatus>& held, Dictionary* changes);
    static void addTeam(const DTOTeamPtr& received, const DTOTeamPtr& held, Dictionary* changes);

    // The objects of the first list whose id is not in the second, one per id; no list when
    // either is missing.
    static std::optional<std::vector<DTOTeamPtr>> teamsMinus(
        const std::optional<std::vector<DTOTeamPtr>>& teams,
        const std::optional<std::vector<DTOTeamPtr>>& minus);
    static std::optional<std::vector<DTOPersonPtr>> personsMinus(
        const std::optional<std::vector<DTOPersonPtr>>& persons,
        const std::optional<std::vector<DTOPersonPtr>>& minus);
    static std::optional<std::vector<DTOGroupMemberPtr>> membersMinus(
        const std::optional<std::vector<DTOGroupMemberPtr>>& members,
        const std::optional<std::vector<DTOGroupMemberPtr>>& minus);
};

struct ZuBMDTOPersonCreator {
    static DTOPersonPtr createWithImid(int64_t imid, const Dictionary& properties);
    // A confirmed friendship (relation 3) reads as validated.
    static DTOPersonPtr createWithCharacter(const ZuBMDAOCharacter& row);
    static DTOPersonPtr createWithBrief(const ZuIMSFriendListResult& brief);
    static DTOPersonPtr createWithDetail(const ZuIMSContactResult& detail);
    // Any profile with the nine fields (korvaid ... sex); `imid` stays unset.
    template <typename Profile>
    static DTOPersonPtr createWithUser(const Profile& user) {
        auto person = std::make_shared<ZuBMDTOPerson>();
        person->korvaid = user.korvaid;
        person->personal_comment = user.personal_comment;
        person->nickname = user.nickname;
        person->head = user.head;
        person->name = user.name;
        person->email = user.email;
        person->phone = user.phone;
        person->birthday = user.birthday;
        person->sex = user.sex;
        return person;
    }
    static std::shared_ptr<ZuBMOnlineStatus> createOnlineStatusWithPerson(
        const ZuBMDTOPerson& person);
    static std::shared_ptr<ZuBMDTOMember> createMemberWithPerson(const ZuBMDTOPerson& person);
};

// The block list is stored as the person members of a pseudo character (id 1, type -1).
struct ZuBMDTOGroupCreator {
    static constexpr int64_t kBlockCharacterId = 1;
    static constexpr int32_t kBlockCharacterType = -1;
    static constexpr int32_t kPersonMemberType = 3;

    static DTOGroupMemberPtr createDTOMemberWith(const ZuBMDAOMember& row);
    static DTOGroupMemberPtr createDTOGroupMember(int64_t memberId, int64_t groupId);
    static DTOGroupMemberPtr createDTOBlockMember(int64_t imid);
};

struct ZuBMDAOCharacterCreator {
    static ZuBMDAOMember createDAOMemberWith(const ZuBMDTOGroupMember& member);
};

}  // namespace quenda
