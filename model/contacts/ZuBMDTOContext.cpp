/*
 * Reads and writes persons, teams and block members in the local database, and completes them with
 * live data before handing them out. ZuBMSqliteImp converts between rows and DTOs; the two
 * persistence classes add rules for the own account, friend teams and block list caching.
 * ZuBMDTOContext sits on top: its updates merge incoming data into the held object and write only
 * when something changed, while its getters pass results through ZuBMDTOVisitor, which fills in
 * online state and block marks. Status changes go to the online status controller, and the
 * resulting team counts go out through the mediator. The database is held weakly, so it can
 * disappear while these objects live on.
 */
#include "model/contacts/ZuBMDTOContext.h"

#include "model/contacts/ZuBMContactRecords.h"
#include "platform/foundation/DispatchQueue.h"

#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "model/entity/EntityJson.h"
#include "model/entity/ZuBMOnlineStatusController.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"
#include "model/store/CharacterDAO.h"
#include "model/store/MemberDAO.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDAOMember.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

namespace {

constexpr auto kPerson = ZuBMCharacterType::Person;
constexpr int32_t kFriendTeamType = 0;

// Write operations return this error when the database is gone; reads return null or an empty list
// instead.
ErrorPtr noStore() {
    return makeError("ZuBMSqliteImp", -1, "no store");
}

}  // namespace

// --- storage back end ------------------------------------------------------------------------

ZuBMSqliteImp::ZuBMSqliteImp(std::weak_ptr<ZuBMDbPorch> porch, StatusOfImid statusOf)
    : porch_(std::move(porch)), statusOf_(std::move(statusOf)) {}

DTOPersonPtr ZuBMSqliteImp::getPersonByImid(int64_t imid) {
    auto porch = porch_.lock();
    if (!porch)
        return nullptr;
    // A failed query and a missing row both end as null, so callers can't tell them apart. This
    // conversion doesn't receive statusOf_, unlike the list reads below.
    auto row = CharacterDAO(*porch).getCharacter(imid, kPerson).valueOr(std::nullopt);
    return row ? ZuBMDTOPersonCreator::createWithCharacter(*row) : nullptr;
}

ErrorPtr ZuBMSqliteImp::updatePerson(const ZuBMDTOPerson& person) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    ZuBMDAOCharacter row;
    row.characterId = person.imid;
    row.characterType = static_cast<int32_t>(kPerson);
    row.teamId = person.team;
    row.timeStamp = person.timestamp;
    row.cTimeStamp = person.cTime;
    // A person without properties leaves row.data at its default.
    if (person.properties)
        row.data = entityDictionaryToJson(*person.properties);
    return CharacterDAO(*porch).updateCharacter(row).errorOrNull();
}

std::vector<DTOPersonPtr> ZuBMSqliteImp::getPersonList() {
    auto porch = porch_.lock();
    if (!porch)
        return {};
    std::vector<DTOPersonPtr> out;
    // A failed query is treated as an empty list.
    for (const auto& row : CharacterDAO(*porch).getAllCharactersWithType(kPerson).valueOr(
             std::vector<ZuBMDAOCharacter>{})) {
        out.push_back(dto_person::fromCharacter(row, statusOf_));
    }
    return out;
}

std::vector<DTOPersonPtr> ZuBMSqliteImp::getPersonListByTeamId(int64_t teamId) {
    auto porch = porch_.lock();
    if (!porch)
        return {};
    std::vector<DTOPersonPtr> out;
    for (const auto& row : CharacterDAO(*porch)
                               .getCharactersWithType(kPerson, teamId)
                               .valueOr(std::vector<ZuBMDAOCharacter>{})) {
        out.push_back(dto_person::fromCharacter(row, statusOf_));
    }
    return out;
}

std::vector<DTOTeamPtr> ZuBMSqliteImp::getTeamList() {
    auto porch = porch_.lock();
    if (!porch)
        return {};
    std::vector<DTOTeamPtr> out;
    for (const auto& row :
         TeamDAO(*porch).getAllTeamsWithType(kFriendTeamType).valueOr(std::vector<ZuBMDAOTeam>{})) {
        out.push_back(dto_team::fromDAOTeam(row));
    }
    return out;
}

