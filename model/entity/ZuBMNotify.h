#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "model/entity/ObjectResult.h"
#include "model/entity/ZuBMDTOMember.h"
#include "model/entity/ZuBMDTOPerson.h"
#include "model/entity/ZuBMDTOTeam.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

class ZuBMDTOImp;

// Receives the contact model's friend and team changes. Every call does nothing by default.
class ZuBMContactFriendDelegate {
  public:
    virtual ~ZuBMContactFriendDelegate() = default;
    virtual void handleFriendChange(int64_t /*imid*/, const Dictionary& /*changes*/) {}
    virtual void handleTeamAdd(const std::shared_ptr<ZuBMDTOTeam>& /*team*/) {}
    virtual void handleTeamDelete(int64_t /*tid*/) {}
    virtual void handleTeamChange(int64_t /*tid*/, const Dictionary& /*changes*/) {}
    virtual void handleFriendAdd(int64_t /*imid*/, int64_t /*tid*/) {}
    virtual void handleFriendDelete(int64_t /*imid*/, int64_t /*tid*/) {}
    virtual void handleFriendMove(int64_t /*imid*/, int64_t /*fromTid*/, int64_t /*toTid*/) {}
};

// Receives the changes of topic members. Every call does nothing by default.
class ZuBMContactTopicDelegate {
  public:
    virtual ~ZuBMContactTopicDelegate() = default;
    virtual void handleTopicAddMembers(int64_t /*topicId*/, const std::vector<int64_t>& /*ids*/) {}
    virtual void handleTopicRemoveMembers(int64_t /*topicId*/,
                                          const std::vector<int64_t>& /*ids*/) {}
    // Member id to that member's changed properties.
    virtual void handleTopicMembersChange(int64_t /*topicId*/,
                                          const std::map<int64_t, Dictionary>& /*changes*/) {}
};

// Turns the contact model's change reports into delegate calls, synchronously on the caller's
// thread. A delegate that is not set, or gone, drops the calls meant for it.
class ZuBMNotify {
  public:
    using Person = std::shared_ptr<ZuBMDTOPerson>;
    using Mate = std::shared_ptr<ZuBMDTOMember>;

    std::weak_ptr<ZuBMContactFriendDelegate> friendDelegate;
    std::weak_ptr<ZuBMContactTopicDelegate> topicDelegate;
    std::weak_ptr<ZuBMDTOImp> dtoImp;  // held for the models; not used here

    void notifyAddTeams(const std::vector<std::shared_ptr<ZuBMDTOTeam>>& teams);
    void notifyRemoveTeams(const std::vector<std::shared_ptr<ZuBMDTOTeam>>& teams);
    void notifyAddContact(const Person& contact);
    void notifyAddContacts(const std::vector<Person>& contacts);
    void notifyRemoveContact(const Person& contact);
    void notifyRemoveContacts(const std::vector<Person>& contacts);
    // Told also for empty changes.
    void notifyTeamChange(int64_t tid, const Dictionary& changes);
    // Told only when something changed.
    void notifyContactChange(int64_t imid, const Dictionary& changes);
    // Each team's record with its properties as the changes.
    void notifyTeamChanges(const std::vector<std::shared_ptr<ObjectResult>>& results);
    // Each person's record with its changes.
    void notifyContactChanges(const std::vector<std::shared_ptr<ObjectResult>>& results);

    void notifyAddMate(const Mate& mate);
    void notifyAddMates(const std::vector<Mate>& mates, int64_t tid);
    void notifyRemoveMate(const Mate& mate);
    void notifyRemoveMates(const std::vector<Mate>& mates, int64_t tid);
    void notifyChangeMate(const ObjectResult& result);
    // Told only when some record names a member; a later record of a member replaces an earlier.
    void notifyChangeMates(const std::vector<std::shared_ptr<ObjectResult>>& results, int64_t tid);
};

}  // namespace quenda
