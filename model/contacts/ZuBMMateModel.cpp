/*
 * Lists, merges, stores and announces the members of topics, a mate being a person's data tied to
 * one topic. Reading starts from stored member rows and dresses them through the person model; a
 * full refresh goes the other way, from server results through buildMate, buildInfoResults and the
 * merge back into rows. Only the membership is written here, not the person's details. Storing and
 * refreshing notify nobody, so callers pass the returned results to the notify methods themselves.
 * The person and topic models are held weakly and may be gone at any call.
 */
#include "model/contacts/ZuBMMateModel.h"

#include "model/entity/ObjectCompare.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOTopic.h"
#include "model/entity/ZuBMDTOTopicMember.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMNotify.h"
#include "model/protocol/ZUIMSTopicModule.h"

namespace quenda {

namespace {

using Objects = std::vector<std::shared_ptr<ZuBMObject>>;

// Gives null both for a null result and for an object of another type, so one test lets a loop
// skip either.
std::shared_ptr<ZuBMDTOMember> mateOfResult(const std::shared_ptr<ObjectResult>& result) {
    return result ? std::dynamic_pointer_cast<ZuBMDTOMember>(result->object) : nullptr;
}

}  // namespace

ZuBMMateModel::ZuBMMateModel(ZuBMModelLinks links, std::weak_ptr<ZuBMPersonAbs> personAbs,
                             std::weak_ptr<ZuBMTopicModel> topicAbs)
    : links_(std::move(links)),
      personAbs_(std::move(personAbs)),
      topicAbs_(std::move(topicAbs)),
      queue_(DispatchQueue::create("org.quenda.contacts.ZuBMMateModel")) {}

// --- storing and merging ---------------------------------------------------------------------

ErrorPtr ZuBMMateModel::storeResult(const ObjectResult& result) {
    // The row is addressed by imid and parentId, so buildMate has to set the topic first. Null is
    // returned whether or not a row was written; a missing store or an object of another type
    // simply writes nothing.
    auto mate = std::dynamic_pointer_cast<ZuBMDTOMember>(result.object);
    if (!mate || !links_.localImp || !links_.dtoImp)
        return nullptr;
    auto row = links_.dtoImp->createDTOTopicMember(mate->imid, mate->parentId);
    if (!row)
        return nullptr;
    row->orderValue = mate->memberOrderValue;
    links_.localImp->updateTopicMember(row);
    return nullptr;
}

void ZuBMMateModel::storeResults(const ObjectResults& results) {
    for (const auto& result : results)
        if (result)
            storeResult(*result);
}

// Merges each result into the held mate with the same imid, or into a new record of the id alone.
// With old mates 1 and 2 and results for 2 and 3, 2 is merged into the held mate and 3 into a new
// record. Merges that give no record are neither stored nor returned.
ObjectResults ZuBMMateModel::updateOldObjects(const Mates& oldMates, const ObjectResults& results) {
    ObjectResults merged;
    for (const auto& result : results) {
        const auto mate = mateOfResult(result);
        if (!mate)
            continue;
        Mate flyweight;
        findObject(mate->imid, oldMates, &flyweight);
        if (auto record = ObjectCompare::combineObjectWithResult(flyweight, *result))
            merged.push_back(std::move(record));
    }
    storeResults(merged);
    return merged;
}

std::shared_ptr<ObjectResult> ZuBMMateModel::updateOldObject(const Mate& mate,
                                                             const Dictionary& properties) {
    auto record = ObjectCompare::combineObjectE(mate, properties);
    if (record)
        storeResult(*record);
    return record;
}

// Deletes by the pair of imid and parentId, so the mate must still carry the topic it is being
// removed from.
void ZuBMMateModel::removeObject(const Mate& mate) {
    if (mate && links_.localImp)
        links_.localImp->removeTopicMemberAtTopic(mate->imid, mate->parentId);
}

void ZuBMMateModel::removeObjects(const Mates& mates) {
    for (const auto& mate : mates)
        removeObject(mate);
}

// --- notifications ---------------------------------------------------------------------------

void ZuBMMateModel::notifyChangeResult(const std::shared_ptr<ObjectResult>& result) {
    if (result && links_.notifyImp)
        links_.notifyImp->notifyChangeMate(*result);
}

void ZuBMMateModel::notifyChangeResults(const ObjectResults& results) {
    for (const auto& result : results)
        notifyChangeResult(result);
}

void ZuBMMateModel::notifyChangeMates(const ObjectResults& results, int64_t topicId) {
    if (links_.notifyImp)
        links_.notifyImp->notifyChangeMates(results, topicId);
}

void ZuBMMateModel::notifyAddObject(const Mate& mate) {
    if (links_.notifyImp)
        links_.notifyImp->notifyAddMate(mate);
}

void ZuBMMateModel::notifyRemoveObject(const Mate& mate) {
    if (links_.notifyImp)
        links_.notifyImp->notifyRemoveMate(mate);
}

void ZuBMMateModel::notifyAddMates(const Mates& mates, int64_t topicId) {
    if (links_.notifyImp)
        links_.notifyImp->notifyAddMates(mates, topicId);
}

void ZuBMMateModel::notifyRemoveMates(const Mates& mates, int64_t topicId) {
    if (links_.notifyImp)
        links_.notifyImp->notifyRemoveMates(mates, topicId);
}

// --- building and reading --------------------------------------------------------------------

void ZuBMMateModel::buildMate(ZuBMDTOMember& mate, const ZuBMDTOTopic& topic) {
    // Ownership is worked out from the topic and overwrites what the mate held; here the owner is
    // the only admin. With ownerUID 7, mate 7 gets both flags true and mate 8 gets both false.
    mate.parentId = topic.topicID;
    const bool owner = mate.imid == topic.ownerUID;
    mate.isOwner = owner;
    mate.isAdmin = owner;
}

// Once the person model is gone, a record of the id alone with team -1 takes its place, so getAll
// can still list the member.
std::shared_ptr<ZuBMDTOPerson> ZuBMMateModel::flyweightPerson(int64_t imid) {
    if (auto persons = personAbs_.lock())
        return persons->getFlyweightFriendById(imid);
    auto person = std::make_shared<ZuBMDTOPerson>();
    person->imid = imid;
    person->team = -1;
    return person;
}

// Copies the person's fields onto the mate and also into the result's changed properties, so that
// the merge receives them as part of the answer. It therefore has to run before updateOldObjects.
void ZuBMMateModel::buildInfoResults(const ObjectResults& results) {
    for (const auto& result : results) {
        const auto mate = mateOfResult(result);
        if (!mate)
            continue;
        auto person = flyweightPerson(mate->imid);
        if (!person)
            continue;
        auto properties = person->dictionaryRepresentation();
        // The order within a topic is kept in memberOrderValue; the person's own orderValue must
        // not reach the mate or its changes.
        properties.erase("orderValue");
        if (!result->cProperties)
            result->cProperties.emplace();
        for (const auto& [key, value] : properties) {
            mate->setValueForKey(key, value);
            (*result->cProperties)[key] = value;
        }
    }
}

ZuBMMateModel::Mate ZuBMMateModel::mateOf(const std::shared_ptr<ZuBMDTOPerson>& person,
                                          const Topic& topic) {
    auto mate = links_.dtoImp ? links_.dtoImp->createMemberWithPerson(person) : nullptr;
    if (mate && topic)
        buildMate(*mate, *topic);
    return mate;
}

ZuBMMateModel::Mates ZuBMMateModel::getAll(int64_t topicId) {
    Mates mates;
    if (!links_.localImp)
        return mates;
    // Read once for all rows. If the topic is not stored, its members are still listed with
    // parentId taken from topicId, but the owner flags are not worked out.
    const auto topic = links_.localImp->topic(topicId);
    for (const auto& member : links_.localImp->topicMembers(topicId)) {
        if (auto mate = mateOf(flyweightPerson(member->memeberId), topic)) {
            if (!topic)
                mate->parentId = topicId;
            mate->memberOrderValue = member->orderValue;
            mates.push_back(std::move(mate));
        }
    }
    return mates;
}

// Follows the order of ids, and a repeated id gives two mates. No member row is read, so
// memberOrderValue is not filled in as getAll does.
ZuBMMateModel::Mates ZuBMMateModel::getObjects(const std::vector<int64_t>& ids,
                                               const Topic& topic) {
    Mates mates;
    for (int64_t id : ids)
        if (auto mate = mateOf(flyweightPerson(id), topic))
            mates.push_back(std::move(mate));
    return mates;
}

// Returns the first mate with the id, or null when none is held. If asked for, flyweight is set
// either way: to the held mate itself, not a copy, or to a new record with team -1. A caller can
// thus use it without a null test and still learn from the return value whether the mate was
// known.
ZuBMMateModel::Mate ZuBMMateModel::findObject(int64_t imid, const Mates& mates, Mate* flyweight) {
    for (const auto& mate : mates) {
        if (mate && mate->imid == imid) {
            if (flyweight)
                *flyweight = mate;
            return mate;
        }
    }
    if (flyweight) {
        *flyweight = std::make_shared<ZuBMDTOMember>();
        (*flyweight)->imid = imid;
        (*flyweight)->team = -1;
    }
    return nullptr;
}

ErrorPtr ZuBMMateModel::checkObjectsNeedRefreshAtRoot(int64_t topicId) {
    return links_.refreshImp ? links_.refreshImp->checkMatesNeedRefresh(topicId) : nullptr;
}

void ZuBMMateModel::updateObjectsRefreshAtRoot(const Topic& topic) {
    if (topic && links_.refreshImp)
        links_.refreshImp->updateMatesRefresh(topic->topicID);
}

// --- remote ----------------------------------------------------------------------------------

void ZuBMMateModel::refreshAllObject(const Mates& oldMates, const Topic& topic,
                                     Completion<ZuBMRefreshAllResult> done) {
    if (!links_.remoteImp || !topic) {
        done(ZuBMRefreshAllResult{}, makeError(kLibraryErrorDomain, -1, "no topic to refresh"));
        return;
    }
    auto self = shared_from_this();
    links_.remoteImp->refreshAllMate(
        topic->topicID, topic->matesTimestamp,
        Completion<StampedResults>([self, oldMates, topic, done = std::move(done)](
                                       StampedResults answer, ErrorPtr error) mutable {
            // Leaving here keeps the rows and the list timestamp as they were, so a failed request
            // is not taken for an empty topic.
            if (error) {
                done(ZuBMRefreshAllResult{}, error);
                return;
            }
            // The topic is set first because updateOldObjects writes rows that are addressed by
            // parentId.
            for (const auto& result : answer.records)
                if (auto mate = mateOfResult(result))
                    buildMate(*mate, *topic);
            self->buildInfoResults(answer.records);
            ZuBMRefreshAllResult result;
            result.records = self->updateOldObjects(oldMates, answer.records);
            if (auto topics = self->topicAbs_.lock())
                topics->storeMateListTimeStamp(answer.timestamp.value_or(0), topic->topicID);
            const auto objects = ObjectResult::objectsFromResults(result.records);
            const Objects old(oldMates.begin(), oldMates.end());
            // Both differences go by imid. Old mates 1 and 2 with merged records 2 and 3 give
            // added 3 and removed 1. The row of 1 is deleted below, while 3 was already stored by
            // updateOldObjects.
            result.added = ObjectCompare::objectsMinus(objects, old, "imid");
            result.removed = ObjectCompare::objectsMinus(old, objects, "imid");
            self->removeObjects(castObjects<ZuBMDTOMember>(result.removed));
            done(std::move(result), nullptr);
        }));
}

void ZuBMMateModel::refreshObjects(const Mates& mates, const Topic& topic,
                                   Completion<ObjectResults> done) {
    auto persons = personAbs_.lock();
    // A missing person model is answered as an empty success, not as an error.
    if (!persons) {
        done(ObjectResults{}, nullptr);
        return;
    }
    std::vector<int64_t> ids;
    std::vector<std::shared_ptr<ZuBMDTOPerson>> old;
    for (const auto& mate : mates) {
        if (mate) {
            ids.push_back(mate->imid);
            old.push_back(mate);
        }
    }
    // The callback does not keep this model alive, as it needs only the static buildMate and
    // findObject. No member row is written here.
    persons->refreshImIDs(
        ids, old,
        Completion<ObjectResults>(
            [mates, topic, done = std::move(done)](ObjectResults results, ErrorPtr error) mutable {
                if (error) {
                    done(ObjectResults{}, error);
                    return;
                }
                for (const auto& result : results) {
                    auto mate = mateOfResult(result);
                    if (!mate)
                        continue;
                    if (topic)
                        buildMate(*mate, *topic);
                    Mate held;
                    // held is set even for an id that is not in mates, so its order can be read
                    // below without a null test.
                    findObject(mate->imid, mates, &held);
                    mate->memberOrderValue = held->memberOrderValue;
                    if (!result->cProperties)
                        result->cProperties.emplace();
                    (*result->cProperties)["memberOrderValue"] = held->memberOrderValue;
                }
                done(std::move(results), nullptr);
            }));
}

void ZuBMMateModel::addMates(const std::vector<ZuIMSTopicMemberObject>& members, int64_t topicId,
                             Completion<std::vector<ZuIMSTopicMemberObject>> done) {
    auto self = shared_from_this();
    // The server call returns its answer directly and so holds up its thread; running it on the
    // queue spares the caller that wait.
    queue_->async([self, members, topicId, done = std::move(done)]() mutable {
        if (!self->links_.remoteImp) {
            done(std::vector<ZuIMSTopicMemberObject>{},
                 makeError(kLibraryErrorDomain, -1, "no remote refresher"));
            return;
        }
        ZuIMSTopicAddMemberRequest request;
        request.topicID = topicId;
        if (self->links_.localImp)
            if (auto stored = self->links_.localImp->topic(topicId))
                request.topicName = stored->topicName;
        // This is a copy, so the members answered below keep the abi value the caller gave them.
        request.members = members;
        for (auto& member : request.members)
            member.abi = 2;
        std::vector<int64_t> added;
        auto answer = self->links_.remoteImp->addTopicMembers(request, &added);
        std::vector<ZuIMSTopicMemberObject> items;
        // Turns the server's ids back into the caller's member objects, in the server's order.
        // Members 5, 6, 7 with added 7, 5 give 7, 5. An id that was not passed in is dropped, and
        // of two members with the same uid the first is taken.
        for (int64_t id : added) {
            for (const auto& member : members) {
                if (member.uid == id) {
                    items.push_back(member);
                    break;
                }
            }
        }
        done(std::move(items), answer);
    });
}

void ZuBMMateModel::deleteMates(const std::vector<int64_t>& memberIds, int64_t topicId,
                                Completion<void> done) {
    auto self = shared_from_this();
    queue_->async([self, memberIds, topicId, done = std::move(done)]() mutable {
        if (!self->links_.remoteImp) {
            done(makeError(kLibraryErrorDomain, -1, "no remote refresher"));
            return;
        }
        ZuIMSTopicDeleteMemberRequest request;
        request.topicID = topicId;
        if (self->links_.localImp)
            if (auto stored = self->links_.localImp->topic(topicId))
                request.topicName = stored->topicName;
        request.members = memberIds;
        // The server's answer is passed on as it is. The local rows stay until removeObject or
        // removeObjects is called.
        done(self->links_.remoteImp->deleteTopicMembers(request));
    });
}

}  // namespace quenda
