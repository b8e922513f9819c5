/*
 * Keeps the user's topics in step with the server: remote answers are merged into records the
 * caller already holds, written to the local store and handed to a completion. The refreshes share
 * one path, in which updateOldObjects finds or makes a base record by id, combines it with the
 * result and stores the outcome. Without a local store, reads come back empty and writes do
 * nothing; without a remote, the remote calls end in an error. Quit and rename do their work,
 * completion included, in a block on the queue.
 */
#include "model/contacts/ZuBMTopicModel.h"

#include "model/entity/ObjectCompare.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMTopicInfo.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {

namespace {

using Objects = std::vector<std::shared_ptr<ZuBMObject>>;

std::shared_ptr<ZuBMDTOTopic> topicOf(const std::shared_ptr<ObjectResult>& result) {
    return result ? std::dynamic_pointer_cast<ZuBMDTOTopic>(result->object) : nullptr;
}

Objects topicObjectsOf(const std::vector<std::shared_ptr<ZuBMDTOTopic>>& topics) {
    return Objects(topics.begin(), topics.end());
}

// Each record of the first list combined with the first record of the second list for the same
// topic. A record without a partner is left out, unless the second list is known to be
// incomplete (its refresh failed): then it stays as it is.
ObjectResults combineResults(const ObjectResults& first, const ObjectResults& second,
                             bool secondIncomplete) {
    ObjectResults combined;
    // The output follows the order of the first list. With 7 and 8 in first and only 8 in second,
    // a complete second list yields 8 combined, an incomplete one 7 unchanged and 8 combined.
    for (const auto& record : first) {
        const auto topic = topicOf(record);
        if (!topic)
            continue;
        std::shared_ptr<ObjectResult> partner;
        for (const auto& other : second) {
            if (auto t = topicOf(other); t && t->topicID == topic->topicID) {
                partner = other;
                break;
            }
        }
        if (partner)
            combined.push_back(ObjectCompare::combineResult(*record, *partner));
        else if (secondIncomplete)
            combined.push_back(record);
    }
    return combined;
}

}  // namespace

ZuBMTopicModel::ZuBMTopicModel(ZuBMModelLinks links)
    : links_(std::move(links)),
      queue_(DispatchQueue::create("org.quenda.contacts.ZuBMTopicModel")) {}

// --- storing and merging ---------------------------------------------------------------------

ErrorPtr ZuBMTopicModel::storeResult(const ObjectResult& result) {
    auto topic = std::dynamic_pointer_cast<ZuBMDTOTopic>(result.object);
    // A null return does not prove that anything was written: a result holding another kind of
    // object, or an absent store, ends the same way as success.
    if (!topic || !links_.localImp)
        return nullptr;
    return links_.localImp->updateTopic(topic);
}

void ZuBMTopicModel::storeResults(const ObjectResults& results) {
    // Errors of single stores are dropped here, so one failing record neither stops the others nor
    // reaches the caller.
    for (const auto& result : results) {
        if (result)
            storeResult(*result);
    }
}

ObjectResults ZuBMTopicModel::updateOldObjects(const Topics& oldTopics,
                                               const ObjectResults& results) {
    ObjectResults merged;
    for (const auto& result : results) {
        const auto topic = topicOf(result);
        if (!topic)
            continue;
        // The base record comes from the list passed in, not from the store. An id missing from
        // oldTopics is therefore merged into a blank record with team 0.
        auto flyweight = findFlyweightTopic(topic->topicID, oldTopics);
        // A merge that yields no record is skipped, so the returned list can be shorter than
        // results and must not be matched to it by index.
        if (auto record = ObjectCompare::combineObjectWithResult(flyweight, *result))
            merged.push_back(std::move(record));
    }
    storeResults(merged);
    return merged;
}

ZuBMTopicModel::Result ZuBMTopicModel::updateOldObject(
    const Topic& topic, const std::optional<Dictionary>& properties) {
    auto record = ObjectCompare::combineObjectE(topic, properties.value_or(Dictionary{}));
    if (record)
        storeResult(*record);
    return record;
}

