/*
 * Translates persons and teams between database rows and the objects the contact model hands
 * around. A person's ids, team and two time stamps are columns; the remaining fields sit in one
 * JSON text that is decoded to a dictionary, merged and encoded again. Server details and brief
 * list entries both start from the stored row, so each fills its own fields of the same row and
 * leaves the other's in place. Person lists come from one full read filtered in memory, and
 * presence, online counts and the own profile come from the session. A null porch makes reads
 * empty and writes fail.
 */
#include "model/contacts/ZuBMFriendPersistent.h"

#include <set>

#include <nlohmann/json.hpp>

#include "model/entity/EntityJson.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "model/entity/ZuIMSContactResult.h"
#include "model/entity/ZuIMSFriendListResult.h"
#include "model/entity/ZuIMSTeamListResult.h"
#include "model/persons/ZuBMMyselfManager.h"
#include "runtime/base/ChatTypes.h"
#include "model/store/CharacterDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"
#include "runtime/base/AnyInteger.h"

namespace quenda {

namespace {

constexpr auto kPersistentPerson = ZuBMCharacterType::Person;
constexpr int32_t kPersistentFriendTeamType = 0;
// Team id written to the user's own row. Being negative it keeps that row out of getFriendList,
// and it stays distinct from the -1 of a person without a team.
constexpr int64_t kOwnRowTeam = -3;

// An absent value reads as 0, so a caller can't tell a missing key from a stored zero.
template <typename T>
T numberOf(const Dictionary& data, const std::string& key) {
    return static_cast<T>(dictionaryInteger(data, key).value_or(0));
}

// Returns a copy, so the result outlives the dictionary; isExist relies on this when it passes a
// temporary.
std::optional<std::string> textOf(const Dictionary& data, const std::string& key) {
    if (const auto* v = dictionaryValue<std::string>(data, key))
        return *v;
    return std::nullopt;
}

// A row without JSON gives an empty dictionary, which lets a first write to a new row use the same
// merge as later ones.
Dictionary dataOf(const ZuBMDAOCharacter& row) {
    return row.data ? entityDictionaryFromJson(*row.data) : Dictionary{};
}

}  // namespace

FriendStoreSession signedInFriendStoreSession(const std::shared_ptr<ZuBMDbPorch>& porch,
                                              int64_t selfId) {
    FriendStoreSession session;
    session.selfId = selfId;
    session.statusOf = [](int64_t imid) {
        return ZuBMOnlineStatusController::sharedInstance()->statusOf(imid);
    };
    session.onlineCountOfTeam = [](int64_t teamId) {
        return static_cast<int32_t>(
            ZuBMOnlineStatusController::sharedInstance()->numberOfOnlineStatusAtTeam(teamId));
    };
    // Held weakly so that the session's closure does not keep the store alive. Once the porch is
    // gone the look-up gives null.
    std::weak_ptr<ZuBMDbPorch> weakPorch = porch;
    session.ownProfile = [weakPorch, selfId]() -> DTOPersonPtr {
        auto store = weakPorch.lock();
        // The locked pointer keeps the store alive for this one read; with id 0 there is no user
        // and no query is made.
        auto own = store && selfId != 0 ? ZuBMUserPersistent(store).getInfoOfUser(selfId) : nullptr;
        return own ? dto_person::fromUserResult(*own) : nullptr;
    };
    return session;
}

ZuBMFriendPersistent::ZuBMFriendPersistent(std::shared_ptr<ZuBMDbPorch> porch,
                                           FriendStoreSession session)
    : porch_(std::move(porch)), session_(std::move(session)) {}

// A failed read is flattened into "no row", so callers see the same result for an error and for an
// unknown person.
std::optional<ZuBMDAOCharacter> ZuBMFriendPersistent::getFriendCharacterById(int64_t imid) {
    if (!porch_)
        return std::nullopt;
    return CharacterDAO(*porch_).getCharacter(imid, kPersistentPerson).valueOr(std::nullopt);
}

// An unknown person gives a default row without identity: a caller that writes it back must set
// characterId and characterType first, as addNetBriefFriend does.
ZuBMDAOCharacter ZuBMFriendPersistent::getFlyweightCharacterById(int64_t imid) {
    return getFriendCharacterById(imid).value_or(ZuBMDAOCharacter{});
}

Dictionary ZuBMFriendPersistent::getFlyweightDataOf(const ZuBMDAOCharacter& row) {
    return dataOf(row);
}

// Merges key by key: {name: A, sex: 1} with the change {name: B} becomes {name: B, sex: 1}. A
// merge can't remove a key; that takes an erase, as for "monicker" below.
void ZuBMFriendPersistent::addChange(const Dictionary& change, Dictionary& data) {
    for (const auto& [key, value] : change) {
        data[key] = value;
    }
}

// Reads the stored row afresh and writes nothing. An unknown person compares against an empty
// dictionary, so every non-zero number counts as changed.
Dictionary ZuBMFriendPersistent::checkChangeInfo(const ZuIMSContactResult& d) {
    const auto row = getFriendCharacterById(d.imid);
    const Dictionary stored = row ? dataOf(*row) : Dictionary{};
    Dictionary change;
    // Zero counts as "not supplied" and never overwrites. With 3 stored, an incoming 0 or 3 gives
    // no change and an incoming 5 gives 5.
    auto number = [&](uint32_t value, const char* key) {
        if (value != 0 && value != numberOf<uint32_t>(stored, key)) {
            change[key] = static_cast<int64_t>(value);
        }
    };
    // Handled apart from the lambda because this number is compared and stored as a signed value,
    // while the others go through uint32_t.
    if (d.cli_type != 0 &&
        static_cast<int32_t>(d.cli_type) != numberOf<int32_t>(stored, "cli_type")) {
        change["cli_type"] = static_cast<int64_t>(static_cast<int32_t>(d.cli_type));
    }
    number(static_cast<uint32_t>(d.platform), "platform");
    number(d.friend_relation, "friend_relation");
    number(static_cast<uint32_t>(d.sex), "sex");
    // Pointers into `d` avoid copying the texts; the table must not outlive the call.
    const std::pair<const char*, const std::optional<std::string>*> texts[] = {
        {"korvaid", &d.korvaid},   {"personal_comment", &d.personal_comment},
        {"nickname", &d.nickname}, {"head", &d.head},
        {"name", &d.name},         {"phone", &d.phone},
        {"email", &d.email},       {"birthday", &d.birthday},
    };
    for (const auto& [key, text] : texts) {
        // A present text is taken without comparison, even when empty, so an empty text clears the
        // field. An absent one leaves the stored value alone.
        if (*text) {
            change[key] = **text;
        }
    }
    return change;
}

void ZuBMFriendPersistent::characterToPerson(const ZuBMDAOCharacter& row,
                                             ZuBMDTOPerson& person) const {
    // The record's own reading of a stored row, with the platform besides.
    person = *dto_person::fromCharacter(row, session_.statusOf);
    // Has to follow the assignment above, which replaces the whole person and any platform set
    // before it.
    person.platform = static_cast<int32_t>(numberOf<uint32_t>(dataOf(row), "platform"));
}

// The stamp the server sent with the details, not the local time of the refresh; 0 for an unknown
// person.
int64_t ZuBMFriendPersistent::timeStampFor(int64_t imid) {
    const auto row = getFriendCharacterById(imid);
    return row ? row->timeStamp : 0;
}

// Reads the local time that addNetDetailFriend stamps on the row; 0 is taken as never refreshed.
std::optional<Date> ZuBMFriendPersistent::lastRefreshTimeOfPerson(int64_t imid) {
    const auto row = getFriendCharacterById(imid);
    if (!row || row->cTimeStamp == 0)
        return std::nullopt;
    return Date{static_cast<double>(row->cTimeStamp)};
}

// A row alone is not enough: the person counts only once details have brought a non-empty
// "korvaid". Brief list entries don't write that key.
bool ZuBMFriendPersistent::isExist(int64_t imid) {
    const auto row = getFriendCharacterById(imid);
    if (!row)
        return false;
    const auto korvaid = textOf(dataOf(*row), "korvaid");
    return korvaid && !korvaid->empty();
}

// The -1 is also what addNetDetailFriend stores for a new person, so it doesn't prove that the row
// is missing.
int64_t ZuBMFriendPersistent::getTeamIdOfPerson(int64_t imid) {
    const auto row = getFriendCharacterById(imid);
    return row ? row->teamId : -1;
}

// The signed-in user's id is answered from the own profile when the session offers one, with no
// fallback to the character row if that profile is null.
DTOPersonPtr ZuBMFriendPersistent::getFriendResultById(int64_t imid) {
    if (isMySelf(imid) && session_.ownProfile) {
        auto own = session_.ownProfile();
        if (own) {
            own->imid = imid;
        }
        return own;
    }
    const auto row = getFriendCharacterById(imid);
    if (!row)
        return nullptr;
    auto person = std::make_shared<ZuBMDTOPerson>();
    characterToPerson(*row, *person);
    return person;
}

bool ZuBMFriendPersistent::addNetDetailFriend(const ZuIMSContactResult& details) {
    const auto stored = getFriendCharacterById(details.imid);
    ZuBMDAOCharacter row = stored.value_or(ZuBMDAOCharacter{});
    row.characterId = details.imid;
    row.characterType = static_cast<int32_t>(kPersistentPerson);
    // The team is not taken from the details. A new person gets -1 and so stays out of
    // getFriendList until a brief entry assigns a team.
    row.teamId = stored ? stored->teamId : -1;
    row.timeStamp = details.timestamp;
    // Renewed on every write, even if no field differs, because the refresh handler compares it
    // with the login time to decide whether to ask the server again.
    row.cTimeStamp = static_cast<int64_t>(Date::now().timeIntervalSince1970);
    // Must run before updateCharacter: it compares with the row in the database, and after the
    // write the numbers would match and drop out of the change.
    const Dictionary change = checkChangeInfo(details);
    Dictionary data = dataOf(row);
    addChange(change, data);
    row.data = entityDictionaryToJson(data);
    const ErrorPtr error = updateCharacter(row);
    // Details that change nothing still renew the stamps above but tell the delegate nothing.
    if (!change.empty() && delegate_) {
        delegate_(details.imid, change);
    }
    return error == nullptr;
}

bool ZuBMFriendPersistent::addNetDetailFriends(
    const std::vector<std::shared_ptr<ZuIMSContactResult>>& details) {
    bool all = true;
    for (const auto& d : details) {
        // Null entries are skipped and don't count as failures.
        if (d && !addNetDetailFriend(*d)) {
            all = false;
        }
    }
    return all;
}

// Starts from the stored row so that fields written from details survive. The delegate is not told
// of brief entries.
bool ZuBMFriendPersistent::addNetBriefFriend(const ZuIMSFriendListResult& brief) {
    ZuBMDAOCharacter row = getFlyweightCharacterById(brief.imid);
    row.characterId = brief.imid;
    row.characterType = static_cast<int32_t>(kPersistentPerson);
    row.teamId = isMySelf(brief.imid) ? kOwnRowTeam : brief.team;
    Dictionary data = dataOf(row);
    data["validated"] = brief.validated;
    // Here an absent text deletes the stored one, unlike in addNetDetailFriend: the brief entry
    // decides whether a monicker exists at all.
    if (brief.monicker) {
        data["monicker"] = *brief.monicker;
    } else {
        data.erase("monicker");
    }
    row.data = entityDictionaryToJson(data);
    return updateCharacter(row) == nullptr;
}

bool ZuBMFriendPersistent::addNetBriefFriends(
    const std::vector<std::shared_ptr<ZuIMSFriendListResult>>& briefs) {
    bool all = true;
    for (const auto& b : briefs) {
        if (b && !addNetBriefFriend(*b)) {
            all = false;
        }
    }
    return all;
}

// Null means success. All person rows written by this class pass through here.
ErrorPtr ZuBMFriendPersistent::updateCharacter(const ZuBMDAOCharacter& row) {
    if (!porch_)
        return makeError("ZuBMFriendPersistent", -1, "no store");
    return CharacterDAO(*porch_).updateCharacter(row).errorOrNull();
}

bool ZuBMFriendPersistent::updateFriend(int64_t imid, const Dictionary& change) {
    auto row = getFriendCharacterById(imid);
    bool written = false;
    // Without a stored person there is nothing to change: no row is made in its place.
    if (row) {
        Dictionary data = dataOf(*row);
        addChange(change, data);
        row->data = entityDictionaryToJson(data);
        written = updateCharacter(*row) == nullptr;
    }
    // A change to the signed-in user's own row is written but not announced.
    if (!isMySelf(imid) && delegate_) {
        delegate_(imid, change);
    }
    return written;
}

bool ZuBMFriendPersistent::removeFriend(int64_t imid) {
    return porch_ && CharacterDAO(*porch_).deleteCharacter(imid, kPersistentPerson).ok();
}

// The status is the caller's value, not looked up; only the team comes from the store.
std::shared_ptr<ZuBMOnlineStatus> ZuBMFriendPersistent::getOnlineStatus(int64_t imid,
                                                                        int32_t status) {
    auto s = std::make_shared<ZuBMOnlineStatus>();
    s->imid = imid;
    s->teamId = getTeamIdOfPerson(imid);
    s->status = status;
    return s;
}

// Base of the person lists below: each of them reads all persons and filters afterwards, so a call
// costs a full read however small the team.
std::vector<ZuBMDAOCharacter> ZuBMFriendPersistent::getPersonList() {
    if (!porch_)
        return {};
    return CharacterDAO(*porch_)
        .getAllCharactersWithType(kPersistentPerson)
        .valueOr(std::vector<ZuBMDAOCharacter>{});
}

std::vector<ZuBMDAOCharacter> ZuBMFriendPersistent::getPersonListByTeamId(int64_t teamId) {
    std::vector<ZuBMDAOCharacter> out;
    for (auto& row : getPersonList()) {
        // Rows can be moved out because the list is a temporary owned by this loop.
        if (row.teamId == teamId)
            out.push_back(std::move(row));
    }
    return out;
}

std::vector<DTOPersonPtr> ZuBMFriendPersistent::getFriendList() {
    std::vector<DTOPersonPtr> out;
    for (const auto& row : getPersonList()) {
        // Negative ids mark persons outside the friend teams: a row of team 0 is listed, rows of
        // -1 and -3 are not.
        if (row.teamId >= 0) {
            auto p = std::make_shared<ZuBMDTOPerson>();
            characterToPerson(row, *p);
            out.push_back(std::move(p));
        }
    }
    return out;
}

std::vector<DTOPersonPtr> ZuBMFriendPersistent::getStrangerList() {
    std::vector<DTOPersonPtr> out;
    for (const auto& row : getPersonList()) {
        auto p = std::make_shared<ZuBMDTOPerson>();
        characterToPerson(row, *p);
        // The relation is known only after conversion, so each row is converted before the test.
        // The team plays no part, and a person can appear both here and in getFriendList.
        if (p->friend_relation == 1)
            out.push_back(std::move(p));
    }
    return out;
}

// Takes negative ids too: -3 gives the user's own row, -1 the persons without a team.
std::vector<DTOPersonPtr> ZuBMFriendPersistent::getFriendListByTeamId(int64_t teamId) {
    std::vector<DTOPersonPtr> out;
    for (const auto& row : getPersonListByTeamId(teamId)) {
        auto p = std::make_shared<ZuBMDTOPerson>();
        characterToPerson(row, *p);
        out.push_back(std::move(p));
    }
    return out;
}

// The reverse of addNetBriefFriend: id and team come from the columns, the other two fields from
// the JSON.
std::vector<std::shared_ptr<ZuIMSFriendListResult>>
ZuBMFriendPersistent::getBriefFriendListByTeamId(int64_t teamId) {
    std::vector<std::shared_ptr<ZuIMSFriendListResult>> out;
    for (const auto& row : getPersonListByTeamId(teamId)) {
        const Dictionary data = dataOf(row);
        auto b = std::make_shared<ZuIMSFriendListResult>();
        b->imid = row.characterId;
        b->team = row.teamId;
        b->validated = numberOf<int64_t>(data, "validated") != 0;
        b->monicker = textOf(data, "monicker");
        out.push_back(std::move(b));
    }
    return out;
}

std::vector<ZuBMDAOTeam> ZuBMFriendPersistent::getTeamList() {
    if (!porch_)
        return {};
    return TeamDAO(*porch_)
        .getAllTeamsWithType(kPersistentFriendTeamType)
        .valueOr(std::vector<ZuBMDAOTeam>{});
}

// Searches the friend teams only, so a team row of another type with the same id is not found.
std::optional<ZuBMDAOTeam> ZuBMFriendPersistent::getTeamById(int64_t teamId) {
    for (auto& team : getTeamList()) {
        if (team.teamId == teamId)
            return team;
    }
    return std::nullopt;
}

// Builds the row from scratch instead of merging with a stored one. The online count is not
// stored; getResultTeamList asks the session for it.
bool ZuBMFriendPersistent::addNetTeam(const ZuIMSTeamListResult& team) {
    ZuBMDAOTeam row;
    row.teamId = team.tid;
    row.teamType = kPersistentFriendTeamType;
    row.teamName = team.name;
    row.totalCount = static_cast<uint64_t>(team.total);
    return updateTeam(row) == nullptr;
}

ErrorPtr ZuBMFriendPersistent::updateTeam(const ZuBMDAOTeam& team) {
    if (!porch_)
        return makeError("ZuBMFriendPersistent", -1, "no store");
    return TeamDAO(*porch_).updateTeam(team).errorOrNull();
}

// `error` is written on success too, with null, so an older error in the caller's variable is
// cleared.
bool ZuBMFriendPersistent::removeTeam(int64_t teamId, ErrorPtr* error) {
    ErrorPtr failure =
        porch_ ? TeamDAO(*porch_).deleteTeamById(teamId, kPersistentFriendTeamType).errorOrNull()
               : makeError("ZuBMFriendPersistent", -1, "no store");
    if (error)
        *error = failure;
    return failure == nullptr;
}

std::vector<std::shared_ptr<ZuIMSTeamListResult>> ZuBMFriendPersistent::getResultTeamList() {
    std::vector<std::shared_ptr<ZuIMSTeamListResult>> out;
    for (const auto& row : getTeamList()) {
        auto t = std::make_shared<ZuIMSTeamListResult>();
        // Looked up at each call, since the stored row has no online count; without a session
        // function it is 0.
        t->online = session_.onlineCountOfTeam ? session_.onlineCountOfTeam(row.teamId) : 0;
        t->total = static_cast<int32_t>(row.totalCount);
        t->name = row.teamName;
        t->tid = row.teamId;
        out.push_back(std::move(t));
    }
    return out;
}

// The first entry with the id wins; null entries are passed over, and a team the list lacks counts
// 0 online.
int32_t ZuBMFriendPersistent::onlineCountOfTeamId(
    int64_t teamId, const std::vector<std::shared_ptr<ZuIMSTeamListResult>>& net) {
    for (const auto& t : net) {
        if (t && t->tid == teamId)
            return t->online;
    }
    return 0;
}

// Gives one result per stored row, with name and total from the row and only the online count from
// `net`. Rows 1 and 2 with a list of team 2 (5 online) and team 3 give team 1 with 0 and team 2
// with 5; team 3 is left out.
std::vector<std::shared_ptr<ZuIMSTeamListResult>> ZuBMFriendPersistent::minusDAOteams(
    const std::vector<ZuBMDAOTeam>& rows,
    const std::vector<std::shared_ptr<ZuIMSTeamListResult>>& net) {
    std::vector<std::shared_ptr<ZuIMSTeamListResult>> out;
    for (const auto& row : rows) {
        auto t = std::make_shared<ZuIMSTeamListResult>();
        t->online = onlineCountOfTeamId(row.teamId, net);
        t->total = static_cast<int32_t>(row.totalCount);
        t->name = row.teamName;
        t->tid = row.teamId;
        out.push_back(std::move(t));
    }
    return out;
}

bool ZuBMFriendPersistent::onlyReserveFriends(const std::vector<int64_t>& imids, int64_t teamId) {
    const std::set<int64_t> keep(imids.begin(), imids.end());
    bool removed = false;
    // Walks a list read before the first removal, so deleting rows doesn't disturb the loop. With
    // 1, 2 and 3 stored and 2 and 3 in `imids`, person 1 goes; an empty `imids` empties the team.
    for (const auto& p : getFriendListByTeamId(teamId)) {
        if (!keep.count(p->imid)) {
            removeFriend(p->imid);
            removed = true;
        }
    }
    return removed;
}

// Works like onlyReserveFriends for the team rows: an empty `tids` removes every stored friend
// team. It doesn't itself reassign the persons of a removed team.
bool ZuBMFriendPersistent::onlyReserveTeams(const std::vector<int64_t>& tids) {
    const std::set<int64_t> keep(tids.begin(), tids.end());
    bool removed = false;
    for (const auto& team : getTeamList()) {
        if (!keep.count(team.teamId)) {
            removeTeam(team.teamId);
            removed = true;
        }
    }
    return removed;
}

}  // namespace quenda
