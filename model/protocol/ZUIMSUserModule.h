#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/protocol/ZUIMSMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "runtime/base/ChatTypes.h"
#include "platform/foundation/Completion.h"

namespace pugi {
class xml_node;
}

namespace quenda {

struct ZuIMSLoginReadyRequest {
    int32_t status = 0;
    uint32_t localeID = 0;
    std::string imversion;
    std::string pcCode;
    int64_t ability = 0;
    bool pubAbility = false;  // carried, never written
};

// The "ready" request this client sends after every sign-in and reconnection, the same from
// every program built on the core: the presence, then what the client is (locale 2052, its
// protocol version "1,0,1,3", the device's code for the user, abilities 7).
ZuIMSLoginReadyRequest clientLoginReady(int32_t status, std::string pcCode);

struct ZuIMSUserSetStatusRequest {
    int32_t status = 0;
    std::string statusRemark;
};

// A profile update: attribute name to text, set through the typed setters or addDictItem.
class ZuIMSUserSetRequest {
  public:
    void addDictItem(const std::string& name, const std::string& value) { params[name] = value; }
    void setBirthday(const std::string& v) { addDictItem("birthday", v); }
    void setNickname(const std::string& v) { addDictItem("nickname", v); }
    void setPersonalComment(const std::string& v) { addDictItem("personal_comment", v); }
    void setPhone(const std::string& v) { addDictItem("phone", v); }
    void setSex(int32_t v) { addDictItem("sex", std::to_string(v)); }
    void setStatus(int32_t status, const std::string& remark) {
        addDictItem("status", remark.empty() ? std::to_string(status)
                                             : std::to_string(status) + ";" + remark);
    }
    std::map<std::string, std::string> params;
};

struct ZuIMSUserKickoutRequest {
    int32_t platform = 0;
};

struct ZuIMSUserSetDataRequest {
    int64_t subID = 0;
    bool multiOnlineSwitcher = false;
};

struct ZuIMSUserGetDataRequest {
    int64_t subID = 0;
    std::vector<std::string> fileds;
};

struct ZuIMSUserSetStickRequest {
    EChatType chatType = EChatType(0);
    int64_t chatId = 0;
    bool isSet = false;
    int64_t setTime = 0;
};

// The profile record of a user.
class ZuIMSUserQueryResult : public ZUIMSResponseObject {
  public:
    std::optional<std::string> account_type, korvaid, birthday, email, head, key, name, nickname,
        personal_comment, personal_desc, phone, vitality;
    bool email_fixed = false, frequency_sort = false, sns_visible = false, visible = false;
    int64_t friendly_level = 0;
    int32_t info_open_level = 0, sex = 0;
    uint32_t psp_msg_count = 0, tmsg_policy = 0, wealth = 0;
    bool sns_modsign_visible = false, sns_modheadpic_visible = false, sns_levelup_visible = false,
         sns_postscript_visible = false, sns_space_visible = false, sns_plazo_visible = false,
         sns_quarn_visible = false, push_quarn_answer_switch = false,
         push_quarn_question_switch = false, push_quarn_setbestanswer_switch = false,
         push_lexim_goodeditor_switch = false, push_space_addfriend_switch = false,
         push_space_leavemessage_switch = false, push_space_blogremark_switch = false,
         personal_comment_bind_iplazo_switch = false;
    // Filled by the local user store, never by the reply.
    int32_t platform = 0;
    std::string staffNextQtid, corpShortName, logo;
    bool authed = false;
    int64_t corp_id = 0;

    void getValueFromXMLElement(const pugi::xml_node& account);
};

struct ZuIMSUserQueryStatusDataResponseEvent {
    std::string source;
    std::string type;
    std::string key;
};

// The staff status of all pages of one query.
class ZuIMSUserQueryStatusDataResponse : public ZUIMSResponseObject {
  public:
    // A changed property: text, integer, flag, or nothing (the null object).
    using Property = std::variant<std::monostate, std::string, int64_t, bool>;
    bool hasNext = false;
    std::optional<std::string> nextQtid;
    std::map<std::string, Property> changedProperties;
    std::vector<ZuIMSUserQueryStatusDataResponseEvent> events;

    void getValueFromXMLElement(const pugi::xml_node& root);
};

class ZuIMSUserGetDataResponse : public ZUIMSResponseObject {
  public:
    bool roamingSwitcher = false;
    int64_t roamingTime = 0;
    bool multiOnlineSwitcher = false;
};

struct ZuIMSSetStickNotifyResponse {
    EChatType chatType = EChatType(0);
    int64_t chatId = 0;
    bool isSet = false;
    int64_t setTime = 0;
};

// The module of the "user" namespace.
class ZUIMSUserModule : public ZUIMSMoudle {
  public:
    using ZUIMSMoudle::ZUIMSMoudle;
    using AckResult = Completion<std::shared_ptr<ZUIMSResponseObject>>;

    // The paged staff-status query stops after this many pages.
    static constexpr int kMaxStatusPages = 1000;

    void userLoginReadyWithParam(const ZuIMSLoginReadyRequest& param, AckResult result);
    // Status 5 is answered at once, with nothing sent.
    void userSetStatusWithParam(const ZuIMSUserSetStatusRequest& param, AckResult result);
    void userSetWithParam(const ZuIMSUserSetRequest& param, AckResult result);
    void userQueryWithFields(const std::vector<std::string>& fields,
                             Completion<std::shared_ptr<ZuIMSUserQueryResult>> result);
    // Blocks the calling thread until every page is in; never call it on the thread that
    // delivers replies. Stops after kMaxStatusPages pages or on a cursor already asked for.
    void userQueryStatusDataWithLastQtid(
        const std::string& lastQtid, const std::string& deviceMd5,
        Completion<std::shared_ptr<ZuIMSUserQueryStatusDataResponse>> result);
    void userKickoutWithParam(const ZuIMSUserKickoutRequest& param, AckResult result);
    void userSetDataWithParam(const ZuIMSUserSetDataRequest& param, AckResult result);
    void userGetDataWithParam(const ZuIMSUserGetDataRequest& param,
                              Completion<std::shared_ptr<ZuIMSUserGetDataResponse>> result);
    void userSetStickWithParam(const ZuIMSUserSetStickRequest& param, AckResult result);

    // Notices.
    void set_vip_notify(const ZUIMSPacketPtr& packet);
    void kickout(const ZUIMSPacketPtr& packet);
    void notify(const ZUIMSPacketPtr&) {}

    static std::shared_ptr<ZuIMSUserQueryResult> queryResult(const ZUIMSPacket& reply);
    static std::shared_ptr<ZuIMSUserGetDataResponse> getDataResult(const ZUIMSPacket& reply);

  protected:
    const NoticeTable& notices() const override;

  private:
    ZUIMSPacketPtr newPacket(const char* cmd, const char* method, uint32_t version);
    void sendAck(const ZUIMSPacketPtr& packet, AckResult result);
};

}  // namespace quenda
