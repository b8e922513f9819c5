#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenda::records {

// One topic of the latest-topics query. A reply without the flag counts as named
// automatically.
struct TopicGetLatestTopicsResponse {
    int64_t lastActiveTime = 0;
    int64_t topicID = 0;
    std::optional<std::string> name;
    int64_t ownerId = 0;
    std::optional<std::string> head;
    bool is_auto_name = true;
};

}  // namespace quenda::records
