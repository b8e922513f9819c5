#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Ids.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// A message to send ("msg_request", 1.1).
class ZUIMSMsgRequestObject : public ZUIMSObject {
  public:
    ZUIMSMsgRequestObject();
    Value valueForKey(const std::string& key) const override;

    EChatType chatType = EChatType(0);
    UserId toUID{0};
    int64_t time = 0;  // milliseconds since 1970
    MessageId baseMsgID{0};
    int64_t msgID = 0;
    int64_t subID = 0;
    int64_t nextSubID = 0;
    std::string atUids;
    std::string body;
};

// A message to a temporary chat ("tmsg_request", 1.1).
class ZUIMSTMsgRequestObject : public ZUIMSMsgRequestObject {
  public:
    ZUIMSTMsgRequestObject();
    Value valueForKey(const std::string& key) const override;

    std::string verifyURL;
    std::string verifyTime;
    std::string verifyPeriod;
    std::string verifyCode;
};

// Acknowledgement of received messages ("msg_ack", 1.2).
class ZUIMSMsgAckObject : public ZUIMSObject {
  public:
    ZUIMSMsgAckObject();
    Value valueForKey(const std::string& key) const override;
    ZUIMSPacketPtr toPacketWithSeq(uint32_t seq, int64_t uid) override;

    EChatType chatType = EChatType(0);
    UserId toUID{0};
    int64_t toSub = 0;
    int64_t fromSub = 0;
    int64_t sBasemsgid = 0;
    ServerMessageId sMsgid2{0};
    std::vector<int64_t> msgTimestamps;  // milliseconds
};

// One read report, or one entry of a read notice.
struct ZUIMSMsgReadAckObject {
    EChatType type = EChatType(0);
    int64_t chat_id = 0;
    int64_t sBasemsgid = 0;
    ServerMessageId sMsgid2{0};
};

// One recall, or one entry of a recall notice.
struct ZUIMSMsgCancelRequest {
    EChatType cancelType = EChatType(0);
    ServerMessageId s_msgid2{0};
    int64_t s_basemsgid = 0;
    int64_t chat_id = 0;
};
using ZUIMSMsgCancelNotifyResponse = ZUIMSMsgCancelRequest;

// The reply to a sent message, with the server's ids.
class ZUIMSMsgRequestResponse : public ZUIMSResponseObject {
  public:
    MessageId sBasemsgid{0};
    ServerMessageId sMsgid2{0};
};

// One received message, live or fetched.
class ZUIMSMsgNotifyObject : public ZUIMSResponseObject {
  public:
    EChatType chatType = EChatType(0);
    UserId toUID{0};
    UserId fromUID{0};
    int64_t fromSub = 0;
    int64_t msgID = 0;
    int64_t baseMsgID = 0;
    int64_t subID = 0;
    int64_t nextSubID = 0;
    MessageId sBasemsgid{0};
    int64_t sMsgid = 0;
    ServerMessageId sMsgid2{0};
    int64_t mid = 0;
    int64_t lastMId = 0;
    int64_t time = 0;  // microseconds since 1970
    std::optional<std::string> sysSess;
    uint8_t isCancel = 0;
    int32_t waitack = -1;
    int32_t flag = 0;
    int64_t unReceived = 0;
    std::optional<std::string> body;
    // Set on a live notice the server asked to have acknowledged: whoever keeps the message
    // calls it once the message is stored (a message never stored is never acknowledged, so
    // the server keeps it for the offline fetch). Later calls do nothing.
    std::function<void()> acknowledge;

    // Fills the fields from a packet taken out of an offline or history reply (no flag).
    void updateMsgNotifyFromOffliePacket(const ZUIMSPacket& packet);
    // One line of ids and times, without the text.
    std::string description() const;
    std::string debugDescription() const;

  protected:
    void readHeaders(const ZUIMSPacket& packet);
};

class ZUIMSTMsgNotifyObject : public ZUIMSMsgNotifyObject {
  public:
    std::string verifyURL;
    std::string verifyTime;
    std::string verifyPeriod;
    std::string verifyCode;
};

// The module of the "msg" namespace: sends messages, acknowledgements, read reports and
// recalls, and raises the six notices of the namespace as server events.
class ZUIMSMessageModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;

    void messageMsgRequestWithParam(ZUIMSMsgRequestObject& param,
                                    Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> result);
    void messageTMsgRequestWithParam(ZUIMSTMsgRequestObject& param,
                                     Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> result);
    void messageMsgAckWithParam(ZUIMSMsgAckObject& param,
                                Completion<std::shared_ptr<ZUIMSResponseObject>> result);
    void messageMsgReadAckWithParam(const std::vector<ZUIMSMsgReadAckObject>& param,
                                    Completion<std::shared_ptr<ZUIMSResponseObject>> result);
    void messageMsgCancelWithParam(const ZUIMSMsgCancelRequest& param,
                                   Completion<std::shared_ptr<ZUIMSResponseObject>> result);

    // Notices.
    void msg_notify(const ZUIMSPacketPtr& packet);
    void msg_sync(const ZUIMSPacketPtr& packet);
    void tmsg_request(const ZUIMSPacketPtr& packet);
    void msg_read_ack_notify(const ZUIMSPacketPtr& packet);
    void msg_cancel_notify(const ZUIMSPacketPtr& packet);
    void msg_ack_notify(const ZUIMSPacketPtr& packet);

    // Whether a live notice asks for an automatic acknowledgement.
    static bool needsAck(const ZUIMSMsgNotifyObject& notice);
    // A received message's server time (live or fetched) moves the client's reckoning of the
    // server's clock up to it.
    static void noteMessageTime(ZUIMSClient& client, const ZUIMSMsgNotifyObject& notice);

  protected:
    const NoticeTable& notices() const override;

  private:
    void sendWithCodeReply(const ZUIMSPacketPtr& packet,
                           Completion<std::shared_ptr<ZUIMSResponseObject>> result);
    void sendMessage(ZUIMSMsgRequestObject& param, bool temporary,
                     Completion<std::shared_ptr<ZUIMSMsgRequestResponse>> result);
};

}  // namespace quenda