void ZuBMTopicModel::addObject(const Topic& topic) {
    if (topic && links_.localImp)
        links_.localImp->updateTopicWithDAOChange(topic->topicID,
                                                  SqlChange{{"TEAM_ID", int64_t{1}}});
}

void ZuBMTopicModel::removeObject(const Topic& topic) {
    if (topic && links_.localImp)
        links_.localImp->removeTopic(topic->topicID);
}

void ZuBMTopicModel::removeObjects(const Topics& topics) {
    if (!links_.localImp)
        return;
    Topics left;
    for (const auto& topic : topics) {
        // A topic the store does not hold has nothing to mark.
        if (auto stored = topic ? links_.localImp->topic(topic->topicID) : nullptr) {
            // The mark goes on the record read from the store; from the caller's topic only the id
            // is used, so its other fields play no part.
            stored->team = -1;
            left.push_back(std::move(stored));
        }
    }
    if (!left.empty())
        links_.localImp->updateTopices(left);
}

// --- reading ---------------------------------------------------------------------------------

ZuBMTopicModel::Topics ZuBMTopicModel::getAll() {
    return links_.localImp ? links_.localImp->allTopics() : Topics{};
}

ZuBMTopicModel::Topics ZuBMTopicModel::getLatest(uint64_t count) {
    return links_.localImp ? links_.localImp->latestTopics(count) : Topics{};
}

ZuBMTopicModel::Topic ZuBMTopicModel::getTopic(int64_t topicId, Topic* flyweight) {
    Topic stored = links_.localImp ? links_.localImp->topic(topicId) : nullptr;
    if (flyweight) {
        if (stored) {
            *flyweight = stored;
        } else {
            *flyweight = std::make_shared<ZuBMDTOTopic>();
            (*flyweight)->topicID = topicId;
            (*flyweight)->team = -1;
        }
    }
    // The return value tells whether the topic is stored: for an unknown id it is null even though
    // flyweight has just received a usable record.
    return stored;
}

ZuBMTopicModel::Topic ZuBMTopicModel::findTopic(int64_t topicId, const Topics& topics) {
    for (const auto& topic : topics) {
        if (topic && topic->topicID == topicId)
            return topic;
    }
    return nullptr;
}

ZuBMTopicModel::Topic ZuBMTopicModel::findFlyweightTopic(int64_t topicId, const Topics& topics) {
    if (auto found = findTopic(topicId, topics))
        return found;
    auto topic = std::make_shared<ZuBMDTOTopic>();
    topic->topicID = topicId;
    // This record is only a base to merge a server result into, hence 0 and not the -1 that
    // getTopic gives an id it does not find.
    topic->team = 0;
    return topic;
}

std::optional<int64_t> ZuBMTopicModel::getOwnerID(int64_t topicId) {
    if (auto stored = getTopic(topicId))
        return stored->ownerUID;
    return std::nullopt;
}

// --- refresh bookkeeping ---------------------------------------------------------------------

void ZuBMTopicModel::checkTopicsNeedRefresh(TimestampCallback callback) {
    if (!links_.refreshImp) {
        callback(nullptr, makeError(kLibraryErrorDomain, -1, "no refresh mechanism"));
        return;
    }
    links_.refreshImp->checkAllTopicChanging(std::move(callback));
}

void ZuBMTopicModel::storeListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& timestamp) {
    if (links_.refreshImp)
        links_.refreshImp->updateTopicListTimeStamp(timestamp);
}

ErrorPtr ZuBMTopicModel::storeMateListTimeStamp(int64_t timestamp, int64_t topicId) {
    if (!links_.localImp)
        return nullptr;
    return links_.localImp->updateTopicProperties(topicId,
                                                  Dictionary{{"matesTimestamp", timestamp}});
}

// --- remote ----------------------------------------------------------------------------------

