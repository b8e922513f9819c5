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

    // Where the records of a packed packet list lie (records of a 16-byte big-endian prefix
    // whose bytes 8-11 hold the offline time and 12-15 the length of the packet that follows).
    // True when the whole body was consumed; on a short or inconsistent record the records
    // before it stay.
    struct RecordSpan {
        uint32_t offlineTime = 0;
        size_t packetOffset = 0;
        uint32_t packetLength = 0;
    };
    static bool splitOfflineRecords(const std::vector<uint8_t>& body, std::vector<RecordSpan>& out);
    // The records' packets, those that parse.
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

struct ZuIMSBatchGetDiffMsgsRequestObject {
    uint32_t is_forward = 0;
    std::string bind_key;
    std::string bind_device_id;
    int64_t total_msg_count = 0;
};

struct ZuIMSBatchGetDiffMsgsRequestContactItemObject {
    EChatType chatType = EChatType(0);
    int64_t chat_id = 0;
    int64_t start_s_msgid2 = 0;
    int64_t stop_s_msgid2 = 0;
    int64_t start_s_basemsgid = 0;
    int64_t stop_s_basemsgid = 0;
    int64_t limit_count = 0;
};

class ZUIMSMsgNotifyObject;

// One chat of the reply: the chat as asked for, and what the server found.
struct ZuIMSBatchGetDiffMsgsRequestContactItemsResponse
    : ZuIMSBatchGetDiffMsgsRequestContactItemObject {
    uint32_t result = 0;
    int64_t next_s_msgid2 = 0;
    int64_t next_s_basemsgid = 0;
    std::vector<std::shared_ptr<const ZUIMSMsgNotifyObject>> MsgsArray;
};

class ZuIMSBatchGetDiffMsgsResult : public ZUIMSResponseObject {
  public:
    bool bind = false;
    int64_t code = 0;
    int64_t days = 0;
    uint32_t is_forward = 0;
    std::vector<ZuIMSBatchGetDiffMsgsRequestContactItemsResponse> contactMsgArray;
};

struct ZuIMSGetMsgCalendarRequestObject {
    EChatType chatType = EChatType(0);
    std::string bind_key;
    std::string bind_device_id;
    int64_t chat_id = 0;
    int64_t start_time = 0;
    int64_t end_time = 0;
};

struct ZuIMSGetMsgCalendarDayItemResult {
    uint32_t time = 0;
    uint32_t msg_cnt = 0;
};

class ZuIMSGetMsgCalendarResult : public ZUIMSResponseObject {
  public:
    bool bind = false;
    uint32_t code = 0;
    EChatType chatType = EChatType(0);
    int64_t result = 0;
    int64_t chat_id = 0;
    int64_t start_time = 0;
    int64_t end_time = 0;
    std::vector<ZuIMSGetMsgCalendarDayItemResult> daysArray;
};

struct ZuIMSGetPublicOfflineMsgRequest {
    int64_t type = 0;
    int64_t chatId = 0;
    int64_t startMId = 0;
    int64_t orderType = 0;
    int64_t size = 0;
};

class ZUIMSEventImpl;

// A service-account reply: event packets become events, message packets offline entries.
class ZuIMSGetPublicOfflineMsgResult : public ZUIMSResponseObject {
  public:
    int64_t nextMId = 0;
    struct Entry {
        std::shared_ptr<ZUIMSEventImpl> event;       // a packet of the "event" namespace
        std::optional<ZuIMSOfflineMsgInfo> message;  // a packet of the "msg" namespace
    };
    std::vector<Entry> data;
    static std::vector<Entry> extractPublicOfflineMsgFromPacket(const std::vector<uint8_t>& body);
};

struct ZuIMSQueryGetLatestContactsResponse {
    EChatType type = EChatType(0);
    int64_t chat_id = 0;
    std::optional<std::string> username, showname, groupname, mchatname;
    int32_t showtype = 0;
    int64_t last_recv_time = 0;
    int64_t last_read = 0;
    int64_t last_recv = 0;
    int32_t unread_count = 0;
    int32_t at_me = 0;
    std::string at_msgids;
    bool is_top = false;
    int64_t top_timestamp = 0;
};

class ZuIMSLatestContactsResponse : public ZUIMSResponseObject {
  public:
    std::vector<ZuIMSQueryGetLatestContactsResponse> data;
};

struct ZuIMSQueryGetLastMessagesObject {
    EChatType type = EChatType(0);
    int64_t chat_id = 0;
    int64_t last_recv = 0;
};

struct ZuIMSGetOpListRequest {
    int64_t timestamp = 0;
    int32_t listType = 0;
    int32_t pagesize = 0;
    int64_t start = 0;
};

struct ZuIMSGetOpListInfo {
    EChatType chatType = EChatType(0);
    int64_t chatId = 0;
    int64_t s_msgid2 = 0;
    int64_t s_basemsgid = 0;
    int64_t opTime = 0;
};

class ZuIMSGetOpListResponse : public ZUIMSResponseObject {
  public:
    int64_t nextStart = 0;
    std::vector<ZuIMSGetOpListInfo> data;
};

// The changes of one of the user's lists since a time (list type 2: the groups).
struct ZuIMSGetListChangeRequestObject {
    int64_t timestamp = 0;
    int32_t listType = 0;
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

    void queryBatchGetDiffMsgsWithParam(
        const ZuIMSBatchGetDiffMsgsRequestObject& param,
        const std::vector<ZuIMSBatchGetDiffMsgsRequestContactItemObject>& contacts,
        Completion<std::shared_ptr<ZuIMSBatchGetDiffMsgsResult>> result);
    void queryGetMsgCalendarWithParam(
        const ZuIMSGetMsgCalendarRequestObject& param,
        Completion<std::shared_ptr<ZuIMSGetMsgCalendarResult>> result);
    // Sent over the public-account connection.
    void queryGetPubAccountOfflineMsgWithParam(
        const ZuIMSGetPublicOfflineMsgRequest& param,
        Completion<std::shared_ptr<ZuIMSGetPublicOfflineMsgResult>> result);
    void queryGetLatestContactsWithCount(
        int32_t count, Completion<std::shared_ptr<ZuIMSLatestContactsResponse>> result);
    void queryGetLastMessagesWithParam(
        const std::vector<ZuIMSQueryGetLastMessagesObject>& chats,
        Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>> result);
    void queryGetOpList(const ZuIMSGetOpListRequest& param,
                        Completion<std::shared_ptr<ZuIMSGetOpListResponse>> result);
    // Sent on the caller's thread; the reply carries its code and the server's "timestamp".
    void queryGetListChange(const ZuIMSGetListChangeRequestObject& param,
                            Completion<std::shared_ptr<ZUIMSResponseObject>> result);

    static std::shared_ptr<ZuIMSGetOfflineMsgResult> offlineResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSBatchGetDiffMsgsResult> batchDiffResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSGetMsgCalendarResult> calendarResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSLatestContactsResponse> latestContactsResult(
        const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSGetOpListResponse> opListResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSGetOfflineMsgResult> diffResult(const ZUIMSPacket& reply);

    void offline_msg_notify(const ZUIMSPacketPtr&) {}

  protected:
    const NoticeTable& notices() const override;
};

}  // namespace quenda
