#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "model/message/ZuBMMessage.h"
#include "runtime/base/ChatKey.h"
#include "model/session/ConsoleServiceRegistry.h"

namespace quenda {

class RequestTimer;

// What the messaging services are built on: what every console service is (the signed-in
// user's protocol client and store, the facade that messages ask for characters), and the clock
// and timer (tests give theirs).
struct MessagingEnvironment : ConsoleServiceContext {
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
    // A new message of a chat, just stored; `source` says which road it came by.
    virtual void onMessageReceived(const ZuBMMessagePtr& message, const std::string& source) = 0;
    // One of the user's own messages was stored or changed its status.
    virtual void onMessageSent(const ZuBMMessagePtr& /*message*/) {}
    // The user read the chat up to that message, here or on another client.
    virtual void onReadAck(ChatKey /*chat*/, uint64_t /*sBasemsgid*/, uint64_t /*sMsgid2*/) {}
    // A message taken in by the synchronisation road, with the chat's unread count as the
    // server gave it; `background` when it came without the user looking.
    virtual void onMessageSynced(const ZuBMMessagePtr& /*message*/, int64_t /*unreadCount*/,
                                 bool /*background*/) {}
    // A message of the chat was recalled.
    virtual void onRecall(ChatKey /*chat*/, uint64_t /*sBasemsgid*/, uint64_t /*sMsgid2*/) {}
    // The store refused a write because it takes none now (a full disk), once until it takes
    // writes again; then it is told that it does.
    virtual void onStoreWritesRefused(const ErrorPtr& /*reason*/) {}
    virtual void onStoreWritesBack() {}
};

}  // namespace quenda