ErrorPtr ZuBMSqliteImp::updateTeam(const ZuBMDTOTeam& team) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    ZuBMDAOTeam row;
    row.teamId = team.tid;
    row.teamType = team.teamType;
    row.parentTeamId = team.parentTeamId;
    row.teamName = team.name;
    // The cast through uint32_t keeps the value within 32 bits: a total of -1 is stored as
    // 4294967295, not as the far larger number that direct sign extension to 64 bits would give.
    row.totalCount = static_cast<uint64_t>(static_cast<uint32_t>(team.total));
    row.orderValue = team.orderValue;
    return TeamDAO(*porch).updateTeam(row).errorOrNull();
}

ErrorPtr ZuBMSqliteImp::removeTeam(int64_t tid) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    // Only teams of type 0 are affected, the same type getTeamList reads.
    return TeamDAO(*porch).deleteTeamById(tid, kFriendTeamType).errorOrNull();
}

ErrorPtr ZuBMSqliteImp::updateGroupMember(const ZuBMDTOGroupMember& member) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    return MemberDAO(*porch)
        .updateMember(ZuBMDAOCharacterCreator::createDAOMemberWith(member))
        .errorOrNull();
}

std::vector<DTOGroupMemberPtr> ZuBMSqliteImp::getBlockMembers() {
    auto porch = porch_.lock();
    if (!porch)
        return {};
    std::vector<DTOGroupMemberPtr> out;
    // The block list has no table of its own here: it is the set of members belonging to one fixed
    // character id and type. removeBlockMember has to use the same pair to hit these rows.
    const auto rows =
        MemberDAO(*porch)
            .getAllMemberByCharId(
                ZuBMDTOGroupCreator::kBlockCharacterId,
                static_cast<ZuBMCharacterType>(ZuBMDTOGroupCreator::kBlockCharacterType))
            .valueOr(std::vector<ZuBMDAOMember>{});
    for (const auto& row : rows) {
        out.push_back(ZuBMDTOGroupCreator::createDTOMemberWith(row));
    }
    return out;
}

ErrorPtr ZuBMSqliteImp::removeBlockMember(int64_t imid) {
    auto porch = porch_.lock();
    if (!porch)
        return noStore();
    return MemberDAO(*porch)
        .deleteMemberByMemberId(
            imid, ZuBMDTOGroupCreator::kPersonMemberType, ZuBMDTOGroupCreator::kBlockCharacterId,
            static_cast<ZuBMCharacterType>(ZuBMDTOGroupCreator::kBlockCharacterType))
        .errorOrNull();
}

// --- friend persistence ----------------------------------------------------------------------

ZuBMFriendPersistence::ZuBMFriendPersistence(std::shared_ptr<ZuBMSqliteImp> imp,
                                             ContactSession session)
    : imp_(std::move(imp)), session_(std::move(session)) {}

ErrorPtr ZuBMFriendPersistence::updatePerson(ZuBMDTOPerson& person) {
    // The own account is forced into kSelfTeam on every write, whatever team the caller set, and
    // the caller's object is changed too. A selfId of 0 means no own account is known, so a person
    // with id 0 isn't mistaken for it.
    if (session_.selfId != 0 && person.imid == session_.selfId) {
        person.team = kSelfTeam;
    }
    return imp_->updatePerson(person);
}

std::vector<DTOPersonPtr> ZuBMFriendPersistence::getPersonList() {
    return imp_->getPersonList();
}

std::vector<DTOPersonPtr> ZuBMFriendPersistence::getPersonListByTeamId(int64_t teamId) {
    return imp_->getPersonListByTeamId(teamId);
}

std::vector<DTOTeamPtr> ZuBMFriendPersistence::getTeamList() {
    return imp_->getTeamList();
}

ErrorPtr ZuBMFriendPersistence::updateTeam(const ZuBMDTOTeam& team) {
    return imp_->updateTeam(team);
}

ErrorPtr ZuBMFriendPersistence::removeTeam(int64_t tid) {
    return imp_->removeTeam(tid);
}

