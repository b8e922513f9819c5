#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "model/message/MsgRequestFields.h"
#include "runtime/base/ChatKey.h"
#include "runtime/base/Ids.h"
#include "model/store/ZuBMDAOMessage.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMChatContext;
class ZuBMMessage;

// What a chat context asks of the message service: the listener list, the read
// acknowledgements, sending over the protocol client, and the chat's history (local rows and
// the server's). The messaging services implement it.
class IChatMessageService {
  public:
    virtual ~IChatMessageService() = default;

    // The service tells its listeners of new and changed messages of their chats.
    virtual void addChatListener(const std::shared_ptr<ZuBMChatContext>& context) = 0;
    virtual void removeChatListener(const ZuBMChatContext* context) = 0;
    // Synchronises the read acknowledgements of the chat with the server.
    virtual void syncReadAck(ChatKey chat, Completion<void> done) = 0;
    // Sends one message part (its request from getMsgRequestObj, or getTempMsgRequestObj when a
    // verification is given). The part comes as built, waiting; from then on the service alone
    // writes its send status and server ids, and tells the chat of each change. The completion
    // runs once the end of the send (sent or failed) has been told, with the error of a failure.
    virtual void sendMessage(const std::shared_ptr<ZuBMMessage>& part,
                             std::optional<SecurityVerification> verification,
                             Completion<MsgRequestAck> answer) = 0;
    // The stored messages of the chat before a base id (0: the newest), newest first.
    virtual Result<std::vector<ZuBMDAOMessage>> getLocalMessagesBefore(ChatKey chat,
                                                                       MessageId beforeBaseMsgId,
                                                                       int64_t count) = 0;
    // The base of `count` provisional client ids for a message stamped at `wanted`: never below
    // an id the user used before, in this run or an earlier one (a repeated id would make the
    // server take the message for an earlier one). The base keeps the millisecond grid.
    virtual MessageId reserveClientIds(MessageId wanted, uint64_t /*count*/) { return wanted; }
    // Fetches the chat's history before a base id from the server (and stores it).
    virtual void fetchServerMessagesBefore(ChatKey chat, MessageId beforeBaseMsgId, int64_t count,
                                           int32_t loadWay,
                                           Completion<std::vector<ZuBMDAOMessage>> done) = 0;
};

}  // namespace quenda
