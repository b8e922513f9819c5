#include "app/chat/ChatCore.h"

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "model/entity/ZuBMUser.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/persons/PersonManager.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/session/LoginManager.h"

namespace quenda::app {

std::shared_ptr<ZuBMBaseCharacter> ChatCore::cachedCharacter(ZuBMCharacterType type,
                                                             int64_t uid) const {
    switch (type) {
        case ZuBMCharacterType::Group:
            return groups ? groups->getCachedGroupById(GroupId(uid)) : nullptr;
        case ZuBMCharacterType::Topic:
            return topics ? topics->getCachedTopicById(TopicId(uid)) : nullptr;
        case ZuBMCharacterType::Person:
            return persons ? persons->getCachedPersonById(UserId(uid)) : nullptr;
        case ZuBMCharacterType::PublicAccount:
            return publicAccounts ? publicAccounts->getCachedPubById(PublicAccountId(uid))
                                  : nullptr;
        default:
            return nullptr;
    }
}

int64_t ChatCore::currentUserId() const {
    return login ? login->currentUserId() : 0;
}

std::shared_ptr<ZuBMUser> ChatCore::currentUser() const {
    return login ? login->currentUser() : nullptr;
}

bool ChatCore::isOnLine() const {
    auto user = login ? login->currentUser() : nullptr;
    return user && user->isOnLine();
}

}  // namespace quenda::app
