#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/message/ZuBMMessage.h"
#include "model/runtime/ChatTypes.h"

namespace quenda {

class IMessageServices;
class RequestTimer;
class ZUIMSClient;
class ZuBMDbPorch;

// What the messaging services are built on: the signed-in user's protocol client and store, the
// facade that messages ask for characters, and the clock and timer (tests give theirs). The
// per-user context hands the same set to every service it creates.
struct MessagingEnvironment {
    std::shared_ptr<ZUIMSClient> client;
    std::shared_ptr<ZuBMDbPorch> porch;
    int64_t userId = 0;
    std::weak_ptr<IMessageServices> services;
    // Fires delayed work (the send loop's tick, the offline pause); null: the dispatch timer.
    std::shared_ptr<RequestTimer> timer;
    // Seconds since 1970 on the clock messages are stamped with; null: the protocol client's
    // server time (the system clock without a client).
    std::function<double()> now;

    double nowSeconds() const;
    RequestTimer& requestTimer() const;
};

// What the message service tells its listeners (the conversation manager is one).
class IMessageListener {
  public:
    virtual ~IMessageListener() = default;
    // A new message of a chat, stored; `unreadCount` is the chat's count after it.
    virtual void onMessageReceived(const ZuBMMessagePtr& message, const std::string& source) = 0;
    // One of the user's own messages was stored or changed its status.
    virtual void onMessageSent(const ZuBMMessagePtr& /*message*/) {}
    // The user read the chat up to that message, here or on another client.
    virtual void onReadAck(ZUBMChatType /*chatType*/, int64_t /*chatId*/, uint64_t /*sBasemsgid*/,
                           uint64_t /*sMsgid2*/) {}
    // A message of the chat was recalled.
    virtual void onRecall(ZUBMChatType /*chatType*/, int64_t /*chatId*/, uint64_t /*sBasemsgid*/,
                          uint64_t /*sMsgid2*/) {}
};

}  // namespace quenda
