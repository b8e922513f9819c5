#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// A person's details as the contact query answers them; `changedProperties` names the fields
// that changed.
class ZuIMSContactResult : public ZuBMObject {
  public:
    std::optional<std::vector<std::string>> changedProperties;
    int64_t imid = 0;
    std::optional<std::string> korvaid;
    int64_t timestamp = 0;
    int32_t status = 0;
    std::optional<std::string> personal_comment;
    std::optional<std::string> nickname;
    std::optional<std::string> head;
    bool has_camera = false;
    int64_t friendly_level = 0;
    std::optional<std::string> name;
    std::optional<std::string> homepage;
    std::optional<std::string> birthday;
    int32_t platform = 0;
    int32_t info_open_level = 0;
    std::optional<std::string> personal_desc;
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
    std::optional<std::string> phone;
    std::optional<std::string> req_phone;
    std::optional<std::string> wealth;
    int32_t friendee_relation = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
