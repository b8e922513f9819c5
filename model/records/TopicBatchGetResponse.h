#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quenda::records {

// One topic of a batch query; its time stamp field carries the name `timestmap`. A reply
// without the flag counts as named automatically.
struct TopicBatchGetResponse {
    int64_t topicID = 0;
    std::optional<std::string> topicName;
    int64_t ownerUID = 0;
    int64_t timestmap = 0;
    std::optional<std::string> head;
    bool is_auto_name = true;
};

}  // namespace quenda::records
