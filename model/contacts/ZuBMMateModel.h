#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/contacts/ZuBMTopicModel.h"

namespace quenda {

class ZuBMDTOMember;
class ZuBMDTOPerson;
struct ZuIMSTopicMemberObject;

// What the member and block models ask of the friend model: a person for every id (a stored
// friend, or a record of the id alone), a refresh of persons' details from the server, and
// reports of changed persons.
class ZuBMPersonAbs {
  public:
    virtual ~ZuBMPersonAbs() = default;
    virtual void notifyChangeResult(const std::shared_ptr<ObjectResult>& /*result*/) {}
    virtual void notifyChangeResults(const ObjectResults& /*results*/) {}
    virtual std::shared_ptr<ZuBMDTOPerson> getFlyweightFriendById(int64_t imid) = 0;
    virtual void refreshImIDs(const std::vector<int64_t>& ids,
                              const std::vector<std::shared_ptr<ZuBMDTOPerson>>& oldPersons,
                              Completion<ObjectResults> done) = 0;
};

// The members ("mates") of the user's topics in the contact model: read from the store and
// dressed with the friend data, refreshed from the server, added and removed on the server.
// Changes are passed to the change notifier. Add and delete run one at a time on the model's
// queue.
class ZuBMMateModel : public std::enable_shared_from_this<ZuBMMateModel> {
  public:
    using Mate = std::shared_ptr<ZuBMDTOMember>;
    using Mates = std::vector<Mate>;
    using Topic = std::shared_ptr<ZuBMDTOTopic>;

    ZuBMMateModel(ZuBMModelLinks links, std::weak_ptr<ZuBMPersonAbs> personAbs,
                  std::weak_ptr<ZuBMTopicModel> topicAbs);

    // --- storing and merging ------------------------------------------------------------------
    ErrorPtr storeResult(const ObjectResult& result);
    void storeResults(const ObjectResults& results);
    ObjectResults updateOldObjects(const Mates& oldMates, const ObjectResults& results);
    std::shared_ptr<ObjectResult> updateOldObject(const Mate& mate, const Dictionary& properties);
    void removeObject(const Mate& mate);  // deletes the member's row
    void removeObjects(const Mates& mates);

    // --- notifications ------------------------------------------------------------------------
    void notifyChangeResult(const std::shared_ptr<ObjectResult>& result);
    void notifyChangeResults(const ObjectResults& results);
    void notifyChangeMates(const ObjectResults& results, int64_t topicId);
    void notifyAddObject(const Mate& mate);
    void notifyRemoveObject(const Mate& mate);
    void notifyAddMates(const Mates& mates, int64_t topicId);
    void notifyRemoveMates(const Mates& mates, int64_t topicId);

    // --- building and reading -----------------------------------------------------------------
    static void buildMate(ZuBMDTOMember& mate, const ZuBMDTOTopic& topic);
    void buildInfoResults(const ObjectResults& results);
    Mates getAll(int64_t topicId);
    Mates getObjects(const std::vector<int64_t>& ids, const Topic& topic);
    static Mate findObject(int64_t imid, const Mates& mates, Mate* flyweight = nullptr);
    ErrorPtr checkObjectsNeedRefreshAtRoot(int64_t topicId);
    void updateObjectsRefreshAtRoot(const Topic& topic);

    // --- remote -------------------------------------------------------------------------------
    void refreshAllObject(const Mates& oldMates, const Topic& topic,
                          Completion<ZuBMRefreshAllResult> done);
    void refreshObjects(const Mates& mates, const Topic& topic, Completion<ObjectResults> done);
    // Answers the members the server added (of those passed in) and the server's answer as an
    // error object: code 200 is success.
    void addMates(const std::vector<ZuIMSTopicMemberObject>& members, int64_t topicId,
                  Completion<std::vector<ZuIMSTopicMemberObject>> done);
    void deleteMates(const std::vector<int64_t>& memberIds, int64_t topicId, Completion<void> done);

  private:
    std::shared_ptr<ZuBMDTOPerson> flyweightPerson(int64_t imid);
    Mate mateOf(const std::shared_ptr<ZuBMDTOPerson>& person, const Topic& topic);

    ZuBMModelLinks links_;
    std::weak_ptr<ZuBMPersonAbs> personAbs_;
    std::weak_ptr<ZuBMTopicModel> topicAbs_;
    DispatchQueuePtr queue_;
};

}  // namespace quenda
