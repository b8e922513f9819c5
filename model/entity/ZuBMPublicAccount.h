#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/entity/ZuBMBaseCharacter.h"

namespace quenda {

struct ZuBMDAOCharacter;

// What a chat-menu entry and a profile setting share: the control type (its number and the
// server's text), the value read under `value_key`, the label and the event or setting key.
struct ZuBMServerItem {
    int32_t type = 0;
    std::optional<std::string> control;
    std::shared_ptr<const nlohmann::json> value;
    std::optional<std::string> value_key;
    std::optional<std::string> name;
    std::optional<std::string> key;
};

// One entry of a public account's chat menu: 1 "view" (opens `value`, read under "url"),
// 2 "click" (sends its key), 0 any other control.
struct ZuBMMenuItem : ZuBMServerItem {
    std::optional<std::vector<std::shared_ptr<const ZuBMMenuItem>>> subItems;
};

// One setting on a public account's profile: 1 "button", 2 "checkbox", 3 "text", 4 "app",
// 0 any other control.
struct ZuBMProfileItem : ZuBMServerItem {};

// An event sent to a public account when the user picks a menu entry or opens a link.
struct ZuBMEventEvent {
    std::string type;
    std::string key;
    std::string source;  // "menu" or "url"
};

using ZuBMMenuItems = std::vector<std::shared_ptr<const ZuBMMenuItem>>;
using ZuBMProfileItems = std::vector<std::shared_ptr<const ZuBMProfileItem>>;

// A public account (type 8, relation 2): the account the user follows (`isExisting`) with its
// message scheme (1 received, 3 blocked), its organisation and agent, its texts, its chat menu
// and profile settings and its side panel. Stored as one character row whose data holds the
// account's own fields.
class ZuBMPublicAccount : public ZuBMBaseCharacter {
  public:
    explicit ZuBMPublicAccount(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override;

    std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    bool isExisting() const;
    void setIsExisting(bool existing);
    int32_t scheme() const;
    void setScheme(int32_t scheme);
    int32_t statusType() const;
    void setStatusType(int32_t type);
    int64_t corpId() const;
    void setCorpId(int64_t id);
    int64_t agentId() const;
    void setAgentId(int64_t id);
    int64_t pubId() const;
    void setPubId(int64_t id);
    std::optional<std::string> desc() const;
    void setDesc(std::optional<std::string> text);
    std::optional<std::string> verifyInfo() const;
    void setVerifyInfo(std::optional<std::string> text);
    int64_t funcValue() const;
    void setFuncValue(int64_t value);
    std::optional<ZuBMProfileItems> dynamicSettings() const;
    void setDynamicSettings(std::optional<ZuBMProfileItems> items);
    std::optional<ZuBMMenuItems> dynamicMenuItems() const;
    void setDynamicMenuItems(std::optional<ZuBMMenuItems> items);
    std::optional<std::string> panelUrl() const;
    void setPanelUrl(std::optional<std::string> url);
    int64_t panelWidth() const;
    void setPanelWidth(int64_t width);

    // The name when it is not empty, else the uid in decimal.
    std::optional<std::string> displayName() const override;

    // The character row (type 8); no time stamp for the largest uid.
    ZuBMDAOCharacter toDAOCharacter() const;
    // Reads a row back; whatever the row says, the account is type 8 and relation 2 and its
    // pubId is its uid.
    void updateWithDAOCharacter(const std::optional<ZuBMDAOCharacter>& record);

  protected:
    // The public-account manager announces the new avatar.
    void httpPortraitDownloaded(int64_t uid) override;

  private:
    std::optional<std::string> name_;
    bool isExisting_ = true;
    int32_t scheme_ = 0;
    int32_t statusType_ = 0;
    int64_t corpId_ = 0;
    int64_t agentId_ = 0;
    int64_t pubId_ = 0;
    std::optional<std::string> desc_;
    std::optional<std::string> verifyInfo_;
    int64_t funcValue_ = 0;
    std::optional<ZuBMProfileItems> dynamicSettings_;
    std::optional<ZuBMMenuItems> dynamicMenuItems_;
    std::optional<std::string> panelUrl_;
    int64_t panelWidth_ = 0;
};

}  // namespace quenda
