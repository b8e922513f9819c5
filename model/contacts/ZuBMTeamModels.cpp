/*
 * Reads, refreshes, stores and announces the friend teams and the blocked persons. A refresh asks
 * the remote side, and its callback hands the results to mergeAllResults, which calls back into
 * the model's updateOldObjects to combine and store them and into removeObjects for what is gone.
 * Announcing is a separate step left to the caller, as no refresh here calls a notify method.
 * Teams live in the local store and blocked persons in the cache. The links may be null: reads
 * then come back empty, refreshes report an error, and storing or notifying does nothing.
 */
#include "model/contacts/ZuBMTeamModels.h"

#include "model/contacts/ZuBMContactUpdates.h"
#include "model/entity/ObjectCompare.h"
#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOGroupMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "model/entity/ZuBMLocal.h"
#include "model/entity/ZuBMNotify.h"

namespace quenda {

namespace {

using Objects = std::vector<std::shared_ptr<ZuBMObject>>;

}  // namespace

// --- teams -----------------------------------------------------------------------------------

void ZuBMTeamModel::buildTeam(ZuBMDTOTeam& team) {
    // Without a local store the counts stay as they were. Otherwise they are worked out anew on
    // each read and written into the team that was passed in; the total is the size of the team's
    // stored contact list, which is fetched for that purpose.
    if (!links_.localImp)
        return;
    team.online = static_cast<int32_t>(links_.localImp->getOnlineCount(team.tid));
    team.total = static_cast<int32_t>(links_.localImp->getContactsByTeamId(team.tid).size());
}

ZuBMTeamModel::Teams ZuBMTeamModel::getAllTeam() {
    Teams teams = links_.localImp ? links_.localImp->allTeams().value_or(Teams{}) : Teams{};
    for (const auto& team : teams)
        if (team)
            buildTeam(*team);
    return teams;
}

ZuBMTeamModel::Team ZuBMTeamModel::getTeamById(int64_t tid) {
    auto team = links_.localImp ? links_.localImp->getTeamByTeamId(tid) : nullptr;
    if (team)
        buildTeam(*team);
    return team;
}

ZuBMTeamModel::Team ZuBMTeamModel::getTeamByImid(int64_t imid) {
    auto contact = links_.localImp ? links_.localImp->contact(imid) : nullptr;
    // The contact's team id leads to the team, so the result carries live counts just as from
    // getTeamById.
    return contact ? getTeamById(contact->team) : nullptr;
}

void ZuBMTeamModel::refreshAllTeam(const Teams& held, Completion<ZuBMRefreshAllResult> done) {
    if (!links_.remoteImp) {
        done(ZuBMRefreshAllResult{}, makeError(kLibraryErrorDomain, -1, "no remote refresher"));
        return;
    }
    // The callback holds the model and a copy of held, as the reply may come after the caller has
    // dropped both.
    auto self = shared_from_this();
    links_.remoteImp->refreshTeamList(Completion<ObjectResults>(
        [self, held, done = std::move(done)](ObjectResults results, ErrorPtr error) mutable {
            // A failed answer must not reach the merge, which removes held teams missing from the
            // merged results and could so delete teams that still exist.
            if (error) {
                done(ZuBMRefreshAllResult{}, error);
                return;
            }
            // The counts are worked out locally, so they are taken out before the merge. A result
            // whose properties were only "online" and "total" is left with an empty dictionary,
            // the sign of no change that storeResult and notifyChangeResult look for.
            for (const auto& result : results) {
                if (result && result->cProperties) {
                    result->cProperties->erase("online");
                    result->cProperties->erase("total");
                }
            }
            done(mergeAllResults(*self, held, results, "tid"), nullptr);
        }));
}

void ZuBMTeamModel::storeResult(const ObjectResult& result) {
    auto team = std::dynamic_pointer_cast<ZuBMDTOTeam>(result.object);
    // Missing or empty properties mean that nothing changed, and the write is skipped.
    if (!team || !result.cProperties || result.cProperties->empty() || !links_.localImp)
        return;
    // The counts are stored as 0 because buildTeam sets them on each read. This changes the
    // result's own team object, so whoever shares it sees zeros too and should take counts from
    // getTeamById.
    team->online = 0;
    team->total = 0;
    links_.localImp->updateTeam(team);
}

void ZuBMTeamModel::storeResults(const ObjectResults& results) {
    for (const auto& result : results)
        if (result)
            storeResult(*result);
}

ObjectResults ZuBMTeamModel::updateOldObjects(const Teams& held, const ObjectResults& results) {
    // The merged results are stored before they are returned, and mergeAllResults relies on that,
    // as it does no storing of its own.
    auto merged = ObjectCompare::combineObjects(Objects(held.begin(), held.end()), results, "tid");
    storeResults(merged);
    return merged;
}

void ZuBMTeamModel::removeObject(const Team& team) {
    if (team && links_.localImp)
        links_.localImp->removeTeam(team->tid);
}

void ZuBMTeamModel::removeObjects(const Teams& teams) {
    for (const auto& team : teams)
        removeObject(team);
}

void ZuBMTeamModel::notifyChangeResult(const std::shared_ptr<ObjectResult>& result) {
    auto team = result ? std::dynamic_pointer_cast<ZuBMDTOTeam>(result->object) : nullptr;
    if (team && result->cProperties && !result->cProperties->empty() && links_.notifyImp)
        links_.notifyImp->notifyTeamChange(team->tid, *result->cProperties);
}

void ZuBMTeamModel::notifyChangeResults(const ObjectResults& results) {
    for (const auto& result : results)
        notifyChangeResult(result);
}

void ZuBMTeamModel::notifyAddObject(const Team& team) {
    // The single form drops a null team, whereas the list form passes its list on unchecked.
    if (team)
        notifyAddObjects({team});
}

void ZuBMTeamModel::notifyRemoveObject(const Team& team) {
    if (team)
        notifyRemoveObjects({team});
}

void ZuBMTeamModel::notifyAddObjects(const Teams& teams) {
    if (links_.notifyImp)
        links_.notifyImp->notifyAddTeams(teams);
}

void ZuBMTeamModel::notifyRemoveObjects(const Teams& teams) {
    if (links_.notifyImp)
        links_.notifyImp->notifyRemoveTeams(teams);
}

void ZuBMTeamModel::notifyTeamChange(int64_t tid) {
    if (!links_.notifyImp)
        return;
    // Reading through getTeamById puts fresh counts into the notice. For a team that is not stored
    // the notice still goes out, with an empty dictionary.
    auto team = getTeamById(tid);
    links_.notifyImp->notifyTeamChange(tid, team ? team->dictionaryRepresentation() : Dictionary{});
}

void ZuBMTeamModel::notifyTeamOnlineChange(int64_t tid) {
    if (!links_.notifyImp || !links_.localImp)
        return;
    links_.notifyImp->notifyTeamChange(
        tid, Dictionary{{"online", static_cast<int64_t>(links_.localImp->getOnlineCount(tid))}});
}

// --- blocked persons -------------------------------------------------------------------------

ZuBMBlockModel::Persons ZuBMBlockModel::getAllBlock() {
    Persons persons;
    if (!cache_)
        return persons;
    std::vector<std::shared_ptr<ZuBMDTOGroupMember>> members;
    {
        // The lock covers only the copying of the list. The friend lookups below run without it,
        // so the cache is not held while another model is at work.
        std::lock_guard lock(cache_->lock());
        members = cache_->allBlockMember();
    }
    auto friends = personAbs_.lock();
    for (const auto& member : members) {
        if (!member)
            continue;
        // If the friend model is gone, each member becomes a person of the id alone, so the list
        // keeps its length. Null members are left out.
        Person person = friends ? friends->getFlyweightFriendById(member->memeberId) : nullptr;
        if (!person) {
            person = std::make_shared<ZuBMDTOPerson>();
            person->imid = member->memeberId;
            person->team = -1;
        }
        persons.push_back(std::move(person));
    }
    return persons;
}

bool ZuBMBlockModel::isBlockPerson(int64_t imid) {
    return cache_ && cache_->blockMember(imid) != nullptr;
}

void ZuBMBlockModel::checkBlocksNeedRefresh(TimestampCallback callback) {
    if (!links_.refreshImp) {
        callback(nullptr, makeError(kLibraryErrorDomain, -1, "no refresh mechanism"));
        return;
    }
    links_.refreshImp->checkAllGadflyChanging(std::move(callback));
}

void ZuBMBlockModel::refreshAllBlock(const Persons& held, Completion<ZuBMRefreshAllResult> done) {
    if (!links_.remoteImp) {
        done(ZuBMRefreshAllResult{}, makeError(kLibraryErrorDomain, -1, "no remote refresher"));
        return;
    }
    auto self = shared_from_this();
    links_.remoteImp->refreshAllBlock(Completion<ObjectResults>(
        [self, held, done = std::move(done)](ObjectResults results, ErrorPtr error) mutable {
            // As with teams, an error ends the refresh before the merge, so a failed answer
            // unblocks nobody.
            if (error) {
                done(ZuBMRefreshAllResult{}, error);
                return;
            }
            done(mergeAllResults(*self, held, results, "imid"), nullptr);
        }));
}

// A step of its own: refreshAllBlock does not store the list's timestamp, so the caller has to
// hand it in here.
void ZuBMBlockModel::storeListTimeStamp(const std::shared_ptr<ZUIMSTimestampResult>& timestamp) {
    if (links_.refreshImp)
        links_.refreshImp->updateBlockListTimeStamp(timestamp);
}

void ZuBMBlockModel::storeResult(const ObjectResult& result) {
    // Unlike the team model this does not look at the properties. Being in the results is enough
    // to enter the person's id in the cache, and only the id is passed on.
    if (auto person = std::dynamic_pointer_cast<ZuBMDTOPerson>(result.object); person && cache_)
        cache_->updateBlockMember(person->imid);
}

void ZuBMBlockModel::storeResults(const ObjectResults& results) {
    for (const auto& result : results)
        if (result)
            storeResult(*result);
}

ObjectResults ZuBMBlockModel::updateOldObjects(const Persons& held, const ObjectResults& results) {
    auto merged = ObjectCompare::combineObjects(Objects(held.begin(), held.end()), results, "imid");
    storeResults(merged);
    return merged;
}

void ZuBMBlockModel::removeObject(const Person& person) {
    if (person && cache_)
        cache_->removeBlockMember(person->imid);
}

void ZuBMBlockModel::removeObjects(const Persons& persons) {
    for (const auto& person : persons)
        removeObject(person);
}

void ZuBMBlockModel::notifyChangeResult(const std::shared_ptr<ObjectResult>& result) {
    // The friend model is held weakly, and once it is gone the change is dropped silently.
    if (auto persons = personAbs_.lock())
        persons->notifyChangeResult(result);
}

void ZuBMBlockModel::notifyChangeResults(const ObjectResults& results) {
    if (auto persons = personAbs_.lock())
        persons->notifyChangeResults(results);
}

void ZuBMBlockModel::notifyAddObject(const Person& person) {
    // Blocking is announced as a change of the contact, not as a new object, so listeners get the
    // id and the one flag.
    if (person && links_.notifyImp)
        links_.notifyImp->notifyContactChange(person->imid, Dictionary{{"isBlock", int64_t{1}}});
}

void ZuBMBlockModel::notifyRemoveObject(const Person& person) {
    if (person && links_.notifyImp)
        links_.notifyImp->notifyContactChange(person->imid, Dictionary{{"isBlock", int64_t{0}}});
}

void ZuBMBlockModel::notifyAddObjects(const Persons& persons) {
    // Sends one notice for each person, where the team model hands over its whole list in a single
    // call.
    for (const auto& person : persons)
        notifyAddObject(person);
}

void ZuBMBlockModel::notifyRemoveObjects(const Persons& persons) {
    for (const auto& person : persons)
        notifyRemoveObject(person);
}

}  // namespace quenda
