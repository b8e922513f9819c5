#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/contacts/ZuBMMateModel.h"

namespace quenda {

class ZuBMBlockModel;
class ZuBMCache;
class ZuBMTeamModel;

// What the person model asks of the signed-in user's session.
struct ZuBMPersonContext {
    ClientSource client;  // the server time and whether the user is staff
    int64_t selfId = 0;
    // The binding of this device for staff details; none (or no function): details are asked
    // without staff data.
    std::function<std::optional<ZuBMStaffBinding>()> staffBinding;
};

// The friends of the contact model. It holds no persons: every read goes to the local store and
// is completed with the person's online state (from the shared status list) and block flag;
// server refreshes are merged into the held persons and stored, keeping the status list and the
// block cache in step. Runs on the caller's thread; refresh answers come on the thread the
// remote refresher answers on.
class ZuBMPersonModel : public ZuBMPersonAbs, public std::enable_shared_from_this<ZuBMPersonModel> {
  public:
    using Person = std::shared_ptr<ZuBMDTOPerson>;
    using Persons = std::vector<Person>;
    using Result = std::shared_ptr<ObjectResult>;

    static constexpr uint32_t kValidatingRelation = 3;

    ZuBMPersonModel(ZuBMModelLinks links, std::shared_ptr<ZuBMCache> cache,
                    ZuBMPersonContext context);

    void setTeamAbs(std::weak_ptr<ZuBMTeamModel> teams) { teamAbs_ = std::move(teams); }
    void setBlockAbs(std::weak_ptr<ZuBMBlockModel> blocks) { blockAbs_ = std::move(blocks); }

    // --- reading ------------------------------------------------------------------------------
    Persons getAllFriend();
    Person getFriendById(int64_t imid);
    // The stored person, or a person of the id alone in no team (-1); never none.
    Person getFlyweightFriendById(int64_t imid) override;
    Persons getFriendsByTeamId(int64_t teamId);

    // --- removing -----------------------------------------------------------------------------
    // The stored person leaves its team (-1), loses its online record and its validation; the
    // store's error.
    ErrorPtr removeFriend(int64_t imid);
    void removeFriends(const std::vector<int64_t>& ids);
    void removeObject(const Person& person);
    void removeObjects(const Persons& persons);

    // --- storing and merging ------------------------------------------------------------------
    // Keeps the online record and the block cache in step with the result's changes.
    void storeResult(const ObjectResult& result);
    // Each result normalised and applied as above, then every person written in one go.
    void storeResults(const ObjectResults& results);
    ObjectResults updateOldObjects(const Persons& held, const ObjectResults& results);
    // The person's row is written only when something beyond its online state changed.
    Result updateOldObject(const Person& person, const Dictionary& properties);
    // The validation follows a changed relation; the user's own record is in no team.
    void normalizeResult(ObjectResult& result);

    // --- notifications ------------------------------------------------------------------------
    void notifyChangeResult(const std::shared_ptr<ObjectResult>& result) override;
    void notifyChangeResults(const ObjectResults& results) override;
    void notifyAddObject(const Person& person);
    void notifyRemoveObject(const Person& person);
    void notifyAddObjects(const Persons& persons);
    void notifyRemoveObjects(const Persons& persons);
    // One result per person, each with the changes {"status": 0}.
    static ObjectResults offlineResults(const Persons& persons);

    // --- refreshing ---------------------------------------------------------------------------
    void checkContactsNeedRefresh(TimestampCallback callback);
    void storeListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& timestamp);
    // The server's brief friend list merged into the held persons; what came and what went.
    void refreshAllBrief(const Persons& held, Completion<ZuBMRefreshAllResult> done);
    // Details of the ids merged into the held persons; the held online state is kept.
    void refreshAllImIDs(const std::vector<int64_t>& ids, const Persons& oldPersons,
                         Completion<ObjectResults> done);
    // Details of the ids merged into the held persons, online state included.
    void refreshImIDs(const std::vector<int64_t>& ids, const Persons& oldPersons,
                      Completion<ObjectResults> done) override;
    // One person's details; none when the server gave none.
    void refreshPerson(int64_t imid, const Person& oldPerson, Completion<Result> done);
    // The online state and client type of the persons (all taken as offline first). The merge
    // runs and the answer comes also with an error, with what arrived.
    void refreshOnlineStatus(const Persons& persons, Completion<ObjectResults> done);

    DetailPersonInfo createDetailInfo(std::vector<std::string> fields);

  private:
    void buildPerson(ZuBMDTOPerson& person);
    bool isMySelf(int64_t imid) const { return context_.selfId != 0 && imid == context_.selfId; }
    void refreshDetails(const std::vector<int64_t>& ids, const Persons& oldPersons, bool all,
                        Completion<ObjectResults> done);
    void notifyAllTeams();

    ZuBMModelLinks links_;
    std::shared_ptr<ZuBMCache> cache_;
    ZuBMPersonContext context_;
    std::weak_ptr<ZuBMTeamModel> teamAbs_;
    std::weak_ptr<ZuBMBlockModel> blockAbs_;
};

}  // namespace quenda
