/*
 * Serves friends and other persons from the local store, merges server answers into it and
 * announces changes of persons and their teams. Persons read from the store pass through
 * buildPerson, which adds the online status, the block flag and the refresh time. Server answers
 * are merged with the held persons, normalized, split between status record, block cache and
 * contact row, and then handed back. Team -1 marks a person in no team, which is how a removed
 * friend can keep its row. Storing notifies nobody; callers do that with the returned results.
 */
#include "model/contacts/ZuBMPersonModel.h"

#include <cmath>

#include "model/contacts/ContactClient.h"
#include "model/contacts/ZuBMContactUpdates.h"
#include "model/contacts/ZuBMTeamModels.h"
#include "model/entity/DetailPersonParam.h"
#include "model/entity/ObjectCompare.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOImp.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMNotify.h"
#include "model/entity/ZuBMOnlineStatus.h"
#include "runtime/base/AnyInteger.h"

namespace quenda {

namespace {

using Objects = std::vector<std::shared_ptr<ZuBMObject>>;


// The plain pointer is only borrowed from the result. It is null when the result has no object or
// one of another type.
ZuBMDTOPerson* personOf(const ObjectResult& result) {
    return dynamic_cast<ZuBMDTOPerson*>(result.object.get());
}

std::shared_ptr<ZuBMDTOPerson> personOf(const std::shared_ptr<ObjectResult>& result) {
    return result ? std::dynamic_pointer_cast<ZuBMDTOPerson>(result->object) : nullptr;
}

ErrorPtr noRemote() {
    return makeError(kLibraryErrorDomain, -1, "no remote refresher");
}

}  // namespace

ZuBMPersonModel::ZuBMPersonModel(ZuBMModelLinks links, std::shared_ptr<ZuBMCache> cache,
                                 ZuBMPersonContext context)
    : links_(std::move(links)), cache_(std::move(cache)), context_(std::move(context)) {}

// --- reading ---------------------------------------------------------------------------------

void ZuBMPersonModel::buildPerson(ZuBMDTOPerson& person) {
    // The refresh time is the client's clock cut to whole seconds, so 100.9 becomes 100; without a
    // client it is 0.
    std::shared_ptr<ZUIMSClient> client = context_.client ? context_.client() : nullptr;
    person.beginRefresh =
        client ? static_cast<int64_t>(std::floor(client->getTime().timeIntervalSince1970)) : 0;
    // A stored status record wins. Without one, a friend (team 0 or above) gets status 0, while a
    // person in no team keeps the status it came with.
    const auto record = links_.localImp ? links_.localImp->onlineStatus(person.imid) : nullptr;
    if (record) {
        person.status = record->status;
        person.cli_type = record->cli_type;
    } else if (person.team >= 0) {
        person.status = 0;
    }
    // If the block model is gone, the person counts as not blocked.
    const auto blocks = blockAbs_.lock();
    person.setIsBlock(blocks && blocks->isBlockPerson(person.imid) ? 1 : 0);
}

ZuBMPersonModel::Persons ZuBMPersonModel::getAllFriend() {
    Persons persons = links_.localImp ? links_.localImp->allContacts() : Persons{};
    for (const auto& person : persons)
        if (person)
            buildPerson(*person);
    return persons;
}

ZuBMPersonModel::Person ZuBMPersonModel::getFriendById(int64_t imid) {
    auto person = links_.localImp ? links_.localImp->contact(imid) : nullptr;
    if (person)
        buildPerson(*person);
    return person;
}

// Never answers null: an id that is not stored gives a new record with team -1. That record has
// not been through buildPerson, so its status, block flag and refresh time are still the defaults.
ZuBMPersonModel::Person ZuBMPersonModel::getFlyweightFriendById(int64_t imid) {
    if (auto person = getFriendById(imid))
        return person;
    auto person = std::make_shared<ZuBMDTOPerson>();
    person->imid = imid;
    person->team = -1;
    return person;
}

ZuBMPersonModel::Persons ZuBMPersonModel::getFriendsByTeamId(int64_t teamId) {
    Persons persons = links_.localImp ? links_.localImp->getContactsByTeamId(teamId) : Persons{};
    for (const auto& person : persons)
        if (person)
            buildPerson(*person);
    return persons;
}

// --- removing --------------------------------------------------------------------------------

ErrorPtr ZuBMPersonModel::removeFriend(int64_t imid) {
    if (!links_.localImp)
        return makeError(kLibraryErrorDomain, -1, "no local store");
    // A contact that is not stored ends in an error before anything is touched. Otherwise the row
    // is not deleted but rewritten with team -1 and validated 0, so getFriendById can still find
    // the person; only the status record is removed.
    auto person = links_.localImp->contact(imid);
    if (!person)
        return makeError(kLibraryErrorDomain, -1, "no stored contact");
    person->team = -1;
    links_.localImp->removeOnlineStatus(imid);
    person->validated = 0;
    return links_.localImp->updateContact(person);
}

// The error of a single id is dropped, so one contact that is not stored does not stop the rest.
void ZuBMPersonModel::removeFriends(const std::vector<int64_t>& ids) {
    for (int64_t id : ids)
        removeFriend(id);
}

void ZuBMPersonModel::removeObject(const Person& person) {
    if (person)
        removeFriend(person->imid);
}

void ZuBMPersonModel::removeObjects(const Persons& persons) {
    removeFriends(ZuBMDTOPerson::IDsFromPersons(persons).value_or(std::vector<int64_t>{}));
}

// --- storing and merging ---------------------------------------------------------------------

void ZuBMPersonModel::normalizeResult(ObjectResult& result) {
    // Has to run before storeResult, which writes a status only when validated is 1. The flag is
    // recomputed only if friend_relation is among the changes: kValidatingRelation gives 1, any
    // other value 0. It is added to the changes too, so that whoever is notified learns of it.
    auto* person = personOf(result);
    if (!person)
        return;
    if (result.cProperties && result.cProperties->count("friend_relation")) {
        person->validated = person->friend_relation == kValidatingRelation ? 1 : 0;
        (*result.cProperties)["validated"] = person->validated;
    }
    // The user's own record is never left in a team, whatever the merge brought.
    if (isMySelf(person->imid))
        person->team = -1;
}

void ZuBMPersonModel::storeResult(const ObjectResult& result) {
    // Keeps the parts that live outside the contact row: the online status and the cached block
    // list. The row itself is written by the callers, storeResults in a batch and updateOldObject
    // singly.
    auto* person = personOf(result);
    if (!person || !result.cProperties)
        return;
    const Dictionary& changes = *result.cProperties;
    if (changes.count("status") && links_.localImp && links_.dtoImp) {
        // The factory takes a shared pointer and only a borrowed one is at hand, so it is given a
        // copy.
        auto copy = std::make_shared<ZuBMDTOPerson>(*person);
        const auto record = links_.dtoImp->createOnlineStatusWithPerson(copy);
        const auto held = links_.localImp->onlineStatus(person->imid);
        // A refresh that began before the held status was read never overwrites it.
        const bool older = held && record && held->timestamp > record->timestamp;
        // A held record stamped 120 is kept against a new one stamped 100, but replaced by another
        // stamped 120. With no held record, the new one is written.
        if (record && !older && person->validated == 1)
            links_.localImp->addOnlineStatus(*record);
    }
    if (cache_) {
        // 1 puts the person on the cached block list and 0 takes it off; any other outcome leaves
        // the list alone.
        const auto block = dictionaryInteger(changes, "isBlock");
        if (block == 1)
            cache_->updateBlockMember(person->imid);
        else if (block == 0)
            cache_->removeBlockMember(person->imid);
    }
}

void ZuBMPersonModel::storeResults(const ObjectResults& results) {
    Persons persons;
    for (const auto& result : results) {
        auto person = personOf(result);
        if (!person)
            continue;
        // A person merged from the server without a known team keeps the stored one; a person
        // never stored is in no team. Writing the "unknown" marker would list it as a friend.
        if (person->team == ZuBMDTOPerson::kUnsetId) {
            const auto stored = links_.localImp ? links_.localImp->contact(person->imid) : nullptr;
            person->team = stored ? stored->team : -1;
        }
        // Comes after the team is filled in, so that the own record still ends with team -1, and
        // before storeResult, which reads validated.
        normalizeResult(*result);
        storeResult(*result);
        persons.push_back(std::move(person));
    }
    // The rows go out in one write, once team and validated are settled for the whole batch.
    if (links_.localImp && !persons.empty())
        links_.localImp->updateContacts(persons);
}

// Pairs held persons with results by imid. The merged records are already stored when they are
// returned, so a caller can announce them at once.
ObjectResults ZuBMPersonModel::updateOldObjects(const Persons& held, const ObjectResults& results) {
    auto merged = ObjectCompare::combineObjects(Objects(held.begin(), held.end()), results, "imid");
    storeResults(merged);
    return merged;
}

ZuBMPersonModel::Result ZuBMPersonModel::updateOldObject(const Person& person,
                                                         const Dictionary& properties) {
    auto result = ObjectCompare::combineObjectE(person, properties);
    if (!result)
        return nullptr;
    normalizeResult(*result);
    storeResult(*result);
    // status and cli_type belong to the online status record, from which buildPerson reads them
    // back, so a change of these two alone writes no contact row. Changes of status and validated
    // leave validated, and the row is written. The keys are taken from a copy; the returned result
    // still lists them.
    Dictionary rowChanges = result->cProperties.value_or(Dictionary{});
    rowChanges.erase("status");
    rowChanges.erase("cli_type");
    if (!rowChanges.empty() && links_.localImp)
        if (auto updated = personOf(result))
            links_.localImp->updateContact(updated);
    return result;
}

// --- notifications ---------------------------------------------------------------------------

void ZuBMPersonModel::notifyChangeResult(const std::shared_ptr<ObjectResult>& result) {
    auto person = personOf(result);
    if (!person || !result->cProperties)
        return;
    if (links_.notifyImp)
        links_.notifyImp->notifyContactChange(person->imid, *result->cProperties);
    // A member's status also counts for its team, so the team's online change is announced along
    // with the person's.
    if (result->cProperties->count("status"))
        if (auto teams = teamAbs_.lock())
            teams->notifyTeamOnlineChange(person->team);
}

// Announces every team with its full set of fields instead of working out which teams a batch
// touched. The batch notifications call it last, after the persons themselves have been announced.
void ZuBMPersonModel::notifyAllTeams() {
    auto teams = teamAbs_.lock();
    if (!teams || !links_.notifyImp)
        return;
    ObjectResults results;
    for (const auto& team : teams->getAllTeam()) {
        auto result = std::make_shared<ObjectResult>();
        result->object = team;
        result->cProperties = team->dictionaryRepresentation();
        results.push_back(std::move(result));
    }
    links_.notifyImp->notifyTeamChanges(results);
}

void ZuBMPersonModel::notifyChangeResults(const ObjectResults& results) {
    if (links_.notifyImp)
        links_.notifyImp->notifyContactChanges(results);
    notifyAllTeams();
}

void ZuBMPersonModel::notifyAddObject(const Person& person) {
    if (!person)
        return;
    if (links_.notifyImp)
        links_.notifyImp->notifyAddContact(person);
    if (auto teams = teamAbs_.lock())
        teams->notifyTeamChange(person->team);
}

// The team is taken from the person as passed, so the record must still name the team being left;
// one already set to -1 no longer leads to it.
void ZuBMPersonModel::notifyRemoveObject(const Person& person) {
    if (!person)
        return;
    if (links_.notifyImp)
        links_.notifyImp->notifyRemoveContact(person);
    if (auto teams = teamAbs_.lock())
        teams->notifyTeamChange(person->team);
}

void ZuBMPersonModel::notifyAddObjects(const Persons& persons) {
    if (links_.notifyImp)
        links_.notifyImp->notifyAddContacts(persons);
    notifyAllTeams();
}

void ZuBMPersonModel::notifyRemoveObjects(const Persons& persons) {
    if (links_.notifyImp)
        links_.notifyImp->notifyRemoveContacts(persons);
    notifyAllTeams();
}

// Builds results that report status 0 as their only change. The persons themselves are not
// altered, and nothing is stored or announced here.
ObjectResults ZuBMPersonModel::offlineResults(const Persons& persons) {
    const Dictionary offline{{"status", int32_t{0}}};
    ObjectResults results;
    for (const auto& person : persons) {
        auto result = std::make_shared<ObjectResult>();
        result->object = person;
        result->cProperties = offline;
        results.push_back(std::move(result));
    }
    return results;
}

// --- refreshing ------------------------------------------------------------------------------

void ZuBMPersonModel::checkContactsNeedRefresh(TimestampCallback callback) {
    if (!links_.refreshImp) {
        callback(nullptr, makeError(kLibraryErrorDomain, -1, "no refresh mechanism"));
        return;
    }
    links_.refreshImp->checkAllFriendChanging(std::move(callback));
}

void ZuBMPersonModel::storeListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& timestamp) {
    if (links_.refreshImp)
        links_.refreshImp->updateContactListTimeStamp(timestamp);
}