DTOPersonPtr ZuBMFriendPersistence::getPersonByImid(int64_t imid) {
    // The own account comes from the session's profile when there is one. If the callback is unset
    // or returns null, the stored row is used as for anyone else.
    if (session_.selfId != 0 && imid == session_.selfId && session_.ownProfile) {
        if (auto own = session_.ownProfile()) {
            // The profile is stamped with the requested id, so the result matches the lookup
            // whatever id it carried.
            own->imid = imid;
            return own;
        }
    }
    return imp_->getPersonByImid(imid);
}

DTOPersonPtr ZuBMFriendPersistence::getFlyweightPersonByImid(int64_t imid) {
    // Reads the store directly and bypasses the own profile, because updates compare against what
    // is stored. An unknown id gives a blank person rather than null, so callers can merge into it
    // without a check.
    auto person = imp_->getPersonByImid(imid);
    return person ? person : std::make_shared<ZuBMDTOPerson>();
}

DTOTeamPtr ZuBMFriendPersistence::getTeamByTeamId(int64_t tid) {
    // Each lookup reads the whole team list and scans it; for many ids, fetch the list once
    // instead.
    for (auto& team : getTeamList()) {
        if (team->tid == tid)
            return team;
    }
    return nullptr;
}

DTOTeamPtr ZuBMFriendPersistence::getFlyweightTeamByTeamId(int64_t tid) {
    auto team = getTeamByTeamId(tid);
    return team ? team : std::make_shared<ZuBMDTOTeam>();
}

// Takes a person out of the friend teams while keeping the row. The relation argument has no
// effect.
ErrorPtr ZuBMFriendPersistence::setPerson(int64_t imid, int32_t /*relation*/) {
    auto person = imp_->getPersonByImid(imid);
    if (!person) {
        // The text needs at most 38 bytes: 17 for the prefix, 20 for the longest 64-bit number
        // with its sign, and the terminator.
        char domain[64];
        std::snprintf(domain, sizeof domain, "no such person : %lld", static_cast<long long>(imid));
        return makeError(domain, 67);
    }
    person->team = kNoFriendTeam;
    // Going through this class's updatePerson means the own account ends up in kSelfTeam even
    // here.
    return updatePerson(*person);
}

std::vector<DTOPersonPtr> ZuBMFriendPersistence::getFriendListByTeamId(int64_t teamId) {
    return getPersonListByTeamId(teamId);
}

std::vector<DTOPersonPtr> ZuBMFriendPersistence::getFriendList() {
    std::vector<DTOPersonPtr> out;
    for (auto& p : getPersonList()) {
        // A friend is a person whose team id is zero or above; negative team ids are left out.
        if (p->team >= 0)
            out.push_back(std::move(p));
    }
    return out;
}

// --- group persistence -----------------------------------------------------------------------

ZuBMGroupPersistence::ZuBMGroupPersistence(std::shared_ptr<ZuBMSqliteImp> imp,
                                           std::function<double()> now)
    : imp_(std::move(imp)), now_(std::move(now)) {}

ErrorPtr ZuBMGroupPersistence::updateGroupMember(const ZuBMDTOGroupMember& member) {
    return imp_->updateGroupMember(member);
}

std::vector<DTOGroupMemberPtr> ZuBMGroupPersistence::getBlockMembers() {
    const double now = now_();
    // The list is reused while its age is at most kBlockCacheSeconds. An empty list counts as
    // cached too, so having no blocked members doesn't cause a query on every call.
    if (blockCache_ && now - blockCacheTime_ <= kBlockCacheSeconds) {
        return *blockCache_;
    }
    blockCache_ = imp_->getBlockMembers();
    blockCacheTime_ = now;
    return *blockCache_;
}

// --- mediator and visitor --------------------------------------------------------------------

void ZuBMDTOMediator::handleFriendChange(int64_t imid, const Dictionary& changes) const {
    // The delegate is held weakly, so an event that arrives after it is gone is dropped. The other
    // handlers here do the same.
    if (auto d = delegate_.lock())
        d->handleFriendChange(imid, changes);
}

