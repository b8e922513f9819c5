#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda::records {

// A person's details as the contact query and the contact notice carry them. The protocol
// reads it from the reply and the entity layer maps it onto its person records; the time stamp
// is each side's own.
struct ContactResult {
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
};

}  // namespace quenda::records
