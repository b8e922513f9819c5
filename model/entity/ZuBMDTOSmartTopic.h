#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

class ZuBMDTOTopic;

// One hit of a local topic search: the topic, the name of the property that matched and the
// matched positions (0-29, ascending).
struct ZuBMDTOSmartTopic {
    std::shared_ptr<ZuBMDTOTopic> topic;
    std::optional<std::string> condName;
    std::vector<int32_t> locations;
};

}  // namespace quenda
