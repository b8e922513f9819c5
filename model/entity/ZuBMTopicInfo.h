/*
 * Holds a topic's id and name as plain public fields, with no lock of its own, and offers a
 * property table for access by key.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// A topic's id and name.
class ZuBMTopicInfo : public ZuBMObject {
  public:
    int64_t topicId = 0;
    std::optional<std::string> topicName;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
