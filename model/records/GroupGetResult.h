#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda::records {

// A group's details; the time stamp is each side's own.
struct GroupGetResult {
    int64_t gid = 0;
    int64_t inner_group = 0;
    int64_t corpID = 0;
    std::optional<std::string> name;
    int64_t owner = 0;
    std::optional<std::string> head, bulletin, desc;
    int32_t friendly_level = 0;
    bool ban = false;
    std::optional<std::string> tag;
    int32_t class1 = 0, class2 = 0;
    bool web_visible = false;
    std::optional<std::vector<int64_t>> managersUID;
    int32_t scheme = 0;
};

}  // namespace quenda::records
