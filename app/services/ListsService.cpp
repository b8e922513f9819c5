/*
 * Serves the friend, service-account and staff lists by passing each look-up to the manager that
 * keeps them. When that manager is null, direct look-ups return an empty list, null, 0 or false,
 * the two fetches with a completion fail with one common error, and the read receipt is skipped.
 * Nothing is cached here, so every call asks the manager again.
 */
#include "app/services/ListsService.h"

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTeam.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"

namespace quenda::app {
namespace {

// Shared by getPubById and getStaffById, so callers see the same domain and code whichever manager
// is absent.
ErrorPtr listsNotSignedIn() {
    return makeError("org.quenda.lists", -1, "not signed in");
}

}  // namespace

int32_t IListsService::onlinePersonCount(const std::vector<std::shared_ptr<ZuBMPerson>>& persons) {
    return PersonManager::getOnLinePersonCount(persons);
}

// Both parts must match: a team with the default id but another name does not count as the default
// team.
bool IListsService::isDefaultFriendTeam(int64_t teamId, const std::string& name) {
    return teamId == kDefaultTeamId && name == kDefaultTeamName;
}

CoreListsService::CoreListsService(Managers managers) : managers_(std::move(managers)) {}

std::vector<std::shared_ptr<ZuBMTeam>> CoreListsService::cachedTeamList() {
    // Both branches of the conditional need a common type, so the empty vector is spelled out; a
    // bare {} would not compile there.
    return managers_.persons ? managers_.persons->cachedTeamList()
                             : std::vector<std::shared_ptr<ZuBMTeam>>{};
}

std::shared_ptr<ZuBMTeam> CoreListsService::getCachedTeamById(TeamId teamId) {
    return managers_.persons ? managers_.persons->getCachedTeamById(teamId) : nullptr;
}

std::vector<std::shared_ptr<ZuBMPerson>> CoreListsService::getCachedMembersByTeamId(TeamId teamId) {
    return managers_.persons ? managers_.persons->getCachedMembersByTeamId(teamId)
                             : std::vector<std::shared_ptr<ZuBMPerson>>{};
}

int32_t CoreListsService::getOnlinePersonCountByTeamId(TeamId teamId) {
    return managers_.persons ? managers_.persons->getOnlinePersonCountByTeamId(teamId) : 0;
}

std::shared_ptr<ZuBMPerson> CoreListsService::getCachedPersonById(UserId uid) {
    return managers_.persons ? managers_.persons->getCachedPersonById(uid) : nullptr;
}

std::shared_ptr<ZuBMPerson> CoreListsService::getPersonById(UserId uid) {
    return managers_.persons ? managers_.persons->getPersonById(uid) : nullptr;
}

// These have the same type as the friend teams but come from the service-account manager.
// getCachedTeamById asks the person manager, so it is not the look-up for them.
std::vector<std::shared_ptr<ZuBMTeam>> CoreListsService::cachedPubTeamList() {
    return managers_.publicAccounts ? managers_.publicAccounts->cachedTeamList()
                                    : std::vector<std::shared_ptr<ZuBMTeam>>{};
}

std::vector<std::shared_ptr<ZuBMPublicAccount>> CoreListsService::cachedLatestPubList() {
    return managers_.publicAccounts ? managers_.publicAccounts->cachedLatestPubList()
                                    : std::vector<std::shared_ptr<ZuBMPublicAccount>>{};
}

void CoreListsService::getPubById(PublicAccountId uid,
                                  Completion<std::shared_ptr<ZuBMPublicAccount>> done) {
    // Fails the completion before it is moved, so it is handed on or answered here, not both.
    if (!managers_.publicAccounts) {
        done.fail(listsNotSignedIn());
        return;
    }
    managers_.publicAccounts->getPubById(uid, std::move(done));
}

// Also false without a staff manager, so an empty getAllTeamList then reads as not loaded and not
// as an organisation without teams.
bool CoreListsService::isStaffListLoaded() {
    return managers_.staff && managers_.staff->isStaffListLoaded();
}

std::vector<std::shared_ptr<ZuBMTeam>> CoreListsService::getAllTeamList() {
    return managers_.staff ? managers_.staff->getAllTeamList()
                           : std::vector<std::shared_ptr<ZuBMTeam>>{};
}

std::shared_ptr<ZuBMTeam> CoreListsService::getCacheTeamId(TeamId teamId) {
    return managers_.staff ? managers_.staff->getCacheTeamId(teamId) : nullptr;
}

std::shared_ptr<ZuBMStaff> CoreListsService::getCacheStaffById(UserId uid) {
    return managers_.staff ? managers_.staff->getCacheStaffById(uid) : nullptr;
}

void CoreListsService::getStaffById(UserId uid, Completion<std::shared_ptr<ZuBMStaff>> done) {
    if (!managers_.staff) {
        done.fail(listsNotSignedIn());
        return;
    }
    managers_.staff->getStaffById(uid, std::move(done));
}

void CoreListsService::syncReadAckCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    if (managers_.conversations) {
        // The method has no way to report an outcome, so the completion ignores the error and a
        // failed receipt goes unnoticed by the caller.
        managers_.conversations->syncReadAckCharacter(character, Completion<void>([](ErrorPtr) {}));
    }
}

}  // namespace quenda::app