void ZuBMPersonModel::refreshAllBrief(const Persons& held, Completion<ZuBMRefreshAllResult> done) {
    if (!links_.remoteImp) {
        done(ZuBMRefreshAllResult{}, noRemote());
        return;
    }
    // The callback keeps the model alive until the server answers, and its copy of held fixes the
    // list that the answer is compared with.
    auto self = shared_from_this();
    links_.remoteImp->refreshAllBriefContact(Completion<ObjectResults>(
        [self, held, done = std::move(done)](ObjectResults results, ErrorPtr error) mutable {
            if (error) {
                done(ZuBMRefreshAllResult{}, error);
                return;
            }
            done(mergeAllResults(*self, held, results, "imid"), nullptr);
        }));
}

DetailPersonInfo ZuBMPersonModel::createDetailInfo(std::vector<std::string> fields) {
    DetailPersonInfo info;
    info.queryFields = std::move(fields);
    std::shared_ptr<ZUIMSClient> client = context_.client ? context_.client() : nullptr;
    // Binding data goes along only if the client's getKorvaer() is true and there is a binding
    // with a non-empty bindKey. In any other case the info carries just the query fields.
    if (client && client->getKorvaer() && context_.staffBinding) {
        if (auto binding = context_.staffBinding(); binding && !binding->bindKey.empty()) {
            info.bKorvaInfo = true;
            info.bindDeviceID = binding->bindDeviceID;
            info.bindKey = binding->bindKey;
        }
    }
    return info;
}

