#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/records/GroupGetResult.h"
#include "model/records/GroupListResult.h"
#include "platform/foundation/Completion.h"

namespace pugi {
class xml_node;
}  // namespace pugi

namespace quenda {

class ZUIMSSecurityResult;

// ---- Requests ---------------------------------------------------------------------------------

struct ZuIMSGropuGetRequestObject {
    int64_t gid = 0;
    int64_t timestamp = 0;  // sent in seconds
};

struct ZuIMSGropuGetMemberRequestObject {
    int64_t gid = 0;
    uint32_t pageIndex = 0;
    int64_t timestamp = 0;  // sent unchanged, only when above 0
};

struct ZuIMSGroupCard2Request {
    int64_t gid = 0;
    int64_t member = 0;
    // Card attributes by name ("name", "phone", "email", "remark").
    std::map<std::string, std::string> body;
};

struct ZuIMSGroupGetCard2Request {
    int64_t gid = 0;
    int64_t page = 0;
    int64_t timestamp = 0;
};

struct ZuIMSGroupMsgSehemeRequest {
    int64_t gid = 0;
    int32_t scheme = 0;
};

struct ZuIMSGroupSetInfoRequest {
    int64_t gid = 0;
    std::map<std::string, std::string> fields;
};

struct ZUIMSGroupCreateRequest {
    std::optional<std::string> name, desc;
    int64_t friendly_level = 0;
    std::optional<std::string> creatorName, idcard, mphone, email, tag, class1, class2;
    bool web_visible = false;  // carried, not sent
    std::shared_ptr<const ZUIMSSecurityResult> securityResult;
    int64_t uCorpID = 0;
};

struct ZUIMSGroupAddMembersRequest {
    int64_t gid = 0;
    std::vector<std::string> arMembers;  // user ids as decimal text
};

struct ZuIMSGroupDeleteMembersRequest {
    int64_t gid = 0;
    std::vector<int64_t> imids;
};

struct ZuIMSGroupQuitRequest {
    int64_t gid = 0;
    int64_t time = 0;                        // carried, not sent
    std::optional<std::string> requestNote;  // carried, not sent
    std::optional<std::string> vUrl, vTime, vPeriod, vCode;
};

struct ZuIMSGropuJoinRequestObject {
    int64_t gid = 0;
    int64_t time = 0;
    std::optional<std::string> requestNote;
    std::optional<std::string> vUrl, vTime, vPeriod, vCode;
};

struct ZuIMSGropuJoinAckRequestObject {
    int64_t gid = 0;
    int64_t time = 0;
    bool agree = false;
    int64_t reqSeqID = 0;
    int64_t imid = 0;
    std::optional<std::string> rejectReason;
};

struct ZuIMSGroupTransferRequest {
    int64_t gid = 0;
    int64_t acceptor = 0;
    std::shared_ptr<const ZUIMSSecurityResult> securityResult;
};

struct ZuIMSGropuTransferAckRequestObject {
    int64_t gid = 0;
    bool agree = false;
    int64_t reqSeqID = 0;
};

struct ZuIMSGroupPersonalRequest {
    int64_t gid = 0;
    std::optional<std::string> remark;
};

struct ZuIMSGroupAddOrDeleteManagerRequest {
    int64_t gid = 0;
    std::vector<int64_t> managerIds;
};

// ---- Replies ----------------------------------------------------------------------------------

namespace wire {
// The record (model/records) as a reply. model/entity holds the model object of the same name,
// so this one lives in its own namespace.
class ZuIMSGroupListResult : public ZUIMSResponseObject, public records::GroupListResult {
  public:
    void getValueFromXMLElement(const pugi::xml_node& element);
    // Entries are the same group when their ids are.
    bool operator==(const ZuIMSGroupListResult& other) const { return gid == other.gid; }
};
}  // namespace wire

namespace wire {
// The record (model/records) as a reply. model/entity holds the model object of the same name,
// so this one lives in its own namespace.
class ZuIMSGroupGetResult : public ZUIMSResponseObject, public records::GroupGetResult {
  public:
    void getValueFromXMLElement(const pugi::xml_node& element);
};
}  // namespace wire

using ZuIMSGroupListResponse = ZuIMSListResponse<wire::ZuIMSGroupListResult>;
using ZuIMSGroupMemberListResponse = ZuIMSListResponse<int64_t>;

class ZuIMSGroupMemberCardRequest : public ZUIMSResponseObject {
  public:
    int64_t gid = 0;
    int64_t memid = 0;
    std::optional<std::string> nickname;
};

// One member card of a get_card2 reply; text keys are absent when their attribute is.
struct ZuIMSGroupMemberCard {
    uint64_t uid = 0;
    std::optional<std::string> name, phone, email, remark;
};

class ZuIMSGroupMemberCardResponse : public ZUIMSResponseObject {
  public:
    int64_t gid = 0;
    int64_t stamp_time = 0;
    std::optional<std::vector<ZuIMSGroupMemberCard>> arrInfo;
};

class ZuIMSGropuMsgSehemeResponse : public ZUIMSResponseObject {
  public:
    int64_t gid = 0;
    int32_t scheme = 0;
};

struct ZuIMSGroupPersonalNotifyMember {
    int64_t imid = -1;
    std::optional<std::string> monicker;
};

class ZUIMSGroupCreateResponse : public ZUIMSResponseObject {
  public:
    int64_t gid = 0;
};

class ZUIMSGroupAddMembersResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<std::string>> arFailedMembers;
};

