/*
 * Declares the module for the "event" and "appcenter" namespaces and the records it exchanges. The
 * records with an updateFromPacket method are filled from incoming notices and travel inside a
 * server event, while the request, event and read-ack objects are also what a caller fills in to
 * send. Replies to the status query arrive as ZuIMSAppCenterStatusResponse.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "runtime/base/ChatTypes.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// The fields shared by event requests and event notices, with a server command when the
// notice carries one ("set_log_level" or "upload_log"; other commands are not recorded).
struct ZUIMSEventFields {
    EChatType chatType = EChatType(0);
    int64_t toUID = 0;
    int64_t fromUID = 0;
    int64_t time = 0;  // milliseconds
    int64_t baseMsgID = 0;
    int64_t mid = 0;
    // These stay unset when the body does not parse; an outgoing request writes unset ones as
    // empty strings.
    std::optional<std::string> source, type, key;
    std::optional<std::string> command, trace_id, plat;
    std::optional<std::string> log_level, duration;          // set_log_level
    std::optional<std::string> b_tstamp, e_tstamp, dst_url;  // upload_log

    // Reads the headers and, when the body parses, the event and its command.
    void updateFromPacket(const ZUIMSPacket& packet);
};

class ZUIMSEventRequestObject : public ZUIMSResponseObject, public ZUIMSEventFields {
  public:
    // Goes out as the "s_basemsgid" header; reading a packet leaves it untouched.
    int64_t s_baseMsgID = 0;  // outgoing only
    void updateEventRequestFromPacket(const ZUIMSPacket& packet) { updateFromPacket(packet); }
};

// A type of its own, so that a receiver can tell a notice from a request by the type held in the
// event's data.
class ZUIMSEventNotifyObject : public ZUIMSEventFields {
  public:
    void updateEventNotifyFromPacket(const ZUIMSPacket& packet) { updateFromPacket(packet); }
};

struct ZUIMSEventEventObject {
    EChatType chatType = EChatType(0);
    int64_t toUID = 0;
    int64_t fromUID = 0;
    int64_t time = 0;
    std::string source, type, key;
};

// Filled by position when a notice is read, so the order of the fields matters.
struct ZUIMSEventAppCenterObject {
    int64_t appID = 0;
    int64_t corpID = 0;
    int64_t lastUpdate = 0;
};

struct ZUIMSEventAppCenterObjects {
    // Reading a packet adds to this list without clearing it first.
    std::vector<ZUIMSEventAppCenterObject> AppCenters;
    void updateFromPacket(const ZUIMSPacket& packet);
};

struct ZUIMSEventAppCenterReadAckObject {
    int64_t from = 0;
    int64_t to = 0;  // the app id
    int64_t corpID = 0;
    int64_t lastRead = 0;
};

struct ZUIMSEventAppCenterReadAckObjects {
    std::vector<ZUIMSEventAppCenterReadAckObject> AppCenters;
    void updateFromPacket(const ZUIMSPacket& packet);
};

// Also filled by position, in the order appid, corpid, lastRead, lastUpdate, unreadCount.
struct ZuIMSAppCenterAppStatus {
    int64_t appid = 0;
    int64_t corpid = 0;
    int64_t lastRead = 0;
    int64_t lastUpdate = 0;
    int64_t unreadCount = 0;
};

class ZuIMSAppCenterStatusResponse : public ZUIMSResponseObject {
  public:
    // Holds only rows with a non-zero appid, and is empty when error reports a failed parse.
    std::vector<ZuIMSAppCenterAppStatus> data;
};

// The module of the "event" and "appcenter" namespaces.
class ZUIMSEventModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    using PacketResult = Completion<ZUIMSPacketPtr>;

    void sendEventEventWithObj(const ZUIMSEventEventObject& event, PacketResult result);
    void sendEventRequestWithObj(const ZUIMSEventRequestObject& request, PacketResult result);
    void sendReadAckWithObj(const ZUIMSEventAppCenterReadAckObjects& acks, PacketResult result);
    // Asks for at most one fixed batch; there is no page argument to continue from.
    void appCenterQueryAppStatusWithResult(
        Completion<std::shared_ptr<ZuIMSAppCenterStatusResponse>> result);

    void event_request(const ZUIMSPacketPtr& packet);
    void event_notify(const ZUIMSPacketPtr& packet);
    void appcenter_notify(const ZUIMSPacketPtr& packet);
    void appcenter_read_ack_notify(const ZUIMSPacketPtr& packet);

    static std::shared_ptr<ZuIMSAppCenterStatusResponse> appStatusResult(const ZUIMSPacket& reply);

  protected:
    const NoticeTable& notices() const override;
};

}  // namespace quenda
