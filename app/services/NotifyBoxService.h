#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/groups/BoxMessage.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Ids.h"

namespace quenda {
class ConversationManager;
class GroupManager;
class IEventSource;
class LoginManager;
class PersonManager;
class ZuBMConversation;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMSysMessage;
}  // namespace quenda

namespace quenda::app {

// The two notify boxes (friend requests and group notices) of the signed-in user: the boxes'
// conversations, the stored box messages, the caches the cards are written from and the answers
// to requests. Cache reads never ask the server; the calls marked blocking wait for the server
// and must not run on the GUI thread. A refused or failed answer throws the core's Exception,
// whose raw error carries the server's code.
class INotifyBoxService {
  public:
    virtual ~INotifyBoxService() = default;
    // The box's conversation in the recent list (its unread count and last notice), or null;
    // `box` is ZUBMChatType::FriendNotifyBox or ZUBMChatType::GroupNotifyBox.
    virtual std::shared_ptr<ZuBMConversation> box(ZUBMChatType box) = 0;
    // Clears the box's unread count.
    virtual void markRead(ZUBMChatType box, Completion<void> done) = 0;

    // The signed-in user.
    virtual bool isLogin() = 0;
    virtual bool isOnLine() = 0;
    virtual int64_t currentUserId() = 0;
    // 3: every friend request counts as agreed without verification.
    virtual int64_t friendlyLevel() = 0;

    // Caches only.
    virtual std::shared_ptr<ZuBMPerson> cachedPerson(UserId uid) = 0;
    // The cached person, or one that carries only the id.
    virtual std::shared_ptr<ZuBMPerson> personForDisplay(UserId uid) = 0;
    virtual std::shared_ptr<ZuBMGroup> cachedGroup(GroupId groupId) = 0;
    virtual std::shared_ptr<ZuBMGroup> groupForDisplay(GroupId groupId) = 0;
    virtual bool isMyGroup(GroupId groupId) = 0;

    // Blocking: the display names of the ids, from the cache, the rest fetched in one batch.
    // An id without a person or a name has no entry.
    virtual std::map<UserId, std::string> personNames(const std::vector<UserId>& ids) = 0;
    // Blocking: the person or the group, from the cache or the server; null when none.
    virtual std::shared_ptr<ZuBMPerson> fetchPerson(UserId uid) = 0;
    virtual std::shared_ptr<ZuBMGroup> fetchGroup(GroupId groupId) = 0;

    // The box store: newest first, without the ignored (500) messages.
    virtual std::vector<ZuBoxMessage> queryBoxMessages(ZUBMChatType box) = 0;
    virtual Result<void> saveBoxMessage(const ZuBMSysMessage& message) = 0;
    virtual Result<void> updateMessageStatus(const std::string& uuid, int32_t status) = 0;
    virtual Result<void> deleteBoxMessages(ZUBMChatType box) = 0;

    // Blocking answers.
    virtual int32_t addPerson(UserId uid, const std::string& note, TeamId teamId) = 0;
    virtual void friendAddAck(UserId uid, bool agree, const std::string& reason) = 0;
    virtual Result<void> replyGroupAddition(const nlohmann::json& param, bool agree,
                                            const std::optional<std::string>& reason) = 0;
    virtual Result<void> replyGroupTransfer(const nlohmann::json& param, bool agree) = 0;

    // Events: a box message arrived (its message, or a person whose card was read), and the
    // signed-in user's status changed ("newStatus").
    virtual std::shared_ptr<IEventSource> onBoxNotifyChange() = 0;
    virtual std::shared_ptr<IEventSource> onStatusChange() = 0;
};

// The boxes through the core's managers.
class CoreNotifyBoxService : public INotifyBoxService {
  public:
    struct Managers {
        std::shared_ptr<ConversationManager> conversations;
        std::shared_ptr<LoginManager> login;
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<GroupManager> groups;
    };
    explicit CoreNotifyBoxService(Managers managers);
    std::shared_ptr<ZuBMConversation> box(ZUBMChatType box) override;
    void markRead(ZUBMChatType box, Completion<void> done) override;

    bool isLogin() override;
    bool isOnLine() override;
    int64_t currentUserId() override;
    int64_t friendlyLevel() override;
    std::shared_ptr<ZuBMPerson> cachedPerson(UserId uid) override;
    std::shared_ptr<ZuBMPerson> personForDisplay(UserId uid) override;
    std::shared_ptr<ZuBMGroup> cachedGroup(GroupId groupId) override;
    std::shared_ptr<ZuBMGroup> groupForDisplay(GroupId groupId) override;
    bool isMyGroup(GroupId groupId) override;
    std::map<UserId, std::string> personNames(const std::vector<UserId>& ids) override;
    std::shared_ptr<ZuBMPerson> fetchPerson(UserId uid) override;
    std::shared_ptr<ZuBMGroup> fetchGroup(GroupId groupId) override;
    std::vector<ZuBoxMessage> queryBoxMessages(ZUBMChatType box) override;
    Result<void> saveBoxMessage(const ZuBMSysMessage& message) override;
    Result<void> updateMessageStatus(const std::string& uuid, int32_t status) override;
    Result<void> deleteBoxMessages(ZUBMChatType box) override;
    int32_t addPerson(UserId uid, const std::string& note, TeamId teamId) override;
    void friendAddAck(UserId uid, bool agree, const std::string& reason) override;
    Result<void> replyGroupAddition(const nlohmann::json& param, bool agree,
                                    const std::optional<std::string>& reason) override;
    Result<void> replyGroupTransfer(const nlohmann::json& param, bool agree) override;
    std::shared_ptr<IEventSource> onBoxNotifyChange() override;
    std::shared_ptr<IEventSource> onStatusChange() override;

  private:
    Managers m_;
};

}  // namespace quenda::app
