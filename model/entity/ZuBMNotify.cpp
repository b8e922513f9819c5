/*
 * Forwards model changes to two weakly held delegates: friendDelegate hears about teams and
 * contacts, topicDelegate about topic members. Each notification locks its delegate for the
 * duration of the call and is dropped, not queued, when the delegate is gone. Contact batches are
 * split into one call per contact, while member batches reach the delegate as a single call.
 * Change notifications unpack comparison results, taking the id from the object and the changes
 * from its properties.
 */
#include "model/entity/ZuBMNotify.h"

namespace quenda {

namespace {

// Keeps the order and any duplicates but leaves out null entries: mates 5, null, 8 give the ids 5
// and 8.
std::vector<int64_t> mateIdsOf(const std::vector<ZuBMNotify::Mate>& mates) {
    std::vector<int64_t> ids;
    for (const auto& mate : mates) {
        if (mate)
            ids.push_back(mate->imid);
    }
    return ids;
}

}  // namespace

void ZuBMNotify::notifyAddTeams(const std::vector<std::shared_ptr<ZuBMDTOTeam>>& teams) {
    if (auto d = friendDelegate.lock()) {
        for (const auto& team : teams)
            d->handleTeamAdd(team);
    }
}

void ZuBMNotify::notifyRemoveTeams(const std::vector<std::shared_ptr<ZuBMDTOTeam>>& teams) {
    if (auto d = friendDelegate.lock()) {
        for (const auto& team : teams) {
            // Only the id is passed on for a removal, so a null team has nothing to report and is
            // skipped.
            if (team)
                d->handleTeamDelete(team->tid);
        }
    }
}

void ZuBMNotify::notifyAddContact(const Person& contact) {
    if (auto d = friendDelegate.lock(); d && contact)
        d->handleFriendAdd(contact->imid, contact->team);
}

void ZuBMNotify::notifyAddContacts(const std::vector<Person>& contacts) {
    // The delegate is locked anew for each contact, so one released midway simply receives no
    // further calls.
    for (const auto& contact : contacts)
        notifyAddContact(contact);
}

void ZuBMNotify::notifyRemoveContact(const Person& contact) {
    if (auto d = friendDelegate.lock(); d && contact) {
        d->handleFriendDelete(contact->imid, contact->team);
    }
}

void ZuBMNotify::notifyRemoveContacts(const std::vector<Person>& contacts) {
    for (const auto& contact : contacts)
        notifyRemoveContact(contact);
}

void ZuBMNotify::notifyTeamChange(int64_t tid, const Dictionary& changes) {
    if (auto d = friendDelegate.lock())
        d->handleTeamChange(tid, changes);
}

void ZuBMNotify::notifyContactChange(int64_t imid, const Dictionary& changes) {
    // An empty change set is not reported for a contact; notifyTeamChange has no such check and
    // forwards it.
    if (changes.empty())
        return;
    if (auto d = friendDelegate.lock())
        d->handleFriendChange(imid, changes);
}

void ZuBMNotify::notifyTeamChanges(const std::vector<std::shared_ptr<ObjectResult>>& results) {
    for (const auto& r : results) {
        // The cast picks out the teams, so null results and results for other objects are skipped.
        // A non-null team also implies a non-null result, which makes the access to r below valid.
        const auto team = r ? std::dynamic_pointer_cast<ZuBMDTOTeam>(r->object) : nullptr;
        if (team)
            notifyTeamChange(team->tid, r->cProperties.value_or(Dictionary{}));
    }
}

void ZuBMNotify::notifyContactChanges(const std::vector<std::shared_ptr<ObjectResult>>& results) {
    for (const auto& r : results) {
        const auto person = r ? std::dynamic_pointer_cast<ZuBMDTOPerson>(r->object) : nullptr;
        // A result without changed properties becomes an empty dictionary, which
        // notifyContactChange then drops.
        if (person)
            notifyContactChange(person->imid, r->cProperties.value_or(Dictionary{}));
    }
}

void ZuBMNotify::notifyAddMate(const Mate& mate) {
    // The topic id comes from the member itself here, while the batch version relies on the tid
    // its caller passes.
    if (auto d = topicDelegate.lock(); d && mate)
        d->handleTopicAddMembers(mate->parentId, {mate->imid});
}

void ZuBMNotify::notifyAddMates(const std::vector<Mate>& mates, int64_t tid) {
    // Sent even when no ids remain, so the handler can receive an empty list.
    if (auto d = topicDelegate.lock())
        d->handleTopicAddMembers(tid, mateIdsOf(mates));
}

void ZuBMNotify::notifyRemoveMate(const Mate& mate) {
    if (auto d = topicDelegate.lock(); d && mate) {
        d->handleTopicRemoveMembers(mate->parentId, {mate->imid});
    }
}

void ZuBMNotify::notifyRemoveMates(const std::vector<Mate>& mates, int64_t tid) {
    if (auto d = topicDelegate.lock())
        d->handleTopicRemoveMembers(tid, mateIdsOf(mates));
}

void ZuBMNotify::notifyChangeMate(const ObjectResult& result) {
    const auto mate = std::dynamic_pointer_cast<ZuBMDTOMember>(result.object);
    if (auto d = topicDelegate.lock(); d && mate) {
        d->handleTopicMembersChange(mate->parentId,
                                    {{mate->imid, result.cProperties.value_or(Dictionary{})}});
    }
}

void ZuBMNotify::notifyChangeMates(const std::vector<std::shared_ptr<ObjectResult>>& results,
                                   int64_t tid) {
    // Keyed by member id, so two results for one member do not merge: the later one replaces the
    // earlier. The handler sees the members in ascending id order.
    std::map<int64_t, Dictionary> changes;
    for (const auto& r : results) {
        const auto mate = r ? std::dynamic_pointer_cast<ZuBMDTOMember>(r->object) : nullptr;
        // A record without changed properties counts as an empty change of its member.
        if (mate)
            changes[mate->imid] = r->cProperties.value_or(Dictionary{});
    }
    // Reached when no result held a member; the handler is then not called at all.
    if (changes.empty())
        return;
    if (auto d = topicDelegate.lock())
        d->handleTopicMembersChange(tid, changes);
}

}  // namespace quenda
