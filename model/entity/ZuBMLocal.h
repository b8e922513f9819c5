#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Error.h"

namespace quenda {

class ZuBMDbPorch;
class ZuBMDTOGroupMember;
class ZuBMDTOImp;
class ZuBMDTOPerson;
class ZuBMDTOTeam;
class ZuBMDTOTopic;
class ZuBMDTOTopicMember;
class ZuBMOnlineStatusController;
struct ZuBMOnlineStatus;

class ZuBMLocalImp {
  public:
    virtual ~ZuBMLocalImp() = default;
};

// The local side of the contact model: contacts, friend teams, topics, topic members and the
// block list in the signed-in user's store, and the online-status list. It keeps nothing: every
// read goes to the store (a failed read looks like one that found nothing), every write goes to
// the store at once and answers the store's error. Runs on the caller's thread.
class ZuBMLocal : public ZuBMLocalImp {
  public:
    using Person = std::shared_ptr<ZuBMDTOPerson>;
    using Team = std::shared_ptr<ZuBMDTOTeam>;
    using Topic = std::shared_ptr<ZuBMDTOTopic>;
    using TopicMember = std::shared_ptr<ZuBMDTOTopicMember>;
    using GroupMember = std::shared_ptr<ZuBMDTOGroupMember>;

    static constexpr int64_t kTopicMissingCode = 9;
    static constexpr const char* kTopicMissingDomain = "原讨论组不存在";

    ZuBMLocal(std::weak_ptr<ZuBMDbPorch> porch, std::weak_ptr<ZuBMDTOImp> dtoImp,
              std::shared_ptr<ZuBMOnlineStatusController> statusController,
              std::function<double()> serverTime = nullptr);

    const std::shared_ptr<ZuBMOnlineStatusController>& statusController() const {
        return statusController_;
    }

    // --- contacts -----------------------------------------------------------------------------
    std::vector<Person> allContacts();
    std::vector<Person> getContactsByImids(const std::vector<int64_t>& ids);
    std::vector<Person> getContactsByTeamId(int64_t teamId);
    Person contact(int64_t imid);
    Person user(int64_t uid);
    ErrorPtr updateContact(const Person& person);
    ErrorPtr updateContacts(const std::vector<Person>& persons);

    // --- friend teams -------------------------------------------------------------------------
    std::optional<std::vector<Team>> allTeams();
    Team getTeamByTeamId(int64_t tid);
    ErrorPtr updateTeam(const Team& team);
    // Stops at the first failure and answers it; the teams before it stay written.
    ErrorPtr updateTeams(const std::vector<Team>& teams);
    ErrorPtr removeTeam(int64_t tid);
    ErrorPtr removeTeams(const std::vector<int64_t>& tids);

    // --- online status ------------------------------------------------------------------------
    uint64_t getOnlineCount(int64_t teamId);
    void addOnlineStatus(const ZuBMOnlineStatus& status);
    void removeOnlineStatus(int64_t imid);
    std::shared_ptr<ZuBMOnlineStatus> onlineStatus(int64_t imid);

    // --- members and the block list -----------------------------------------------------------
    ErrorPtr updateTopicMember(const TopicMember& member);
    ErrorPtr removeTopicMember(const TopicMember& member);
    ErrorPtr removeTopicMember(const GroupMember& member);
    bool isExistTopicMember(const TopicMember& member);
    ErrorPtr removeTopicMemberAtTopic(int64_t memberId, int64_t topicId);
    std::vector<TopicMember> topicMembers(int64_t topicId);
    ErrorPtr updateMember(const GroupMember& member);
    ErrorPtr removeMember(const GroupMember& member);
    bool isExistMember(const GroupMember& member);
    std::vector<GroupMember> blockMembers();

    // --- topics -------------------------------------------------------------------------------
    std::vector<Topic> allTopics();  // stored topics with an id above 0
    Topic topic(int64_t topicId);
    std::vector<Topic> latestTopics(uint64_t count);
    ErrorPtr updateTopic(const Topic& topic);
    ErrorPtr updateTopices(const std::vector<Topic>& topics);
    ErrorPtr updateTopicWithDAOChange(int64_t topicId, const SqlChange& change);
    // Applies the properties the topic has to a copy of the stored topic and stores it; an error
    // ("原讨论组不存在", 9) when the topic is not stored.
    ErrorPtr updateTopicProperties(int64_t topicId, const Dictionary& properties);
    void removeTopic(int64_t topicId);

    // The protocol client's current server time, seconds since 1970 (0 without one).
    double nowServerTime() const { return serverTime_ ? serverTime_() : 0; }

  private:
    ErrorPtr removeMemberRow(int64_t memberId, int32_t memberType, int64_t charId,
                             int32_t charType);
    bool memberRowExists(int64_t memberId, int32_t memberType, int64_t charId, int32_t charType);

    std::weak_ptr<ZuBMDbPorch> porch_;
    std::weak_ptr<ZuBMDTOImp> dtoImp_;
    std::shared_ptr<ZuBMOnlineStatusController> statusController_;
    std::function<double()> serverTime_;
};

}  // namespace quenda
