#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/contacts/ZuBMMateModel.h"
#include "model/contacts/ZuBMTopicModel.h"
#include "model/entity/ObjectCompare.h"

namespace quenda {

// The refresh-all steps the friend, team and block models share: the server's results merged
// into the held objects and stored, then what came and what went; those gone are removed.
template <class Model, class T>
ZuBMRefreshAllResult mergeAllResults(Model& model, const std::vector<std::shared_ptr<T>>& held,
                                     const ObjectResults& results, const std::string& key) {
    using Objects = std::vector<std::shared_ptr<ZuBMObject>>;
    ZuBMRefreshAllResult all;
    all.records = model.updateOldObjects(held, results);
    const auto current = ObjectResult::objectsFromResults(all.records);
    const Objects old(held.begin(), held.end());
    all.added = ObjectCompare::objectsMinus(current, old, key);
    all.removed = ObjectCompare::objectsMinus(old, current, key);
    model.removeObjects(castObjects<T>(all.removed));
    return all;
}

class ZuBMCache;
class ZuBMDTOTeam;

// The friend teams of the contact model. It holds no teams: reads go to the local store and
// every team read carries its live counts (online persons, stored contacts).
class ZuBMTeamModel : public std::enable_shared_from_this<ZuBMTeamModel> {
  public:
    using Team = std::shared_ptr<ZuBMDTOTeam>;
    using Teams = std::vector<Team>;

    explicit ZuBMTeamModel(ZuBMModelLinks links) : links_(std::move(links)) {}

    Teams getAllTeam();
    Team getTeamById(int64_t tid);
    Team getTeamByImid(int64_t imid);  // the team of a stored contact; none for anyone else
    // The server's teams merged into the held ones and stored; teams the server no longer lists
    // are deleted. A change of counts alone is no change.
    void refreshAllTeam(const Teams& held, Completion<ZuBMRefreshAllResult> done);

    void storeResult(const ObjectResult& result);
    void storeResults(const ObjectResults& results);
    ObjectResults updateOldObjects(const Teams& held, const ObjectResults& results);
    void removeObject(const Team& team);
    void removeObjects(const Teams& teams);

    void notifyChangeResult(const std::shared_ptr<ObjectResult>& result);
    void notifyChangeResults(const ObjectResults& results);
    void notifyAddObject(const Team& team);
    void notifyRemoveObject(const Team& team);
    void notifyAddObjects(const Teams& teams);
    void notifyRemoveObjects(const Teams& teams);
    void notifyTeamChange(int64_t tid);
    void notifyTeamOnlineChange(int64_t tid);  // only "online"

  private:
    void buildTeam(ZuBMDTOTeam& team);

    ZuBMModelLinks links_;
};

// The blocked persons of the contact model, kept in the block cache.
class ZuBMBlockModel : public std::enable_shared_from_this<ZuBMBlockModel> {
  public:
    using Person = std::shared_ptr<ZuBMDTOPerson>;
    using Persons = std::vector<Person>;

    ZuBMBlockModel(ZuBMModelLinks links, std::shared_ptr<ZuBMCache> cache,
                   std::weak_ptr<ZuBMPersonAbs> personAbs)
        : links_(std::move(links)), cache_(std::move(cache)), personAbs_(std::move(personAbs)) {}

    // The blocked persons: stored friends, or persons of the id alone (team -1).
    Persons getAllBlock();
    bool isBlockPerson(int64_t imid);
    void checkBlocksNeedRefresh(TimestampCallback callback);
    void refreshAllBlock(const Persons& held, Completion<ZuBMRefreshAllResult> done);
    void storeListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& timestamp);

    void storeResult(const ObjectResult& result);  // the person joins the block cache
    void storeResults(const ObjectResults& results);
    ObjectResults updateOldObjects(const Persons& held, const ObjectResults& results);
    void removeObject(const Person& person);
    void removeObjects(const Persons& persons);
    // Changes of blocked persons are the friend model's to report.
    void notifyChangeResult(const std::shared_ptr<ObjectResult>& result);
    void notifyChangeResults(const ObjectResults& results);
    void notifyAddObject(const Person& person);     // "isBlock" 1
    void notifyRemoveObject(const Person& person);  // "isBlock" 0
    void notifyAddObjects(const Persons& persons);
    void notifyRemoveObjects(const Persons& persons);

  private:
    ZuBMModelLinks links_;
    std::shared_ptr<ZuBMCache> cache_;
    std::weak_ptr<ZuBMPersonAbs> personAbs_;
};

}  // namespace quenda
