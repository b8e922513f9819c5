#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// One topic of a batch query; its time stamp field carries the name `timestmap`.
class ZuIMSTopicBatchGetResponse : public ZuBMObject {
  public:
    int64_t timestmap = 0;
    int64_t topicID = 0;
    std::optional<std::string> topicName;
    int64_t ownerUID = 0;
    std::optional<std::string> head;
    bool is_auto_name = false;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