void ZuBMDTOMediator::handleTeamAdd(const DTOTeamPtr& team) const {
    if (auto d = delegate_.lock())
        d->handleTeamAdd(team);
}

void ZuBMDTOMediator::handleTeamDelete(int64_t tid) const {
    if (auto d = delegate_.lock())
        d->handleTeamDelete(tid);
}

void ZuBMDTOMediator::handleTeamChange(int64_t tid, const Dictionary& changes) const {
    if (auto d = delegate_.lock())
        d->handleTeamChange(tid, changes);
}

void ZuBMDTOMediator::handleFriendAdd(int64_t imid, int64_t tid) const {
    if (auto d = delegate_.lock())
        d->handleFriendAdd(imid, tid);
}

void ZuBMDTOMediator::handleFriendDelete(int64_t imid, int64_t tid) const {
    if (auto d = delegate_.lock())
        d->handleFriendDelete(imid, tid);
}

void ZuBMDTOMediator::handleFriendMove(int64_t imid, int64_t fromTid, int64_t toTid) const {
    if (auto d = delegate_.lock())
        d->handleFriendMove(imid, fromTid, toTid);
}

ZuBMDTOVisitor::ZuBMDTOVisitor(ZuBMGroupPersistence& groups,
                               std::shared_ptr<ZuBMOnlineStatusController> controller)
    : groups_(groups), controller_(std::move(controller)) {}

// Overwrites the status with the controller's value, or 0 without a controller. The block mark is
// only ever set here, never cleared.
void ZuBMDTOVisitor::visitDTOPerson(ZuBMDTOPerson& person) {
    person.status = controller_ ? controller_->statusOf(person.imid) : 0;
    // This runs once per person in a list, which is affordable because getBlockMembers answers
    // from its cache.
    for (const auto& member : groups_.getBlockMembers()) {
        if (member && member->memeberId == person.imid)
            person.setIsBlock(1);
    }
}

void ZuBMDTOVisitor::visitDTOTeam(ZuBMDTOTeam& team) {
    // The online count is worked out on each visit instead of being taken from the team row.
    team.online =
        controller_ ? static_cast<int32_t>(controller_->numberOfOnlineStatusAtTeam(team.tid)) : 0;
}

// --- context ---------------------------------------------------------------------------------

ZuBMDTOContext::ZuBMDTOContext(std::shared_ptr<ZuBMDbPorch> porch, ContactSession session,
                               std::shared_ptr<ZuBMOnlineStatusController> controller,
                               std::shared_ptr<ZuBMDTOMediator> mediator)
    : session_(std::move(session)),
      controller_(std::move(controller)),
      mediator_(mediator ? std::move(mediator) : std::make_shared<ZuBMDTOMediator>()) {
    // The clock must be in place before groups_ takes its copy below; an empty function there
    // would throw on the first block list read.
    if (!session_.now) {
        session_.now = [] { return Date::now().timeIntervalSince1970; };
    }
    // The lambda captures its own copy of the controller pointer and not this, so imp_ doesn't
    // depend on the context's lifetime.
    auto statusController = controller_;
    imp_ = std::make_shared<ZuBMSqliteImp>(porch, [statusController](int64_t imid) {
        return statusController ? statusController->statusOf(imid) : 0;
    });
    friends_ = std::make_unique<ZuBMFriendPersistence>(imp_, session_);
    groups_ = std::make_unique<ZuBMGroupPersistence>(imp_, session_.now);
    // The visitor keeps a reference to *groups_, so groups_ has to be created first and must not
    // be replaced while the visitor exists.
    visitor_ = std::make_unique<ZuBMDTOVisitor>(*groups_, controller_);
}

double ZuBMDTOContext::now() const {
    return session_.now();
}

// Merges a person into the stored copy and reports the differences. A null person returns no error
// and leaves *changes untouched.
ErrorPtr ZuBMDTOContext::proxyUpdatePerson(const DTOPersonPtr& person, Dictionary* changes) {
    if (!person)
        return nullptr;
    // For an unknown id this is a blank person, so the same merge serves both insert and update.
    auto held = friends_->getFlyweightPersonByImid(person->imid);
    Dictionary change;
    ZuBMDTOUpdate::addPerson(person, held, &change);
    ErrorPtr error;
    // An unchanged person costs no write.
    if (!change.empty()) {
        error = friends_->updatePerson(*held);
    }
    // The differences are handed over even if the write failed, so check the returned error before
    // acting on them.
    if (changes)
        *changes = std::move(change);
    return error;
}

