/*
 * Holds the data types and the module interface of the "friend" namespace. A caller fills a
 * parameter struct and passes it to ZUIMSFriendModule with a Completion, which receives a shared
 * reply object or an error. The static readers build typed replies from a ZUIMSPacket, and the
 * notice handlers take packets that raise events instead of answering a call. Optional fields keep
 * a value that was absent apart from one that was sent empty or zero.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/records/FriendListResult.h"
#include "model/records/TeamListResult.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// A forward declaration is enough here because the delete request holds just a shared pointer to
// this class. Code that looks inside the object needs its full definition.
class ZUIMSSecurityResult;

// ---- Parameters -------------------------------------------------------------------------------

struct ZuIMSFriendSetRequest {
    int64_t imid = 0;
    std::string monicker;
};

struct ZuIMSFriendFindRequest {
    int32_t type = 0;
    std::string account;
};

struct ZuIMSFriendAddRequest {
    int64_t time = 0;
    int64_t imid = 0;
    std::optional<std::string> requestNote;
    std::optional<std::string> team;
    std::optional<std::string> vUrl, vTime, vPeriod, vCode;
};

struct ZuIMSFriendDelRequestObject {
    int64_t friendUID = 0;
    // Shares ownership of an object that this request cannot modify. The pointer is null until the
    // caller sets it.
    std::shared_ptr<const ZUIMSSecurityResult> security;
};

struct ZuIMSFriendBlockRequest {
    int64_t imid = 0;
    int32_t type = 0;  // 1 blocks
};

struct ZuIMSFriendAddAckObject {
    int32_t type = 0;
    bool agree = false;
    int64_t time = 0;
    int64_t imid = 0;
    std::optional<std::string> rejectReason;
};

// ---- Replies ----------------------------------------------------------------------------------

namespace wire {
// The records (model/records) as the replies carry them. model/entity holds the model objects of
// the same names, so these live in their own namespace.
using ZuIMSFriendListResult = records::FriendListResult;
using ZuIMSTeamListResult = records::TeamListResult;
}  // namespace wire

// A reply whose items are in `data` (absent when the body could not be read).
template <class Item>
class ZuIMSListResponse : public ZUIMSResponseObject {
  public:
    // Three outcomes can be told apart: no value, an empty vector, and a vector with items. Check
    // that a value is present before using its size, since an empty list is still a list that was
    // read.
    std::optional<std::vector<Item>> data;
};

using ZuIMSFriendListResponse = ZuIMSListResponse<wire::ZuIMSFriendListResult>;
using ZuIMSTeamListResponse = ZuIMSListResponse<wire::ZuIMSTeamListResult>;
using ZuIMSBlockListResponse = ZuIMSListResponse<int64_t>;

class ZuIMSFriendFindResponse : public ZUIMSResponseObject {
  public:
    int64_t imid = -1;
};

// The friend type of a person: reply headers "q" and "t", -1 when absent.
struct ZuIMSFriendTypeInfo {
    int64_t uid = -1;
    int32_t t = -1;
};

// ---- Notices ----------------------------------------------------------------------------------

class ZuIMSAddNotifyResult : public ZUIMSResponseObject {
  public:
    int32_t type = 0;
    int64_t time = 0;
    int64_t imid = 0;
    std::optional<std::string> requestNote;
    int32_t auto_validate = 0;
};

class ZuIMSAddAckNotifyResult : public ZUIMSResponseObject {
  public:
    int32_t type = 0;
    bool agree = false;
    int64_t time = 0;
    int64_t imid = 0;
    std::optional<std::string> rejectReason;
};

struct ZuIMSFriendFriendChangeResult {
    int64_t imid = -1;
    // The optional gives three states, so a change that carries no flag differs from one that sets
    // it to false.
    std::optional<bool> validated;
    int64_t teamID = -1;
    std::optional<std::string> monicker;
    int32_t change = -1;  // 1 added, 2 removed, 3 changed
};

struct ZuIMSFriendTeamChangeResult {
    int64_t teamID = -1;
    std::optional<std::string> teamName;
    int32_t change = -1;
};

struct ZuIMSFriendBlockChangeResult {
    int64_t imid = -1;
    int32_t change = -1;
};

class ZuIMSFriendChangeNotifyResult : public ZUIMSResponseObject {
  public:
    // ackCode belongs to the base class, so it cannot have a default initializer here or stand in
    // the member initializer list. It is assigned in the constructor body instead.
    ZuIMSFriendChangeNotifyResult() { ackCode = 0; }
    bool friendChangeReload = false;
    std::optional<std::vector<ZuIMSFriendFriendChangeResult>> friendChange;
    bool teamChangeReload = false;
    std::optional<std::vector<ZuIMSFriendTeamChangeResult>> teamChange;
    bool blockChangeReload = false;
    std::optional<std::vector<ZuIMSFriendBlockChangeResult>> blockChange;
};

// The module of the "friend" namespace. List replies page: 210 means another page follows,
// 200 that this was the last.
class ZUIMSFriendModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    using FriendList = Completion<std::shared_ptr<ZuIMSFriendListResponse>>;
    using TeamList = Completion<std::shared_ptr<ZuIMSTeamListResponse>>;
    using Ack = Completion<std::shared_ptr<ZUIMSResponseObject>>;

    void friendGetFriendListWithPageIndex(int64_t page, FriendList result);
    void friendGetFriendListWithPageIndex(int64_t page, int64_t teamID, FriendList result);
    // The team page above with "pageIndex" and "teamId" read from `para` (0 when absent or not a
    // number).
    void friendGetMultiFriendListWithPara(const nlohmann::json& para, FriendList result);
    void friendGetMultiFriendListWithPageIndex(int64_t page, int64_t teamID, FriendList result);
    void friendGetTeamList(int64_t unused, TeamList result);
    void friendGetMultiTeamListWithResult(TeamList result);
    // The page is unsigned here but signed in the friend list calls. Passing -1 would turn into
    // the largest 64-bit value, 18446744073709551615, rather than stay negative.
    void friendGetLockListWithPageIndex(uint64_t page,
                                        Completion<std::shared_ptr<ZuIMSBlockListResponse>> result);
    void friendSetWithParam(const std::vector<ZuIMSFriendSetRequest>& entries, Ack result);
    void friendFindWithParam(const ZuIMSFriendFindRequest& param,
                             Completion<std::shared_ptr<ZuIMSFriendFindResponse>> result);
    void friendAddWithParam(const ZuIMSFriendAddRequest& param, Ack result);
    void friendDeleteWithParam(const ZuIMSFriendDelRequestObject& param, Ack result);
    void friendBlockWithParam(const std::vector<ZuIMSFriendBlockRequest>& entries, Ack result);
    void friendAddAckWithParam(const ZuIMSFriendAddAckObject& param, Ack result);
    void requestFriendType(int64_t uid, Completion<std::shared_ptr<ZuIMSFriendTypeInfo>> callback);

    // Reply readers, one per reply form.
    static std::pair<std::shared_ptr<ZuIMSFriendListResponse>, ErrorPtr> friendListResult(
        const ZUIMSPacket& reply, const std::string& errorText);
    // Unlike the friend and block list readers, this one returns no separate ErrorPtr, so a caller
    // has nothing but the returned response to learn from.
    static std::shared_ptr<ZuIMSTeamListResponse> teamListResult(const ZUIMSPacket& reply,
                                                                 const std::string& errorText);
    static std::pair<std::shared_ptr<ZuIMSBlockListResponse>, ErrorPtr> blockListResult(
        const ZUIMSPacket& reply);

    // Notices; each raises one "friend" event.
    void add_notify(const ZUIMSPacketPtr& packet);
    void ack_notify(const ZUIMSPacketPtr& packet);
    void friend_change(const ZUIMSPacketPtr& packet);

    // The notice objects as the handlers make them; `selfID` is the signed-in user.
    static std::shared_ptr<ZuIMSAddNotifyResult> addNotifyResult(const ZUIMSPacket& packet);
    // A parse failure leaves through the parseError reference while the notice object is the
    // return value, so a caller has to look at both. Being static, it needs selfID handed in
    // rather than taking it from a client.
    static std::shared_ptr<ZuIMSFriendChangeNotifyResult> friendChangeResult(
        const ZUIMSPacket& packet, int64_t selfID, ErrorPtr& parseError);

  protected:
    // The table is returned by reference, so it must outlive the call; a table local to the
    // override would leave the base class with a dangling reference.
    const NoticeTable& notices() const override;

  private:
    // An empty teamID is distinct from team 0, so code that calls this should pass no value, not
    // zero, when no team is meant. The method view must stay valid for the length of the call.
    void listRequest(std::string_view method, int64_t page, std::optional<int64_t> teamID,
                     const std::string& errorText, FriendList result);
    void teamRequest(const std::string& errorText, TeamList result);
    // Takes the client by reference, so the caller must hold a strong pointer to it until this
    // returns.
    void sendAck(ZUIMSClient& client, const ZUIMSPacketPtr& packet, Ack result);
};

}  // namespace quenda
