#pragma once

#include <cstdint>
#include <memory>

#include "runtime/base/ChatTypes.h"

namespace quenda {
class ConversationManager;
class GroupManager;
class LoginManager;
class PersonManager;
class PublicAccountManager;
class StaffManager;
class StatisticManager;
class TopicManager;
class UtilityManager;
class ZuBMBaseCharacter;
class ZuBMUser;
class ZuServerManager;
}  // namespace quenda

namespace quenda::app {

class IChatService;

// The signed-in core as the chat manager and its chat contexts use it: the chat service of the
// session and the managers behind the chat list. Built at the sign-in, dropped at the sign-out.
class ChatCore {
  public:
    std::shared_ptr<IChatService> chats;
    std::shared_ptr<ConversationManager> conversations;
    std::shared_ptr<LoginManager> login;
    std::shared_ptr<PersonManager> persons;
    std::shared_ptr<GroupManager> groups;
    std::shared_ptr<TopicManager> topics;
    std::shared_ptr<PublicAccountManager> publicAccounts;
    std::shared_ptr<ZuServerManager> server;
    std::shared_ptr<UtilityManager> utility;
    std::shared_ptr<StaffManager> staff;
    std::shared_ptr<StatisticManager> statistics;

    // The freshest cached character of that kind and uid (persons, groups, topics, service
    // accounts), or null.
    std::shared_ptr<ZuBMBaseCharacter> cachedCharacter(ZuBMCharacterType type, int64_t uid) const;
    int64_t currentUserId() const;
    // The signed-in user, or null.
    std::shared_ptr<ZuBMUser> currentUser() const;
    bool isOnLine() const;
};

}  // namespace quenda::app
