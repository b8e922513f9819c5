// The message service's synchronisation road and the hooks of received messages that reach
// other managers (the group notify box, the topic manager).
#include <algorithm>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "model/messaging/ConversationManager.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSPacket.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

// Takes in messages that arrive by sync or history, reports read positions, and turns certain
// received messages into work for other managers. The two storing methods hop onto the service
// queue with only a weak reference, so a queued task doesn't keep the service alive and answers
// its callback with an error if the service is gone. On the sync path a group notice is given its
// new peer first, then stored, then told to the listeners, and the callback comes last. Topic
// messages go out through hooks that share the service's mutex with their setter.
void ZuBMMessageService::syncMessage(const ZuBMMessagePtr& message, bool backg, int64_t unreadCount,
                                     Completion<void> callback) {
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async(
        [weak, message, backg, unreadCount, callback = std::move(callback)]() mutable {
            auto self = weak.lock();
            if (!self || !self->environment_.porch) {
                callback(makeError("ZuBMMessageService", -1, "not signed in"));
                return;
            }
            if (!message) {
                callback(makeError("ZuBMMessageService", -2, "no message"));
                return;
            }
            applyGroupNotifyPeer(message);
            (void)self->store(message);  // stored or not, the listeners hear of it
            for (const auto& listener : self->listeners()) {
                listener->onMessageSynced(message, unreadCount, backg);
            }
            callback(nullptr);
        });
}

// Builds the event from the environment and sends it through the client's event module; without a
// client the callback fails at once and nothing is sent.
void ZuBMMessageService::sendSeenEvent(int64_t accountId, MessageId seen,
                                       Completion<void> callback) {
    const uint64_t sBasemsgid = seen.value();
    auto client = environment_.client;
    if (!client) {
        callback.fail(makeError("ZuBMMessageService", -1, "not signed in"));
        return;
    }
    // Seconds become whole milliseconds, so 1700000000.25 gives 1700000000250. The same value
    // serves as the event's time and as its own base id, while the id of the seen message travels
    // separately in s_baseMsgID.
    const auto now = static_cast<int64_t>(environment_.nowSeconds() * 1000.0);
    ZUIMSEventRequestObject request;
    request.chatType = EChatType::PublicAccount;
    request.toUID = accountId;
    request.time = now;
    request.baseMsgID = now;
    request.s_baseMsgID = static_cast<int64_t>(sBasemsgid);
    request.source = "pachat";
    request.type = "seen";
    // User, account and seen id joined by commas: user 7 having seen message 900 of account 42
    // gives "7,42,900".
    request.key = std::to_string(environment_.userId) + "," + std::to_string(accountId) + "," +
                  std::to_string(sBasemsgid);
    client->eventMoudle().sendEventRequestWithObj(
        request, ZUIMSEventModule::PacketResult(
                     [callback = std::move(callback)](ZUIMSPacketPtr reply,
                                                      ErrorPtr error) mutable {
                         // An error that is already set is passed on unchanged. Otherwise a reply
                         // with another code, say 403, becomes an error that carries 403.
                         if (!error && reply && reply->getResponseCode() != 200)
                             error = makeError("ZuBMMessageService", reply->getResponseCode(),
                                               "the seen event was refused");
                         callback(error);
                     },
                     makeError("ZuBMMessageService", -1, "the seen event was dropped")));
}

// The batch is moved into the task, and the callback receives whatever storeBatch returns.
void ZuBMMessageService::storeHistory(std::vector<ZuBMMessagePtr> messages,
                                      Completion<void> callback) {
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async(
        [weak, messages = std::move(messages), callback = std::move(callback)]() mutable {
            auto self = weak.lock();
            callback(self ? self->storeBatch(messages, kSourceHistory, false)
                          : makeError("ZuBMMessageService", -1, "not signed in"));
        });
}

void ZuBMMessageService::setTopicHooks(TopicHooks hooks) {
    std::lock_guard lock(mutex_);
    topicHooks_ = std::move(hooks);
}

// Matches exact values, not ranges: 201 is in the list, 202 is not.
bool ZuBMMessageService::isGroupNotifyType(int32_t sysType) {
    static constexpr int32_t kTypes[] = {200, 201, 210, 220, 221, 225, 226, 230, 231, 232, 240};
    return std::find(std::begin(kTypes), std::end(kTypes), sysType) != std::end(kTypes);
}

// Changes the shared message object itself, so it has to run before the store and the listeners
// see the message. A null message fails the cast and is left alone.
void ZuBMMessageService::applyGroupNotifyPeer(const ZuBMMessagePtr& message) {
    auto system = std::dynamic_pointer_cast<ZuBMSysMessage>(message);
    if (!system || system->chatType() != ZUBMChatType::Group || !system->contentSys() ||
        !isGroupNotifyType(system->contentSys()->sysType)) {
        return;
    }
    system->setOpposite(ConversationManager::getSystemNotifyCharacter(
        static_cast<int32_t>(ZUBMChatType::GroupNotifyBox)));
}

// The message must not be null. Only its first content is checked for a system type, and a message
// with no contents still counts.
void ZuBMMessageService::noticeTopic(const ZuBMMessagePtr& message) {
    if (message->chatType() != ZUBMChatType::Topic || !message->opposite()) {
        return;
    }
    const auto& contents = message->contents();
    if (!contents.empty() && contents.front() &&
        (contents.front()->contentType() == ZuBMContentType::System ||
         contents.front()->contentType() == ZuBMContentType::SystemOld)) {
        return;
    }
    // The hooks are copied under the lock and called after it is released, so a hook may call
    // setTopicHooks without deadlocking.
    TopicHooks hooks;
    {
        std::lock_guard lock(mutex_);
        hooks = topicHooks_;
    }
    const int64_t topicId = message->opposite()->uid();
    // Without an isLatestTopic hook no topic counts as the latest, so each one is handed on.
    if (hooks.handleTopicAdd && !(hooks.isLatestTopic && hooks.isLatestTopic(topicId))) {
        hooks.handleTopicAdd(topicId);
    }
}

}  // namespace quenda
