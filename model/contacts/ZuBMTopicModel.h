#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/contacts/ZuBMRemote.h"
#include "model/persons/ZuBMRefreshMechanism.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

class ZuBMDTOTopic;
class ZuBMLocal;
class ZuBMNotify;
class ZuBMObject;
class ZuBMTopicInfo;

// The strategy objects the contact model's models share.
struct ZuBMModelLinks {
    std::shared_ptr<ZuBMRemote> remoteImp;
    std::shared_ptr<ZuBMLocal> localImp;
    std::shared_ptr<ZuBMNotify> notifyImp;
    std::shared_ptr<ZuBMDTOImp> dtoImp;
    std::shared_ptr<ZuBMRefreshImp> refreshImp;
};

// A full list refresh: the merged records, the objects that came and went (none on failure).
struct ZuBMRefreshAllResult {
    ObjectResults records;
    std::optional<std::vector<std::shared_ptr<ZuBMObject>>> added;
    std::optional<std::vector<std::shared_ptr<ZuBMObject>>> removed;
};

// The objects of the list that are of class T, in order; no list gives none.
template <class T>
std::vector<std::shared_ptr<T>> castObjects(
    const std::optional<std::vector<std::shared_ptr<ZuBMObject>>>& objects) {
    std::vector<std::shared_ptr<T>> out;
    if (!objects)
        return out;
    for (const auto& object : *objects)
        if (auto cast = std::dynamic_pointer_cast<T>(object))
            out.push_back(std::move(cast));
    return out;
}

// The user's topics in the contact model: every read goes to the local store, refreshes fold
// the server's answers into the stored records. `team` marks list membership: 1 listed, -1
// left or unknown, 0 a record made for an id only. Reads and stores run on the caller's thread;
// quit and rename run one at a time on the model's queue.
class ZuBMTopicModel : public std::enable_shared_from_this<ZuBMTopicModel> {
  public:
    using Topic = std::shared_ptr<ZuBMDTOTopic>;
    using Topics = std::vector<Topic>;
    using Result = std::shared_ptr<ObjectResult>;

    explicit ZuBMTopicModel(ZuBMModelLinks links);

    const ZuBMModelLinks& links() const { return links_; }

    // --- storing and merging ------------------------------------------------------------------
    ErrorPtr storeResult(const ObjectResult& result);
    void storeResults(const ObjectResults& results);
    // Each result merged into its stored or flyweight record, all stored; the new records.
    ObjectResults updateOldObjects(const Topics& oldTopics, const ObjectResults& results);
    Result updateOldObject(const Topic& topic, const std::optional<Dictionary>& properties);
    void addObject(const Topic& topic);        // lists it (team 1)
    void removeObject(const Topic& topic);     // deletes the stored row
    void removeObjects(const Topics& topics);  // stored records marked as left (team -1)
    // The topic model reports nothing itself.
    void notifyChangeResult(const Result&) {}
    void notifyChangeResults(const ObjectResults&) {}
    void notifyAddObject(const Topic&) {}
    void notifyRemoveObject(const Topic&) {}
    void notifyAddObjects(const Topics&) {}
    void notifyRemoveObjects(const std::optional<std::vector<std::shared_ptr<ZuBMObject>>>&) {}

    // --- reading ------------------------------------------------------------------------------
    Topics getAll();
    Topics getLatest(uint64_t count);
    // The stored topic or none; `flyweight` receives it, or a record of the id with team -1.
    Topic getTopic(int64_t topicId, Topic* flyweight = nullptr);
    static Topic findTopic(int64_t topicId, const Topics& topics);
    static Topic findFlyweightTopic(int64_t topicId, const Topics& topics);
    // The owner of a stored topic; none when it is not stored.
    std::optional<int64_t> getOwnerID(int64_t topicId);

    // --- refresh bookkeeping -----------------------------------------------------------------
    void checkTopicsNeedRefresh(TimestampCallback callback);
    void storeListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& timestamp);
    ErrorPtr storeMateListTimeStamp(int64_t timestamp, int64_t topicId);

    // --- remote -------------------------------------------------------------------------------
    // The id list: topics no longer listed are marked as left and reported as removed.
    void refreshAllObject(const Topics& oldTopics, Completion<ZuBMRefreshAllResult> done);
    // Details, message schemes and member totals. A topic whose scheme or total could not be
    // fetched keeps its details and the error is passed on with the records.
    void refreshObjects(const Topics& topics, Completion<ObjectResults> done);
    void refreshObject(const Topic& topic, Completion<Result> done);
    void refreshLatest(uint64_t count, const Topics& oldTopics, Completion<ObjectResults> done);
    void quitToipic(int64_t topicId, Completion<void> done);
    void modifyTopic(const ZuBMTopicInfo& topic, Completion<void> done);

  private:
    ZuBMModelLinks links_;
    DispatchQueuePtr queue_;
};

}  // namespace quenda
