#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/entity/ZuBMObject.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// The contact model's record of a topic (a discussion group).
class ZuBMDTOTopic : public ZuBMObject {
  public:
    int64_t topicID = 0;
    int64_t team = 0;
    int64_t timestamp = 0;
    std::optional<std::string> topicName;
    int64_t ownerUID = 0;
    int32_t scheme = 1;
    int64_t matesTimestamp = 0;
    int32_t total = 0;
    int64_t lastActiveTime = 0;
    std::optional<std::string> head;
    bool is_auto_name = false;
    int64_t orderValue = 0;

    // The `topicID` of each topic, in order; no list gives no list.
    static std::optional<std::vector<int64_t>> IDsFromTopics(
        const std::optional<std::vector<std::shared_ptr<ZuBMDTOTopic>>>& topics);

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
