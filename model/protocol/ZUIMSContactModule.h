#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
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
// The record as the reply carries it. model/entity holds the mapped record of the same name, so
// this one lives in its own namespace.
class ZuIMSContactResult : public ZUIMSResponseObject {
  public:
    int64_t imid = 0;
    int32_t friendee_relation = 0;
    std::optional<std::string> korvaid;
    int32_t status = 0;
    std::optional<std::string> personal_comment, nickname, head;
    bool has_camera = false;
    int32_t platform = 0;
    int64_t friendly_level = 0;
    std::optional<std::string> name, homepage, birthday, personal_desc;
    int32_t info_open_level = 0;
    std::optional<std::string> email;
    bool email_fixed = false;
    int32_t sex = 0;
    std::optional<std::string> music;
    uint32_t cli_type = 0;
    std::optional<std::string> cli_ver;
    int32_t psp_status = 0;
    std::optional<std::string> vitality;
    uint32_t friend_relation = 0;
    std::optional<std::string> show_name;
    uint32_t show_name_type = 0;
    uint32_t korvaer_info = 0;
    std::optional<std::string> phone, req_phone;
    std::optional<std::string> wealth;
    // Filled by the contact notice only: the attributes the notice carried, "imid" excepted.
    std::vector<std::string> changedProperties;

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
    std::optional<std::string> device, location;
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
