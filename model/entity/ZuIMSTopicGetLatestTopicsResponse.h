#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// One topic of the latest-topics query.
class ZuIMSTopicGetLatestTopicsResponse : public ZuBMObject {
  public:
    int64_t lastActiveTime = 0;
    int64_t topicID = 0;
    int64_t ownerId = 0;
    std::optional<std::string> name;
    std::optional<std::string> head;
    bool is_auto_name = false;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
