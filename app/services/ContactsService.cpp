/*
 * Answers the contact windows from the core's managers. The list calls read a manager's memory and
 * run the completion before they return, while the staff look-up hands the completion on to the
 * staff manager. The search combines both: it gathers friends and groups first, then lets the
 * staff directory finish the answer. Each manager may be missing on its own, so a method tests
 * just the ones it uses.
 */
#include "app/services/ContactsService.h"

#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/messaging/ConversationManager.h"
#include "model/persons/PersonManager.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZuBMStaff.h"

namespace quenda::app {
namespace {

constexpr const char* kContactsDomain = "org.quenda.contacts";

ErrorPtr notSignedIn() {
    return makeError(kContactsDomain, -1, "not signed in");
}

}  // namespace

CoreContactsService::CoreContactsService(Managers managers) : managers_(std::move(managers)) {}

// `count` goes to the conversation manager unchanged; the ordering and the place of pinned chats
// are decided there.
void CoreContactsService::recentChats(
    size_t count, Completion<std::vector<std::shared_ptr<ZuBMConversation>>> done) {
    if (!managers_.conversations) {
        done.fail(notSignedIn());
        return;
    }
    done(managers_.conversations->getRecentConversation(count), nullptr);
}

void CoreContactsService::teams(Completion<std::vector<std::shared_ptr<ZuBMTeam>>> done) {
    if (!managers_.persons) {
        done.fail(notSignedIn());
        return;
    }
    done(managers_.persons->cachedTeamList(), nullptr);
}

void CoreContactsService::friendsInTeam(TeamId teamId,
                                        Completion<std::vector<std::shared_ptr<ZuBMPerson>>> done) {
    if (!managers_.persons) {
        done.fail(notSignedIn());
        return;
    }
    done(managers_.persons->getCachedMembersByTeamId(teamId), nullptr);
}

void CoreContactsService::groups(Completion<std::vector<std::shared_ptr<ZuBMGroup>>> done) {
    if (!managers_.groups) {
        done.fail(notSignedIn());
        return;
    }
    done(managers_.groups->cachedGroupList(), nullptr);
}

void CoreContactsService::topics(Completion<std::vector<std::shared_ptr<ZuBMTopic>>> done) {
    if (!managers_.topics) {
        done.fail(notSignedIn());
        return;
    }
    done(managers_.topics->cachedLatestTopicList(), nullptr);
}

void CoreContactsService::staff(UserId uid, Completion<std::shared_ptr<ZuBMStaff>> done) {
    if (!managers_.staff) {
        done.fail(notSignedIn());
        return;
    }
    managers_.staff->getStaffById(uid, std::move(done));
}

// Has no error to return, so a missing staff manager and an unknown user both give null.
std::shared_ptr<ZuBMStaff> CoreContactsService::staffForDisplay(int64_t uid) {
    return managers_.staff ? managers_.staff->getStaffForDisplayById(UserId(uid)) : nullptr;
}

// Only the person manager is required. Without the group manager or the staff manager the search
// still succeeds, with that part of the result left empty.
void CoreContactsService::search(const std::string& keyword, Completion<ContactSearch> done) {
    if (!managers_.persons) {
        done.fail(notSignedIn());
        return;
    }
    ContactSearch found;
    std::vector<std::shared_ptr<ZuBMPerson>> friends;
    // Joins the members of all teams into one list: teams of 3 and 2 give 5 entries. Nothing is
    // dropped here, so a person listed in two teams is entered twice.
    for (const auto& team : managers_.persons->cachedTeamList()) {
        if (!team)
            continue;
        auto members = managers_.persons->getCachedMembersByTeamId(TeamId(team->teamId()));
        friends.insert(friends.end(), members.begin(), members.end());
    }
    // A search that returns no value counts as no friends found, not as an error.
    found.friends =
        SmartSearch::searchFriendList(friends, keyword).value_or(SmartSearch::Results{});
    if (managers_.groups)
        found.groups = SmartSearch::searchGroup(managers_.groups->cachedGroupList(), keyword);
    // An empty keyword doesn't go to the directory; the friend and group results are delivered at
    // once.
    if (!managers_.staff || keyword.empty()) {
        done(std::move(found), nullptr);
        return;
    }
    // The directory answers on its own queue; the lists found so far travel with the call.
    managers_.staff->searchStaff(
        keyword, [done = std::move(done), found = std::move(found)](
                     std::vector<std::shared_ptr<ZuBMStaff>> staff, ErrorPtr error) mutable {
            // A directory error travels together with the friends and groups already found, so a
            // receiver can still show those. Both captures are moved out, which needs the
            // `mutable` lambda and makes it good for one call.
            found.staff = std::move(staff);
            done(std::move(found), std::move(error));
        });
}

}  // namespace quenda::app