ErrorPtr ZuBMDTOContext::proxyUpdateTeam(const DTOTeamPtr& team, Dictionary* changes) {
    if (!team)
        return nullptr;
    // Follows the same steps as proxyUpdatePerson: a blank team stands in for an unknown id, and
    // an empty difference skips the write.
    auto held = friends_->getFlyweightTeamByTeamId(team->tid);
    Dictionary change;
    ZuBMDTOUpdate::addTeam(team, held, &change);
    ErrorPtr error;
    if (!change.empty()) {
        error = friends_->updateTeam(*held);
    }
    if (changes)
        *changes = std::move(change);
    return error;
}

// Compares the stored teams with the new list in both directions. With 1 and 2 stored and 2 and 3
// arriving, team 1 is deleted and reported in less, while team 3 is only reported in more; storing
// it is up to the caller.
void ZuBMDTOContext::syncLocalTeamsToNewTeams(const std::optional<std::vector<DTOTeamPtr>>& teams,
                                              std::optional<std::vector<DTOTeamPtr>>* less,
                                              std::optional<std::vector<DTOTeamPtr>>* more) {
    const std::optional<std::vector<DTOTeamPtr>> local = friends_->getTeamList();
    auto gone = ZuBMDTOUpdate::teamsMinus(local, teams);
    auto added = ZuBMDTOUpdate::teamsMinus(teams, local);
    if (gone) {
        for (const auto& team : *gone)
            friends_->removeTeam(team->tid);
    }
    if (less)
        *less = std::move(gone);
    if (more)
        *more = std::move(added);
}

void ZuBMDTOContext::syncLocalPersonsToNewPersons(
    const std::optional<std::vector<DTOPersonPtr>>& persons,
    std::optional<std::vector<DTOPersonPtr>>* less,
    std::optional<std::vector<DTOPersonPtr>>* more) {
    // Only friends are compared, so persons stored with a negative team are never reported as
    // gone.
    const std::optional<std::vector<DTOPersonPtr>> local = friends_->getFriendList();
    auto gone = ZuBMDTOUpdate::personsMinus(local, persons);
    auto added = ZuBMDTOUpdate::personsMinus(persons, local);
    if (gone) {
        // Unlike a vanished team, a vanished friend isn't deleted: the row stays and only its team
        // changes, so the person can still be looked up by id.
        for (const auto& person : *gone)
            friends_->setPerson(person->imid, 0);
    }
    if (less)
        *less = std::move(gone);
    if (more)
        *more = std::move(added);
}

// Does nothing without a status or a controller, and then leaves *changes untouched.
void ZuBMDTOContext::updateStatus(const std::shared_ptr<ZuBMOnlineStatus>& status,
                                  Dictionary* changes) {
    if (!status || !controller_)
        return;
    auto held = controller_->getFlyweightStatusOfImid(status->imid);
    // A status older than the held one is ignored. The comparison is strict: with 200 held, 199 is
    // dropped and 200 is still applied. A held object with kUnsetId is a blank one, so its
    // timestamp isn't considered.
    if (held->imid != ZuBMDTOPerson::kUnsetId && held->timestamp > status->timestamp) {
        return;
    }
    Dictionary change;
    ZuBMDTOUpdate::addStatus(status, held, &change);
    if (!change.empty()) {
        // The status has to be added before the count is taken, so that the count sent to the
        // mediator reflects it.
        controller_->addOnlineStatusListObject(*held);
        const auto count =
            static_cast<int64_t>(controller_->numberOfOnlineStatusAtTeam(held->teamId));
        mediator_->handleTeamChange(held->teamId, {{"online", count}});
    }
    if (changes)
        *changes = std::move(change);
}