// Shared body of refreshAllImIDs and refreshImIDs, which differ only in the flag. It builds the
// parameters from the ids and the held persons, adjusts the changes in the answer and leaves
// merging and storing to updateOldObjects. A failed request stores nothing.
void ZuBMPersonModel::refreshDetails(const std::vector<int64_t>& ids, const Persons& oldPersons,
                                     bool all, Completion<ObjectResults> done) {
    if (!links_.remoteImp || !links_.dtoImp) {
        done(ObjectResults{}, noRemote());
        return;
    }
    std::vector<DetailPersonParam> params;
    for (const auto& param :
         links_.dtoImp->createDetailParams(links_.dtoImp->findFlyweightPersons(ids, oldPersons)))
        params.push_back(*param);
    auto self = shared_from_this();
    links_.remoteImp->refreshDetailContacts(
        params, createDetailInfo({}),
        Completion<ObjectResults>([self, oldPersons, all, done = std::move(done)](
                                      ObjectResults results, ErrorPtr error) mutable {
            if (error) {
                done(ObjectResults{}, error);
                return;
            }
            // A refresh of all ids takes status out of the changes handed to the merge; a refresh
            // of chosen ids leaves it in.
            if (all) {
                for (const auto& result : results)
                    if (result && result->cProperties)
                        result->cProperties->erase("status");
            } else {
                // One held person with a non-empty korvaid is enough to have the own record
                // treated apart below.
                bool staffHeld = false;
                for (const auto& old : oldPersons)
                    staffHeld = staffHeld || (old && old->korvaid && !old->korvaid->empty());
                if (staffHeld) {
                    for (const auto& result : results) {
                        auto person = personOf(result);
                        if (person && self->isMySelf(person->imid)) {
                            // Only the client type of the own record changes.
                            result->cProperties = Dictionary{{"cli_type", person->cli_type}};
                            break;
                        }
                    }
                }
            }
            done(self->updateOldObjects(oldPersons, results), nullptr);
        }));
}

