/*
 * Keeps persons, friend teams and friend-list entries in memory caches and moves persons and teams
 * between those caches and the database. Database rows become ZuBMPerson objects in personFromRow
 * and enter through cachePerson; saving takes snapshots of the caches and turns them back into
 * rows. Each cache can be swapped or set to null at run time, so the methods fetch the pointer
 * once and test it before use. Work on the database needs a porch from the base class and quietly
 * does nothing without one.
 */
#include "model/entity/PersonDataProvider.h"

#include <algorithm>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "runtime/log/LogHelper.h"
#include "model/store/CharacterDAO.h"
#include "model/store/TeamDAO.h"
#include "model/store/ZuBMDAOCharacter.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

PersonDataProvider::PersonDataProvider(std::weak_ptr<IEntityServices> bizFacadeImp,
                                       PorchSource porchSource)
    : BaseDataProvider(std::move(porchSource)),
      bizFacadeImp_(std::move(bizFacadeImp)),
      personCache_(std::make_shared<DictionaryCache<ZuBMObject>>()),
      teamListCache_(std::make_shared<DictionaryCache<ZuBMTeam>>()),
      friendCache_(std::make_shared<DictionaryCache<FriendListEntry>>()) {}

// cachesMutex_ protects the pointer, not the cache's contents. The caller gets its own shared
// pointer, so an operation that has begun finishes on the old cache even if setPersonCache swaps
// it meanwhile. The other two caches follow the same pattern.
std::shared_ptr<DictionaryCache<ZuBMObject>> PersonDataProvider::personCache() const {
    std::lock_guard lock(cachesMutex_);
    return personCache_;
}
void PersonDataProvider::setPersonCache(std::shared_ptr<DictionaryCache<ZuBMObject>> cache) {
    std::lock_guard lock(cachesMutex_);
    personCache_ = std::move(cache);
}
std::shared_ptr<DictionaryCache<ZuBMTeam>> PersonDataProvider::teamListCache() const {
    std::lock_guard lock(cachesMutex_);
    return teamListCache_;
}
void PersonDataProvider::setTeamListCache(std::shared_ptr<DictionaryCache<ZuBMTeam>> cache) {
    std::lock_guard lock(cachesMutex_);
    teamListCache_ = std::move(cache);
}
std::shared_ptr<DictionaryCache<FriendListEntry>> PersonDataProvider::friendCache() const {
    std::lock_guard lock(cachesMutex_);
    return friendCache_;
}
void PersonDataProvider::setFriendCache(std::shared_ptr<DictionaryCache<FriendListEntry>> cache) {
    std::lock_guard lock(cachesMutex_);
    friendCache_ = std::move(cache);
}

void PersonDataProvider::cachePerson(const std::shared_ptr<ZuBMPerson>& person) {
    if (!person) {
        return;
    }
    if (auto cache = personCache()) {
        cache->cacheData(person, person->uid());
    }
}

// The cache holds the base type ZuBMObject, so an entry of another class under this uid gives
// null, as a missing one does.
std::shared_ptr<ZuBMPerson> PersonDataProvider::getCachedPersonById(int64_t uid) const {
    const auto cache = personCache();
    return cache ? std::dynamic_pointer_cast<ZuBMPerson>(cache->getDataById(uid)) : nullptr;
}

std::shared_ptr<ZuBMPerson> PersonDataProvider::getCachedPersonByZuAccount(
    const std::string& account) const {
    const auto cache = personCache();
    if (!cache) {
        return nullptr;
    }
    // There is no index by account, so this walks the cached entries one by one, comparing exactly
    // and case-sensitively. Persons without a user name never match, not even an empty account.
    for (const auto& [key, object] : cache->snapshot()) {
        auto person = std::dynamic_pointer_cast<ZuBMPerson>(object);
        if (!person) {
            continue;
        }
        if (const std::optional<std::string> name = person->userName(); name && *name == account) {
            return person;
        }
    }
    return nullptr;
}

void PersonDataProvider::cacheTeam(const std::shared_ptr<ZuBMTeam>& team) {
    if (!team) {
        return;
    }
    if (auto cache = teamListCache()) {
        cache->cacheData(team, team->teamId());
    }
}

std::shared_ptr<ZuBMTeam> PersonDataProvider::getCachedTeamById(int64_t teamId) const {
    const auto cache = teamListCache();
    return cache ? cache->getDataById(teamId) : nullptr;
}

std::vector<std::shared_ptr<ZuBMTeam>> PersonDataProvider::getCachedTeamList() const {
    const auto cache = teamListCache();
    if (!cache) {
        return {};
    }
    std::vector<std::shared_ptr<ZuBMTeam>> teams = cache->getValueList();
    // Gives callers a fixed order by ascending team id, whatever order the cache returns. The
    // comparison dereferences both entries, which relies on cacheTeam refusing null.
    std::stable_sort(teams.begin(), teams.end(),
                     [](const std::shared_ptr<ZuBMTeam>& a, const std::shared_ptr<ZuBMTeam>& b) {
                         return a->teamId() < b->teamId();
                     });
    return teams;
}

