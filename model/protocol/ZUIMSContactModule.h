#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/records/ContactResult.h"
#include "platform/foundation/Completion.h"

namespace pugi {
class xml_node;
}  // namespace pugi

namespace quenda {

// A person query; builds its own packet.
class ZUIMSConQueryObject : public ZUIMSObject {
  public:
    ZUIMSConQueryObject();
    ZUIMSPacketPtr toPacketWithSeq(uint32_t seq, int64_t uid) override;

    std::optional<std::vector<std::string>> queryFields;  // empty or absent: the default fields
    std::optional<std::vector<int64_t>> uids;
    std::optional<std::vector<int64_t>> timestamps;
    std::optional<std::vector<std::string>> phones;
    // Carried for the caller, never written into the packet.
    std::vector<int64_t> staffTimestamp;
    std::string bindDeviceID;
    std::string bindKey;
};

// One person, filled from the attributes of one element.
namespace wire {
// The record (model/records) as a reply. model/entity holds the model object of the same name,
// so this one lives in its own namespace.
class ZuIMSContactResult : public ZUIMSResponseObject, public records::ContactResult {
  public:

    // The field of that wire name, as the object mapping reads it; nothing for an unknown name.
    ZUIMSObject::Value valueForKey(const std::string& key) const;
    static std::shared_ptr<ZuIMSContactResult> fromElement(const pugi::xml_node& element);
};
}  // namespace wire

using ZuIMSContactResponse = ZuIMSListResponse<std::shared_ptr<wire::ZuIMSContactResult>>;

struct ZuIMSConQueryOnlineObject {
    int64_t lastid = 0;
    uint32_t count = 0;
};

class ZuIMSConQueryOnlineResult : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<int64_t>> online;
};

struct ZuIMSConDeviceResouce {
    int32_t platform = 0;
    int64_t time = 0;
    std::optional<std::string> device{}, location{};
    bool isLocal = false;
    int64_t timestamp = 0;
};

using ZuIMSConDeviceResponse = ZuIMSListResponse<ZuIMSConDeviceResouce>;

// The module of the "contact" namespace.
class ZUIMSContactModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;

    void contactQureyWithParam(ZUIMSConQueryObject& param,
                               Completion<std::shared_ptr<ZuIMSContactResponse>> result);
    void contactQureyOnlineWithParam(const ZuIMSConQueryOnlineObject& param,
                                     Completion<std::shared_ptr<ZuIMSConQueryOnlineResult>> result);
    void contactQureyOnlineDeviceWithResult(
        Completion<std::shared_ptr<ZuIMSConDeviceResponse>> result);

    static std::pair<std::shared_ptr<ZuIMSContactResponse>, ErrorPtr> queryResult(
        const ZUIMSPacket& reply);
    static std::pair<std::shared_ptr<ZuIMSConQueryOnlineResult>, ErrorPtr> onlineResult(
        const ZUIMSPacket& reply);
    static std::pair<std::shared_ptr<ZuIMSConDeviceResponse>, ErrorPtr> deviceResult(
        const ZUIMSPacket& reply, const std::string& localDevice);

    // Notices: a person changed ("contact"), the own account's devices ("zumulitclient").
    void notify(const ZUIMSPacketPtr& packet);
    void multi_client_notify(const ZUIMSPacketPtr& packet);
    void active_notify(const ZUIMSPacketPtr& packet);

  protected:
    const NoticeTable& notices() const override;
};

}  // namespace quenda
