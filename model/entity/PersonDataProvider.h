#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/FriendListEntry.h"
#include "model/entity/ZuBMObject.h"
#include "runtime/caches/DictionaryCache.h"
#include "model/store/BaseDataProvider.h"

namespace quenda {

class IEntityServices;
struct ZuBMDAOCharacter;
class ZuBMPerson;
class ZuBMTeam;

// The person manager's three in-memory caches (persons, friend teams, friend-list entries) and
// the moves of persons and teams between them and the user's database. The caches are the
// truth of the running session; the database is what survives it. Every operation may be
// called from any thread: each cache locks itself, and scans and saves work on snapshots.
class PersonDataProvider : public BaseDataProvider {
  public:
    PersonDataProvider(std::weak_ptr<IEntityServices> bizFacadeImp, PorchSource porchSource);

    std::weak_ptr<IEntityServices> bizFacadeImp() const { return bizFacadeImp_; }

    // Persons (and their subclasses) by uid; the cache may hold other objects, which the
    // person lookups do not answer.
    std::shared_ptr<DictionaryCache<ZuBMObject>> personCache() const;
    void setPersonCache(std::shared_ptr<DictionaryCache<ZuBMObject>> cache);
    std::shared_ptr<DictionaryCache<ZuBMTeam>> teamListCache() const;
    void setTeamListCache(std::shared_ptr<DictionaryCache<ZuBMTeam>> cache);
    std::shared_ptr<DictionaryCache<FriendListEntry>> friendCache() const;
    void setFriendCache(std::shared_ptr<DictionaryCache<FriendListEntry>> cache);

    void cachePerson(const std::shared_ptr<ZuBMPerson>& person);
    std::shared_ptr<ZuBMPerson> getCachedPersonById(int64_t uid) const;
    // The first cached person whose user name is exactly the text (case counts); which one is
    // first when several share a name is not defined.
    std::shared_ptr<ZuBMPerson> getCachedPersonByZuAccount(const std::string& account) const;

    // A null team is ignored.
    void cacheTeam(const std::shared_ptr<ZuBMTeam>& team);
    std::shared_ptr<ZuBMTeam> getCachedTeamById(int64_t teamId) const;
    // Every cached team, by ascending team id.
    std::vector<std::shared_ptr<ZuBMTeam>> getCachedTeamList() const;

    // Caches the entry and gives an already cached person of that id the entry's remark (none
    // when the entry has none). A person cached later does not get it.
    void cacheFriendInfo(const std::shared_ptr<FriendListEntry>& entry);
    std::shared_ptr<FriendListEntry> getFriendInfo(int64_t imid) const;

    // Writes the persons' rows in one batch, in order; an error is logged and the caches stay
    // as they are. Nothing without a porch or for no persons.
    void savePersonsToDB(const std::vector<std::shared_ptr<ZuBMPerson>>& persons);
    // Writes every cached friend team (errors ignored), then every cached person in one batch.
    void saveToDB();
    // Fills the person cache from every stored person row; on an error nothing is cached.
    void loadFromDB();
    // The stored person of that id, cached; nothing when there is none or it cannot be read.
    std::shared_ptr<ZuBMPerson> loadCharacterFromDB(int64_t uid);

  private:
    std::shared_ptr<ZuBMPerson> personFromRow(const ZuBMDAOCharacter& row) const;

    std::weak_ptr<IEntityServices> bizFacadeImp_;
    // Replacing a whole cache is rare (tests, session reset); the pointers are read under a lock.
    mutable std::mutex cachesMutex_;
    std::shared_ptr<DictionaryCache<ZuBMObject>> personCache_;
    std::shared_ptr<DictionaryCache<ZuBMTeam>> teamListCache_;
    std::shared_ptr<DictionaryCache<FriendListEntry>> friendCache_;
};

}  // namespace quenda
