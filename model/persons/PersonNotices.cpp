// The person manager's handlers of the server's contact and friend notices: they keep the
// caches in step, build the notify-box messages of friend requests and answers, and announce
// the changes on onPersonChanged.
#include <algorithm>
#include <array>

#include "model/entity/FriendListEntry.h"
#include "model/entity/PersonDataProvider.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/persons/PersonManager.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "runtime/execution/ExecutionHelper.h"

namespace quenda {
namespace {

// A contact result's fields by name, as the person and the user absorb them.
Dictionary valuesOf(const wire::ZuIMSContactResult& notice) {
    // A value that holds none of the three types below is left out, so a name listed in
    // changedProperties may have no entry in the result.
    Dictionary values;
    for (const std::string& name : notice.changedProperties) {
        const auto value = notice.valueForKey(name);
        if (const auto* text = std::get_if<std::string>(&value)) {
            values[name] = *text;
        } else if (const auto* number = std::get_if<int64_t>(&value)) {
            values[name] = *number;
        } else if (const auto* real = std::get_if<double>(&value)) {
            values[name] = *real;
        }
    }
    return values;
}

}  // namespace

// One listed field is enough: {"status", "head"} gives true, while {"status"} alone or an empty
// list gives false. Leaving "status" out of the table lets a presence-only notice be applied to
// the cached record without asking the server.
bool PersonManager::needsReload(const std::vector<std::string>& changedProperties) {
    static constexpr std::array<const char*, 9> kReloadFields = {
        "korvaid",       "nickname", "personal_comment", "head", "name", "birthday",
        "personal_desc", "sex",      "timestamp"};
    return std::any_of(changedProperties.begin(), changedProperties.end(),
                       [](const std::string& name) {
                           return std::find(kReloadFields.begin(), kReloadFields.end(), name) !=
                                  kReloadFields.end();
                       });
}

// Either fetches the person again or patches the cached record in place, then announces the
// change. The fetch blocks its caller, so this must not run on the protocol client's delivery
// threads.
void PersonManager::notify(const std::shared_ptr<wire::ZuIMSContactResult>& notice) {
    if (!notice) {
        return;
    }
    const Dictionary values = valuesOf(*notice);
    const auto& changed = notice->changedProperties;
    // The signed-in user is held apart from the person cache, so a notice about oneself updates
    // the user here and then still goes through the person path below.
    if (notice->imid == signedInUserId()) {
        if (auto user = signedInUser()) {
            user->updateWithContactResult(changed, values);
            // Done after the update above, because the portrait is set from what headPic() gives
            // at that moment.
            if (std::find(changed.begin(), changed.end(), "head") != changed.end()) {
                user->setPortraitImage(user->headPic());
            }
        }
    }
    auto provider = dataProvider();
    const bool presence = std::find(changed.begin(), changed.end(), "status") != changed.end();
    PersonPtr person = provider ? provider->getCachedPersonById(notice->imid) : nullptr;
    // Without a provider the person is null and this branch is taken, which is why the other
    // branch can use the provider unchecked.
    if (needsReload(changed) || !person) {
        person = loadPersonById(UserId(notice->imid));
    } else {
        // Looked up again under the lock: a fetch answered meanwhile may have put a new record.
        std::lock_guard lock(recordsMutex_);
        if (auto now = provider->getCachedPersonById(notice->imid))
            person = now;
        person->updatePersoWithContactResult(changed, values);
        // Stamped under the same lock as the record's update, so no other holder of recordsMutex_
        // sees the new presence without its stamp. With the clock at 7 the stamp becomes 8, later
        // than any fetch numbered up to 7.
        if (presence)
            recordTimes_[notice->imid].presence = ++recordsClock_;
    }
    // The fetch brought no person back, so there is nothing to announce.
    if (!person) {
        return;
    }
    Dictionary data;
    data["personId"] = person->uid();
    data["teamId"] = eventTeamId(getPersonTeamId(UserId(person->uid())));
    data["type"] = std::string("update");
    data["changeField"] = changed;
    fireChanged(data);
}

void PersonManager::add_notify(const std::shared_ptr<ZuIMSAddNotifyResult>& notice) {
    if (!notice) {
        return;
    }
    FriendAddNotice values;
    values.imid = notice->imid;
    values.auto_validate = notice->auto_validate;
    values.requestNote = notice->requestNote.value_or("");
    dispatchFriendNotice([&](ZuBMSysMessage& message) { message.updateWithAddNotify(values); });
}

void PersonManager::ack_notify(const std::shared_ptr<ZuIMSAddAckNotifyResult>& notice) {
    if (!notice) {
        return;
    }
    FriendAddAckNotice values;
    values.imid = notice->imid;
    values.agree = notice->agree;
    values.rejectReason = notice->rejectReason.value_or("");
    dispatchFriendNotice([&](ZuBMSysMessage& message) { message.updateWithAddAckNotify(values); });
}

// Works on its own copy of the links, so a setLinks during the call does not change which
// dispatcher is used. `fill` runs before this returns, which lets the callers capture their locals
// by reference.
void PersonManager::dispatchFriendNotice(const std::function<void(ZuBMSysMessage&)>& fill) {
    const auto l = links();
    auto message = std::make_shared<ZuBMSysMessage>(l.messageServices);
    fill(*message);
    if (l.dispatchSysMessage) {
        l.dispatchSysMessage(message);
    }
}

void PersonManager::friend_change(const std::shared_ptr<ZuIMSFriendChangeNotifyResult>& notice) {
    if (notice) {
        processFriendChange(*notice);
    }
}

void PersonManager::processFriendChange(const ZuIMSFriendChangeNotifyResult& notice) {
    if (!notice.friendChange) {
        return;
    }
    // Items are handled in order and each team is worked out only when its item's turn comes,
    // since an earlier item may have reloaded the member lists. A teamID of -1 stands for the
    // person's cached team, looked up before a handler refreshes that list; it stays -1 for a
    // person in no team.
    for (const auto& item : *notice.friendChange) {
        const int64_t team =
            item.teamID == -1 ? eventTeamId(getPersonTeamId(UserId(item.imid))) : item.teamID;
        switch (item.change) {
            case 1:
                handleAdded(item, team);
                break;
            case 2:
                handleRemoved(item, team);
                break;
            case 3:
                handleMoved(item, team);
                break;
            default:
                break;
        }
    }
}

void PersonManager::handleAdded(const ZuIMSFriendFriendChangeResult& item, int64_t team) {
    auto person = retrieveAndCachePersonById(UserId(item.imid));
    // An uncached team must be brought in by the team list first, because the member fetch below
    // gives nothing for a team that is not cached.
    if (!isTeamCached(TeamId(team))) {
        retrieveAndCacheTeamList();
    }
    retrieveAndCacheTeamWithDetailInfo(TeamId(team));
    // The event goes out even when the fetch failed, then with personId 0.
    const int64_t personId = person ? person->uid() : 0;
    // The staff directory may run the callback later, so it holds the manager weakly and does
    // nothing once the manager is gone.
    std::weak_ptr<PersonManager> weak = self();
    auto announce = [weak, personId, team] {
        ExecutionHelper::runGuarded([&] {
            if (auto me = weak.lock()) {
                Dictionary data;
                data["personId"] = personId;
                data["teamId"] = team;
                data["type"] = std::string("add");
                me->fireChanged(data);
            }
        });
    };
    const auto l = links();
    if (l.addStaff) {
        l.addStaff(person, announce);
    } else {
        announce();
    }
}

void PersonManager::handleRemoved(const ZuIMSFriendFriendChangeResult& item, int64_t team) {
    retrieveAndCacheTeamWithDetailInfo(TeamId(team));
    if (auto entry = getFriendInfo(UserId(item.imid))) {
        entry->monicker = std::string();
    }
    if (auto person = getPersonById(UserId(item.imid))) {
        person->setCommentName(std::string());
    }
    Dictionary data;
    data["personId"] = item.imid;
    data["teamId"] = team;
    data["type"] = std::string("remove");
    const auto l = links();
    // The staff record is read before removeStaff is called, so that the event can still carry it.
    if (l.getCacheStaffById) {
        if (std::any staff = l.getCacheStaffById(item.imid); staff.has_value()) {
            data["staff"] = staff;
        }
    }
    if (l.removeStaff) {
        l.removeStaff(item.imid);
    }
    fireChanged(data);
}

void PersonManager::handleMoved(const ZuIMSFriendFriendChangeResult& item, int64_t team) {
    // Read before the reloads, which rewrite the membership this look-up relies on. For a move
    // from team 3 to team 5 both lists are fetched again; an item that came with teamID -1
    // resolves to the same team here, so no list is reloaded.
    const int64_t oldTeam = eventTeamId(getPersonTeamId(UserId(item.imid)));
    if (oldTeam != team) {
        if (!isTeamCached(TeamId(team))) {
            retrieveAndCacheTeamList();
        }
        retrieveAndCacheTeamWithDetailInfo(TeamId(oldTeam));
        retrieveAndCacheTeamWithDetailInfo(TeamId(team));
    }
    auto person = getPersonById(UserId(item.imid));
    // Applied after the reloads and the person look-up, so that the notice's values land on top of
    // what those cached.
    updateFriendInfo(item);
    Dictionary data;
    data["personId"] = person ? person->uid() : int64_t{0};
    data["teamId"] = team;
    data["oldTeamId"] = oldTeam;
    data["type"] = std::string("update");
    fireChanged(data);
}

void PersonManager::updateFriendInfo(const ZuIMSFriendFriendChangeResult& item) {
    auto entry = getFriendInfo(UserId(item.imid));
    auto person = getInnerPersonById(UserId(item.imid));
    // A field absent from the item leaves the cached values alone. The friend entry and the person
    // are updated independently, as either may be missing.
    if (item.validated) {
        if (entry) {
            entry->validated = *item.validated;
        }
        if (person) {
            // A validated friend gets relation 2, one not yet validated gets 1.
            person->setRelation(*item.validated ? 2 : 1);
        }
    }
    // A monicker that is present but empty still counts, and overwrites the earlier name with an
    // empty one.
    if (item.monicker) {
        if (entry) {
            entry->monicker = item.monicker;
        }
        if (person) {
            person->setCommentName(item.monicker);
        }
    }
}

}  // namespace quenda