void PersonDataProvider::cacheFriendInfo(const std::shared_ptr<FriendListEntry>& entry) {
    if (!entry) {
        return;
    }
    if (auto cache = friendCache()) {
        cache->cacheData(entry, entry->imid);
    }
    // The remark is also copied to the person, and an unset one is passed on too. This reaches
    // only a person cached beforehand, because cachePerson does not consult the friend cache; it
    // happens even when the friend cache is null.
    if (const std::shared_ptr<ZuBMPerson> person = getCachedPersonById(entry->imid)) {
        person->setCommentName(entry->monicker);
    }
}

std::shared_ptr<FriendListEntry> PersonDataProvider::getFriendInfo(int64_t imid) const {
    const auto cache = friendCache();
    return cache ? cache->getDataById(imid) : nullptr;
}

void PersonDataProvider::savePersonsToDB(const std::vector<std::shared_ptr<ZuBMPerson>>& persons) {
    const std::shared_ptr<ZuBMDbPorch> porch = dbPorch();
    if (!porch) {
        return;
    }
    std::vector<ZuBMDAOCharacter> rows;
    rows.reserve(persons.size());
    for (const std::shared_ptr<ZuBMPerson>& person : persons) {
        if (person) {
            rows.push_back(person->toDAOCharacter());
        }
    }
    // With no person left after skipping nulls there is nothing to write, so the DAO is not
    // called.
    if (rows.empty()) {
        return;
    }
    // All rows go in one call. A failure is only logged; the method returns nothing, so the caller
    // is not told.
    if (auto stored = CharacterDAO(*porch).updateCharacters(rows); !stored) {
        LogHelper::logError(*stored.error());
    }
}

// Writes the teams first, then the persons; friend entries are not stored here. The result of each
// team update is discarded, so the loop carries on with the next team either way.
void PersonDataProvider::saveToDB() {
    const std::shared_ptr<ZuBMDbPorch> porch = dbPorch();
    if (!porch) {
        return;
    }
    if (const auto teams = teamListCache()) {
        TeamDAO teamDAO(*porch);
        for (const auto& [key, team] : teams->snapshot()) {
            (void)teamDAO.updateTeam(team->toDAOTeam());
        }
    }
    std::vector<std::shared_ptr<ZuBMPerson>> persons;
    if (const auto cache = personCache()) {
        for (const auto& [key, object] : cache->snapshot()) {
            // Entries that are not ZuBMPerson are left out, since only persons are converted to
            // rows below.
            if (auto person = std::dynamic_pointer_cast<ZuBMPerson>(object)) {
                persons.push_back(std::move(person));
            }
        }
    }
    savePersonsToDB(persons);
}

// Hands the weak services reference to the new person before filling it from the row. It does not
// cache the person; the callers do that.
std::shared_ptr<ZuBMPerson> PersonDataProvider::personFromRow(const ZuBMDAOCharacter& row) const {
    auto person = std::make_shared<ZuBMPerson>(bizFacadeImp_);
    person->updateWithDAOCharacter(row);
    return person;
}

void PersonDataProvider::loadFromDB() {
    const std::shared_ptr<ZuBMDbPorch> porch = dbPorch();
    if (!porch) {
        return;
    }
    const auto rows = CharacterDAO(*porch).getAllCharactersWithType(ZuBMCharacterType::Person);
    // On a read error the method leaves before touching the cache, so what was cached stays.
    if (!rows) {
        LogHelper::logError(*rows.error());
        return;
    }
    // Rows are added to the present cache without clearing it, so persons not in the database
    // remain. Teams are not loaded here.
    for (const ZuBMDAOCharacter& row : *rows) {
        cachePerson(personFromRow(row));
    }
}

std::shared_ptr<ZuBMPerson> PersonDataProvider::loadCharacterFromDB(int64_t uid) {
    const std::shared_ptr<ZuBMDbPorch> porch = dbPorch();
    if (!porch) {
        return nullptr;
    }
    // valueOr turns a failed query into an empty optional, so an error and an unknown uid both end
    // as null, without a log entry.
    const std::optional<ZuBMDAOCharacter> row = CharacterDAO(*porch)
                                                    .getCharacter(uid, ZuBMCharacterType::Person)
                                                    .valueOr(std::optional<ZuBMDAOCharacter>());
    if (!row) {
        return nullptr;
    }
    // The cache is not asked first: each successful call builds a new object and caches it, so
    // pointers obtained earlier for the same uid refer to a different instance.
    std::shared_ptr<ZuBMPerson> person = personFromRow(*row);
    cachePerson(person);
    return person;
}

}  // namespace quenda