void ZuBMTopicModel::refreshAllObject(const Topics& oldTopics,
                                      Completion<ZuBMRefreshAllResult> done) {
    if (!links_.remoteImp) {
        done(ZuBMRefreshAllResult{}, makeError(kLibraryErrorDomain, -1, "no remote refresher"));
        return;
    }
    // The callback holds this strong reference, which keeps the model alive until the answer
    // arrives. shared_from_this requires that a shared_ptr already owns the model.
    auto self = shared_from_this();
    links_.remoteImp->refreshAllTopic(
        0, Completion<StampedResults>([self, oldTopics, done = std::move(done)](
                                          StampedResults answer, ErrorPtr error) mutable {
            // Leaving before the comparison matters: an error with an empty answer would otherwise
            // make all old topics look removed.
            if (error) {
                done(ZuBMRefreshAllResult{}, error);
                return;
            }
            ZuBMRefreshAllResult result;
            result.records = self->updateOldObjects(oldTopics, answer.records);
            // The comparison uses the merged records, not the raw answer, so a topic counts as
            // listed only if its merge gave a record. With old topics 1 and 2 and records for 2
            // and 3, added holds 3 and removed holds 1.
            const auto objects = ObjectResult::objectsFromResults(result.records);
            result.added =
                ObjectCompare::objectsMinus(objects, topicObjectsOf(oldTopics), "topicID");
            result.removed =
                ObjectCompare::objectsMinus(topicObjectsOf(oldTopics), objects, "topicID");
            Topics removed;
            for (const auto& object : result.removed.value_or(Objects{}))
                if (auto topic = std::dynamic_pointer_cast<ZuBMDTOTopic>(object))
                    removed.push_back(std::move(topic));
            self->removeObjects(removed);
            done(std::move(result), nullptr);
        }));
}

void ZuBMTopicModel::refreshObjects(const Topics& topics, Completion<ObjectResults> done) {
    if (!links_.remoteImp) {
        done(ObjectResults{}, makeError(kLibraryErrorDomain, -1, "no remote refresher"));
        return;
    }
    auto self = shared_from_this();
    // Three requests run as a chain, each started from the completion before it: details, schemes,
    // totals. done is moved along from callback to callback and is called at whichever step ends
    // the chain.
    links_.remoteImp->refreshDetailTopics(
        topics, Completion<ObjectResults>([self, topics, done = std::move(done)](
                                              ObjectResults details, ErrorPtr error) mutable {
            if (error) {
                done(ObjectResults{}, error);
                return;
            }
            std::vector<std::shared_ptr<ZuBMDTOTopic>> detailTopics;
            for (const auto& record : details)
                if (auto topic = topicOf(record))
                    detailTopics.push_back(topic);
            // The later requests ask only for topics that came back with details, not for the
            // whole list passed in.
            const auto ids =
                ZuBMDTOTopic::IDsFromTopics(detailTopics).value_or(std::vector<int64_t>{});
            auto remote = self->links_.remoteImp;
            remote->refreshTopicSchemes(
                ids, Completion<ObjectResults>([self, topics, done = std::move(done), details, ids,
                                                remote](ObjectResults schemes,
                                                        ErrorPtr schemeError) mutable {
                    // Suppose details hold 7 and 8 and the scheme request fails without records:
                    // both stay as they are. If the totals then succeed for 8 only, 7 is dropped
                    // and 8 goes on to the merge, together with the scheme error.
                    auto combined = combineResults(details, schemes, schemeError != nullptr);
                    remote->refreshTopicTotal(
                        ids,
                        Completion<ObjectResults>(
                            [self, topics, done = std::move(done), combined, schemeError](
                                ObjectResults totals, ErrorPtr totalError) mutable {
                                auto all = combineResults(combined, totals, totalError != nullptr);
                                auto records = self->updateOldObjects(topics, all);
                                // Records are stored and delivered even when a later step failed,
                                // so callers have to look at both arguments. If both steps failed,
                                // the scheme error is passed on.
                                done(std::move(records), schemeError ? schemeError : totalError);
                            }));
                }));
        }));
}

