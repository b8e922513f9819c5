#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/runtime/ChatTypes.h"
#include "platform/foundation/Completion.h"

namespace quenda {

struct ZuIMSGetOfflineMsgRequestObject {
    int32_t offlineType = 0;  // 1: names a group (gid), 3: a topic (tid)
    int64_t offlineId = 0;
    int64_t startTime = 0;
    int64_t startID = 0;
};

// One packet of a packed packet list.
struct ZuIMSOfflineMsgInfo {
    uint32_t offlineTime = 0;
    ZUIMSPacketPtr imPacket;
};

// A page of offline messages, a history gap or the last messages: the raw packed packet list
// in `messageData` and where the page ends.
class ZuIMSGetOfflineMsgResult : public ZUIMSResponseObject {
  public:
    EChatType chatType = EChatType(0);
    int32_t offlineType = 0;
    int64_t offlineId = 0;
    int64_t gid = 0;
    int64_t lastTime = 0;
    int64_t lastID = 0;
    std::vector<uint8_t> messageData;

    // Splits a packed packet list (records of a 16-byte big-endian prefix whose bytes 8-11
    // hold the offline time and 12-15 the length of the packet that follows). True when the
    // whole body was consumed; on a short or inconsistent record the entries before it stay.
    static bool extractOfflineMsgPacket(const std::vector<uint8_t>& body,
                                        std::vector<ZuIMSOfflineMsgInfo>& out);
};

struct ZuIMSGetDiffMsgsRequest {
    EChatType type = EChatType(0);
    int64_t chat_id = 0;
    int64_t start_msg_id = 0;
    int64_t end_msg_id = 0;
    int64_t start_s_basemsgid = 0;
    int64_t end_s_basemsgid = 0;
    int32_t page_size = 0;
    bool bind = false;
    std::string bind_device_id;
    std::string bind_key;
};

// The module of the "query" namespace.
class ZUIMSQueryModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;

    // Sends from the global queue; 210 means a further page follows, 200 the last one.
    void queryGetOfflienMsgWithParam(const ZuIMSGetOfflineMsgRequestObject& param,
                                     Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result);
    void queryGetDiffMsgsWithParam(const ZuIMSGetDiffMsgsRequest& param,
                                   Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result);

    static std::shared_ptr<ZuIMSGetOfflineMsgResult> offlineResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSGetOfflineMsgResult> diffResult(const ZUIMSPacket& reply);

    void offline_msg_notify(const ZUIMSPacketPtr&) {}

  protected:
    const NoticeTable& notices() const override;
};

}  // namespace quenda