// The module of the "group" namespace. 200: done (a paged list's last page), 210: another page
// follows, 220: unchanged since the caller's stamp, 401: access denied.
class ZUIMSGroupModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    template <class R>
    using Result = Completion<std::shared_ptr<R>>;

    void groupGetListWithTimestamp(int64_t timestamp, Result<ZuIMSGroupListResponse> result);
    void groupGetWithParam(const ZuIMSGropuGetRequestObject& param,
                           Result<wire::ZuIMSGroupGetResult> result);
    void groupGetMemberWithParam(const ZuIMSGropuGetMemberRequestObject& param,
                                 Result<ZuIMSGroupMemberListResponse> result);
    void groupSetCard2WithParam(const ZuIMSGroupCard2Request& param,
                                Result<ZuIMSGroupMemberCardRequest> result);
    void groupGetCard2WithParam(const ZuIMSGroupGetCard2Request& param,
                                Result<ZuIMSGroupMemberCardResponse> result);
    void groupGetMsgSchemeWithGID(int64_t gid, Result<ZuIMSGropuMsgSehemeResponse> result);
    void groupSetMsgSchemeWithParam(const ZuIMSGroupMsgSehemeRequest& param,
                                    Result<ZUIMSResponseObject> result);
    void groupSetInfoWithParam(const ZuIMSGroupSetInfoRequest& param,
                               Result<ZUIMSResponseObject> result);
    void groupGetMonickerWithGroupId(
        int64_t gid, Completion<std::vector<ZuIMSGroupPersonalNotifyMember>> result);
    void groupCreate(const ZUIMSGroupCreateRequest& param, Result<ZUIMSGroupCreateResponse> result);
    void groupAddMembers(const ZUIMSGroupAddMembersRequest& param,
                         Result<ZUIMSGroupAddMembersResponse> result);

    // Membership and ownership. Some answer a missing reply as code 0 without an error, as the
    // server would with code 0: delete_member, both quits, disband, join, join_ack, transfer_ack
    // and query_create.
    void groupDeleteMemberWithParam(const ZuIMSGroupDeleteMembersRequest& param,
                                    Result<ZUIMSResponseObject> result);
    void groupQuitWithParam(const ZuIMSGroupQuitRequest& param, Result<ZUIMSResponseObject> result);
    void groupQuitWithGroupID(const std::string& gid, Result<ZUIMSResponseObject> result);
    void groupDisbandWithGroupID(const std::string& gid, Result<ZUIMSResponseObject> result);
    void groupConvertToExternalWithGroupInfo(const ZuIMSGroupSetInfoRequest& param,
                                             Result<ZUIMSResponseObject> result);
    void groupFindWithGroupID(const std::string& gid, Result<wire::ZuIMSGroupGetResult> result);
    void groupJoinWithParam(const ZuIMSGropuJoinRequestObject& param,
                            Result<ZUIMSResponseObject> result);
    void groupJoinAckWithParam(const ZuIMSGropuJoinAckRequestObject& param,
                               Result<ZUIMSResponseObject> result);
    void groupTransferWithParam(const ZuIMSGroupTransferRequest& param,
                                Result<ZUIMSResponseObject> result);
    void groupTransferAckWithParam(const ZuIMSGropuTransferAckRequestObject& param,
                                   Result<ZUIMSResponseObject> result);
    void groupSetPersonalWithParam(const ZuIMSGroupPersonalRequest& param,
                                   Result<ZUIMSResponseObject> result);
    void groupAddManager(const ZuIMSGroupAddOrDeleteManagerRequest& param,
                         Result<ZUIMSResponseObject> result);
    void groupDeleteManager(const ZuIMSGroupAddOrDeleteManagerRequest& param,
                            Result<ZUIMSResponseObject> result);
    void groupQueryCreate(Result<ZUIMSResponseObject> result);

    // Header names and values, sent in this order.
    using HeaderList = std::vector<std::pair<std::string, std::string>>;
    // Sends "<command> <version> A|R <next seq>" with the headers in order (an entry with an
    // empty name or value is skipped, line breaks are removed from a value) and the body as text
    // when there is one; the reply packet and the error reach `result` unchanged.
    void sendPacket(std::string_view command, bool isAck, uint32_t version,
                    const HeaderList& headers, const std::optional<std::string>& body,
                    Completion<ZUIMSPacketPtr> result);
    // The packet the generic sender sends.
    static ZUIMSPacketPtr genericPacket(ZUIMSClient& client, std::string_view command, bool isAck,
                                        uint32_t version, const HeaderList& headers,
                                        const std::optional<std::string>& body);
    // Adds the attribute when the element and the value are there; whether it did.
    static bool addElementAttribute(pugi::xml_node& element, const char* name,
                                    const std::optional<std::string>& value);
    // The join_ack request as it is sent.
    ZUIMSPacketPtr joinAckPacket(ZUIMSClient& client,
                                 const ZuIMSGropuJoinAckRequestObject& param) const;

    // Reply readers.
    static std::pair<std::shared_ptr<ZuIMSGroupListResponse>, ErrorPtr> listResult(
        const ZUIMSPacket& reply);
    static std::pair<std::shared_ptr<ZuIMSGroupMemberListResponse>, ErrorPtr> memberResult(
        const ZUIMSPacket& reply, int64_t requestTimestamp);
    static std::pair<std::shared_ptr<ZuIMSGroupMemberCardResponse>, ErrorPtr> card2Result(
        const ZUIMSPacket& reply, int64_t gid);
    static std::shared_ptr<ZUIMSGroupAddMembersResponse> addMembersResult(const ZUIMSPacket& reply);
    // The get_card2 body: records of a big-endian user id, a big-endian length and that many
    // bytes of card XML. False when a record was unreadable or ran past the end of the body
    // (the walk stops there); the readable cards are in `cards`.
    static bool walkCards(const std::vector<uint8_t>& body,
                          std::vector<ZuIMSGroupMemberCard>& cards);
    // Notices (raised as "group" events; none is acknowledged).
    void quit_notify(const ZUIMSPacketPtr& packet);
    void set_info_notify(const ZUIMSPacketPtr& packet);
    void info_notify(const ZUIMSPacketPtr& packet);
    void add_member_notify(const ZUIMSPacketPtr& packet);
    void delete_member_notify(const ZUIMSPacketPtr& packet);
    void add_manager_notify(const ZUIMSPacketPtr& packet);
    void delete_manager_notify(const ZUIMSPacketPtr& packet);
    void join_notify(const ZUIMSPacketPtr& packet);
    void join_ack_notify(const ZUIMSPacketPtr& packet);
    void transfer_notify(const ZUIMSPacketPtr& packet);
    void transfer_ack_notify(const ZUIMSPacketPtr& packet);
    void transfer_success_notify(const ZUIMSPacketPtr& packet);
    void disband_notify(const ZUIMSPacketPtr& packet);
    void personal_notify(const ZUIMSPacketPtr& packet);

    // The get_list request as it is sent: its stamp in seconds.
    ZUIMSPacketPtr getListPacket(ZUIMSClient& client, int64_t timestamp) const;
    // The create request as it is sent.
    ZUIMSPacketPtr createPacket(ZUIMSClient& client, const ZUIMSGroupCreateRequest& param) const;

  protected:
    const NoticeTable& notices() const override;

  private:
    void raise(const ZUIMSPacket& packet, std::any data);
    // Moves the client's reckoning of the server's clock up to a notice's time (seconds).
    void noteNoticeTime(int64_t seconds);
    // Sends a request answered by its code alone; `passTransport` false turns a missing reply
    // into code 0 without an error.
    void sendAckOnly(const ZUIMSPacketPtr& packet, bool passTransport,
                     Result<ZUIMSResponseObject> result);
};

}  // namespace quenda