void ZuBMTopicModel::refreshObject(const Topic& topic, Completion<Result> done) {
    refreshObjects(Topics{topic},
                   Completion<ObjectResults>(
                       [done = std::move(done)](ObjectResults records, ErrorPtr error) mutable {
                           // A null record without an error is possible, when the refresh
                           // succeeded but left nothing for the topic.
                           done(records.empty() ? nullptr : records.front(), error);
                       }));
}

void ZuBMTopicModel::refreshLatest(uint64_t count, const Topics& oldTopics,
                                   Completion<ObjectResults> done) {
    if (!links_.remoteImp) {
        done(ObjectResults{}, makeError(kLibraryErrorDomain, -1, "no remote refresher"));
        return;
    }
    ZuIMSTopicGetLatestTopicsRequest request;
    if (links_.refreshImp) {
        // The saved time is text; strtoll gives 0 when it does not start with a number. With no
        // saved time, startTime keeps the request's default.
        if (auto start = links_.refreshImp->getLatestTopicTime())
            request.startTime = std::strtoll(start->c_str(), nullptr, 10);
    }
    request.endTime = 0;
    request.count = static_cast<int32_t>(count);
    auto self = shared_from_this();
    links_.remoteImp->refreshLatestTopics(
        request,
        Completion<LatestTopicResults>([self, oldTopics, done = std::move(done)](
                                           LatestTopicResults answer, ErrorPtr error) mutable {
            if (error) {
                done(ObjectResults{}, error);
                return;
            }
            auto records = self->updateOldObjects(oldTopics, answer.records);
            // The saved time moves on only after the records went through the merge and store. A
            // failed request leaves it alone, so the next one starts from the same point.
            if (answer.latestTime && self->links_.refreshImp)
                self->links_.refreshImp->updateLatestTopicTime(*answer.latestTime);
            done(std::move(records), nullptr);
        }));
}

void ZuBMTopicModel::quitToipic(int64_t topicId, Completion<void> done) {
    auto self = shared_from_this();
    queue_->async([self, topicId, done = std::move(done)]() mutable {
        if (!self->links_.remoteImp) {
            done(makeError(kLibraryErrorDomain, -1, "no remote refresher"));
            return;
        }
        ZuIMSTopicQuitRequest request;
        request.topicID = topicId;
        // The local record only supplies the name; a topic the store does not hold is still quit,
        // by its id.
        if (auto stored = self->getTopic(topicId))
            request.topicName = stored->topicName;
        done(self->links_.remoteImp->quiteTopic(request));
    });
}

void ZuBMTopicModel::modifyTopic(const ZuBMTopicInfo& topic, Completion<void> done) {
    auto self = shared_from_this();
    // The parameter is a reference that may be gone when the block runs, so the two fields needed
    // are copied first. Other fields the caller set are not sent.
    auto edited = std::make_shared<ZuBMTopicInfo>();
    edited->topicId = topic.topicId;
    edited->topicName = topic.topicName;
    queue_->async([self, edited, done = std::move(done)]() mutable {
        if (!self->links_.remoteImp) {
            done(makeError(kLibraryErrorDomain, -1, "no remote refresher"));
            return;
        }
        ZuIMSTopicSetInfoRequest request;
        request.topicID = edited->topicId;
        request.name = edited->topicName;
        auto error = self->links_.remoteImp->ModifyTopic(request);
        if (!error) {
            Topic current;
            // Passing current makes sure the merge has a base: for a topic that is not stored it
            // becomes a blank record with the id, not null.
            self->getTopic(edited->topicId, &current);
            std::optional<Dictionary> properties;
            if (self->links_.dtoImp) {
                if (auto record = self->links_.dtoImp->createObjectResult(
                        "ZuBMDTOTopic", edited.get(), {}, self->links_.dtoImp->mapInfoTopic()))
                    properties = record->cProperties;
            }
            self->updateOldObject(current, properties);
        }
        done(error);
    });
}

}  // namespace quenda