// Updates the stored person and the online status in one call. The returned error concerns only
// the store write; the status part runs whether or not that failed.
ErrorPtr ZuBMDTOContext::updatePerson(const DTOPersonPtr& person, Dictionary* changes) {
    Dictionary personChanges;
    ErrorPtr error = proxyUpdatePerson(person, &personChanges);
    if (!person)
        return error;
    auto status = ZuBMDTOPersonCreator::createOnlineStatusWithPerson(*person);
    // The time of arrival becomes the status time, cut to whole seconds: 1000.9 becomes 1000. Two
    // updates within one second get equal timestamps, which updateStatus accepts.
    status->timestamp = static_cast<int64_t>(std::floor(now()));
    Dictionary statusChanges;
    updateStatus(status, &statusChanges);
    if (changes) {
        // Where both parts report the same key, the value from the status wins.
        for (auto& [key, value] : statusChanges)
            personChanges[key] = value;
        *changes = std::move(personChanges);
    }
    return error;
}

ErrorPtr ZuBMDTOContext::saveBlockPerson(const DTOPersonPtr& person, Dictionary* changes) {
    // The person is saved along with the block entry because getBlockPersons skips members it can
    // find no person for. The error returned is the one from this update.
    ErrorPtr error = updatePerson(person, changes);
    if (person) {
        groups_->updateGroupMember(*ZuBMDTOGroupCreator::createDTOBlockMember(person->imid));
    }
    return error;
}

std::vector<DTOPersonPtr> ZuBMDTOContext::getBlockPersons() {
    std::vector<DTOPersonPtr> out;
    for (const auto& member : getBlockMembers()) {
        if (!member)
            continue;
        auto person = getPersonByImid(member->memeberId);
        if (!person)
            continue;
        // Marked here directly, so the result doesn't rely on the visitor having found the member
        // in its cached block list.
        person->setIsBlock(1);
        out.push_back(std::move(person));
    }
    return out;
}

// Removes the members that are in held but missing from current. With 5 and 6 held and 6 and 7
// current, only 5 is removed; 7 isn't added here.
void ZuBMDTOContext::keepSameBlockMembers(const std::vector<DTOGroupMemberPtr>& held,
                                          const std::vector<DTOGroupMemberPtr>& current) {
    if (auto gone = ZuBMDTOUpdate::membersMinus(held, current)) {
        for (const auto& member : *gone)
            removeBlockMember(member->memeberId);
    }
}

DTOTeamPtr ZuBMDTOContext::getTeamByTeamId(int64_t tid) {
    auto team = friends_->getTeamByTeamId(tid);
    if (team)
        visitor_->visitDTOTeam(*team);
    return team;
}

DTOTeamPtr ZuBMDTOContext::getTeamByImid(int64_t imid) {
    // Searches all stored persons, not just friends. The result is null if the person is unknown
    // or if the person's team has no stored row.
    for (const auto& person : friends_->getPersonList()) {
        if (person->imid == imid)
            return getTeamByTeamId(person->team);
    }
    return nullptr;
}

std::vector<DTOTeamPtr> ZuBMDTOContext::getTeams() {
    auto teams = friends_->getTeamList();
    for (auto& team : teams)
        visitor_->visitDTOTeam(*team);
    return teams;
}

// The visitor also runs on the own profile, so its status is replaced by the controller's value
// like that of any stored person.
DTOPersonPtr ZuBMDTOContext::getPersonByImid(int64_t imid) {
    auto person = friends_->getPersonByImid(imid);
    if (person)
        visitor_->visitDTOPerson(*person);
    return person;
}

std::vector<DTOPersonPtr> ZuBMDTOContext::getFriendListByTeamId(int64_t teamId) {
    auto persons = friends_->getFriendListByTeamId(teamId);
    for (auto& p : persons)
        visitor_->visitDTOPerson(*p);
    return persons;
}

std::vector<DTOPersonPtr> ZuBMDTOContext::getFriends() {
    auto persons = friends_->getFriendList();
    for (auto& p : persons)
        visitor_->visitDTOPerson(*p);
    return persons;
}

ZuBMContactModel::ZuBMContactModel()
    : queue_(DispatchQueue::create("org.quenda.contacts.ZuBMContactModel")) {}

}  // namespace quenda