void ZuBMPersonModel::refreshAllImIDs(const std::vector<int64_t>& ids, const Persons& oldPersons,
                                      Completion<ObjectResults> done) {
    refreshDetails(ids, oldPersons, true, std::move(done));
}

void ZuBMPersonModel::refreshImIDs(const std::vector<int64_t>& ids, const Persons& oldPersons,
                                   Completion<ObjectResults> done) {
    refreshDetails(ids, oldPersons, false, std::move(done));
}

void ZuBMPersonModel::refreshPerson(int64_t imid, const Person& oldPerson,
                                    Completion<Result> done) {
    // Without an old person the held list is empty, and the id alone drives the request.
    refreshImIDs({imid}, oldPerson ? Persons{oldPerson} : Persons{},
                 Completion<ObjectResults>(
                     [done = std::move(done)](ObjectResults merged, ErrorPtr error) mutable {
                         if (error) {
                             done(nullptr, error);
                             return;
                         }
                         // An empty merge is not an error: the caller gets a null result with a
                         // null error and has to test for it.
                         done(merged.empty() ? nullptr : merged.front(), nullptr);
                     }));
}

void ZuBMPersonModel::refreshOnlineStatus(const Persons& persons, Completion<ObjectResults> done) {
    if (!links_.remoteImp || !links_.dtoImp) {
        done(ObjectResults{}, noRemote());
        return;
    }
    std::vector<DetailPersonParam> params;
    for (const auto& param : links_.dtoImp->createDetailParams(persons)) {
        param->timestamp = 0;
        params.push_back(*param);
    }
    // Clears the caller's own records before asking, so a person the server leaves out ends with
    // status 0. One held at 1 and answered with 1 is merged into a record that now says 0.
    for (const auto& person : persons)
        if (person)
            person->status = 0;
    auto self = shared_from_this();
    // imid is asked for along with the two status fields because the merge matches answers to
    // persons by it.
    links_.remoteImp->refreshDetailContacts(
        params, createDetailInfo({"imid", "status", "cli_type"}),
        Completion<ObjectResults>(
            [self, persons, done = std::move(done)](ObjectResults results, ErrorPtr error) mutable {
                // Unlike in refreshDetails, an error does not skip the merge: whatever results
                // came are merged and stored, and the caller receives them together with the
                // error.
                done(self->updateOldObjects(persons, results), std::move(error));
            }));
}

}  // namespace quenda
