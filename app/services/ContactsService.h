#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/entity/SmartSearch.h"
#include "platform/foundation/Completion.h"
#include "runtime/base/Ids.h"

namespace quenda {
class ConversationManager;
class GroupManager;
class PersonManager;
class StaffManager;
class TopicManager;
class ZuBMConversation;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMStaff;
class ZuBMTeam;
class ZuBMTopic;
}  // namespace quenda

namespace quenda::app {

// What a contact search found: friends and groups from the lists in memory, colleagues from the
// staff directory.
struct ContactSearch {
    SmartSearch::Results friends;
    SmartSearch::Results groups;
    std::vector<std::shared_ptr<ZuBMStaff>> staff;
};

// The lists of the signed-in user, for the contact and recent-chat windows. Completions may run
// on any thread, also before the call returns.
class IContactsService {
  public:
    virtual ~IContactsService() = default;
    // The recent chats, pinned first, then newest first (at most `count` besides the pinned).
    virtual void recentChats(size_t count,
                             Completion<std::vector<std::shared_ptr<ZuBMConversation>>> done) = 0;
    // The user's friend teams and the friends in one.
    virtual void teams(Completion<std::vector<std::shared_ptr<ZuBMTeam>>> done) = 0;
    virtual void friendsInTeam(TeamId teamId,
                               Completion<std::vector<std::shared_ptr<ZuBMPerson>>> done) = 0;
    virtual void groups(Completion<std::vector<std::shared_ptr<ZuBMGroup>>> done) = 0;
    virtual void topics(Completion<std::vector<std::shared_ptr<ZuBMTopic>>> done) = 0;
    // A colleague of the staff directory (null when there is none of that id).
    virtual void staff(UserId uid, Completion<std::shared_ptr<ZuBMStaff>> done) = 0;
    // Friends, groups and colleagues matching the keyword.
    virtual void search(const std::string& keyword, Completion<ContactSearch> done) = 0;
    // The colleague as the directory shows the user now, from memory (null when unknown).
    virtual std::shared_ptr<ZuBMStaff> staffForDisplay(int64_t uid) = 0;
};

// The lists through the core's conversation list and person, group, topic and staff managers.
class CoreContactsService : public IContactsService {
  public:
    struct Managers {
        std::shared_ptr<ConversationManager> conversations;
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<GroupManager> groups;
        std::shared_ptr<TopicManager> topics;
        std::shared_ptr<StaffManager> staff;
    };
    explicit CoreContactsService(Managers managers);

    void recentChats(size_t count,
                     Completion<std::vector<std::shared_ptr<ZuBMConversation>>> done) override;
    void teams(Completion<std::vector<std::shared_ptr<ZuBMTeam>>> done) override;
    void friendsInTeam(TeamId teamId,
                       Completion<std::vector<std::shared_ptr<ZuBMPerson>>> done) override;
    void groups(Completion<std::vector<std::shared_ptr<ZuBMGroup>>> done) override;
    void topics(Completion<std::vector<std::shared_ptr<ZuBMTopic>>> done) override;
    void staff(UserId uid, Completion<std::shared_ptr<ZuBMStaff>> done) override;
    void search(const std::string& keyword, Completion<ContactSearch> done) override;
    std::shared_ptr<ZuBMStaff> staffForDisplay(int64_t uid) override;

  private:
    Managers managers_;
};

}  // namespace quenda::app
