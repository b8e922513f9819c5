#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/protocol/ZUIMSObject.h"

namespace quenda {

using JsonValuePtr = std::shared_ptr<const nlohmann::json>;

// Normalises a reply value to text: nothing, null, an empty string, another kind of value and
// the text "(null)" in any case give ""; a number its decimal text (true/false "1"/"0").
std::string changeToString(const nlohmann::json* value);
// True for nothing, a null, a value that is not a string, and an empty string.
bool stringIsNil(const nlohmann::json* value);
// The leading decimal integer of the normalised text; 0 when it does not begin with one.
int64_t publicIntegerValue(const nlohmann::json* value);
// True when the normalised text is a number other than 0 or begins with Y or T (any case).
bool publicFlagValue(const nlohmann::json* value);
// The parts of a text between separators (one part, maybe empty, when there is none).
std::vector<std::string> splitPublicText(const std::string& text, char separator);
// The member of an object, or null for a missing key or a value that is not an object.
const nlohmann::json* publicMember(const nlohmann::json& object, const char* key);

// Request fields of the followed-account list.
class ZUPListRequestObj : public ZUIMSObject {
  public:
    uint32_t result_type = 0;
    uint32_t page_size = 0;
    uint32_t current_page = 0;
};

class ZUPSearchRequestObj : public ZUIMSObject {
  public:
    std::string query;
    uint64_t page_size = 0;
    uint64_t current_page = 0;
};

class ZUPProfileRequestObj : public ZUIMSObject {
  public:
    int64_t puid = 0;
    std::optional<std::string> key;
    JsonValuePtr value;  // null: sent as ""
};

class ZUIMSEnterpriseServiceListParameters : public ZUIMSObject {
  public:
    std::optional<int64_t> result_type, page_size, current_page;
    std::optional<std::string> md5;
    // The fields that are present, each under its own name.
    nlohmann::json parameters() const;
};

// One service account as the service describes it.
class ZUPContactObj : public ZUIMSObject {
  public:
    ZUPContactObj() = default;
    explicit ZUPContactObj(const nlohmann::json& info) { initWithPContactInfo(info); }
    void initWithPContactInfo(const nlohmann::json& info);

    int64_t puid = 0;
    int64_t last_update_time = 0;
    std::string name, desc, pic_url, verify_info;
    int32_t block = 0;
    int64_t order = 0;
    int64_t func = 0;
    JsonValuePtr profile;  // as decoded; null when missing
    JsonValuePtr menu;
    std::string panelUrl;
    int64_t panelWidth = 0;
    bool followed = false;
    // Whether the reply held a portrait address at all (not missing, not null).
    bool hasPicUrl = false;
};
using ZUPContactObjPtr = std::shared_ptr<ZUPContactObj>;

class ZUPListResultObj : public ZUIMSObject {
  public:
    explicit ZUPListResultObj(const nlohmann::json& result);
    uint32_t result_type = 0;
    uint32_t page_size = 0;
    uint32_t current_page = 0;
    std::vector<ZUPContactObjPtr> contacts;
};

class ZUPSearchObj : public ZUIMSObject {
  public:
    explicit ZUPSearchObj(const nlohmann::json& result);
    uint32_t code = 0;
    std::vector<ZUPContactObjPtr> contacts;
};

class ZUIMSEnterpriseServiceListResponse : public ZUIMSResponseObject {
  public:
    bool has_change = false;
    bool has_next_page = false;
    JsonValuePtr result_type, page_size, current_page;  // as received
    std::optional<std::string> md5;
    // Set only when the reply had a change.
    std::optional<std::vector<JsonValuePtr>> apps, accounts;
};

class ZUIMSPublicAccountDetailsResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<JsonValuePtr>> accounts;
};

class ZUIMSEPServiceAppDetailsResponse : public ZUIMSResponseObject {
  public:
    std::optional<std::vector<JsonValuePtr>> apps;
};

}  // namespace quenda
