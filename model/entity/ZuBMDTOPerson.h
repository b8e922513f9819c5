#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMObject.h"
#include "runtime/base/Date.h"
#include "runtime/observe/PropertyTable.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

// The contact model's record of a person. Numeric fields that start at a marker hold "no value
// known": the 64-bit maximum for `imid` and `team`, the 32-bit maximum for the others.
class ZuBMDTOPerson : public ZuBMObject {
  public:
    static constexpr int64_t kUnsetId = std::numeric_limits<int64_t>::max();
    static constexpr int32_t kUnset = std::numeric_limits<int32_t>::max();

    int64_t imid = kUnsetId;
    int64_t team = kUnsetId;  // negative: not a friend
    int32_t validated = kUnset;
    std::optional<std::string> monicker;  // the user's remark for the person
    std::optional<std::string> korvaid;
    int64_t timestamp = 0;
    int32_t status = kUnset;
    std::optional<std::string> personal_comment;
    std::optional<std::string> nickname;
    std::optional<std::string> head;
    bool camera = false;
    int64_t friendly_level = kUnset;
    std::optional<std::string> name;
    std::optional<std::string> homepage;
    std::optional<std::string> birthday;
    int32_t platform = kUnset;
    std::optional<std::string> personal_desc;
    int32_t info_open_level = 0;
    std::optional<std::string> email;
    std::optional<std::string> phone;
    bool email_fixed = false;
    int32_t sex = 0;
    std::optional<std::string> music;
    uint32_t cli_type = kUnset;
    std::optional<std::string> cli_ver;
    int32_t psp_status = 0;
    std::optional<std::string> vitality;
    uint32_t friend_relation = kUnset;
    std::optional<std::string> show_name;
    uint32_t show_name_type = 0;
    uint32_t korvaer_info = 0;
    int64_t index = 0;
    std::optional<std::string> korva_name;
    std::optional<std::string> korva_dept;
    std::optional<std::string> korva_mobile;
    std::optional<std::string> korva_tel;
    std::optional<std::string> korva_seat;
    std::optional<std::string> korva_email;
    int64_t korva_timestamp = 0;
    std::optional<Date> lastDate;
    int64_t cTime = 0;
    int32_t isBlockValue = kUnset;  // the property "isBlock"
    int64_t beginRefresh = 0;
    int32_t auto_validate = 0;
    std::optional<Dictionary> properties;  // the person's stored data

    // Only a stored 1 counts as blocked (the marker does not).
    bool isBlock() const { return isBlockValue == 1; }
    void setIsBlock(int32_t value) { isBlockValue = value; }

    // The `imid` of each person, in order; no list gives no list.
    static std::optional<std::vector<int64_t>> IDsFromPersons(
        const std::optional<std::vector<std::shared_ptr<ZuBMDTOPerson>>>& persons);

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
