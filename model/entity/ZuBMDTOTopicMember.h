#pragma once

#include <cstdint>

#include "model/entity/ZuBMObject.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// A stored member of a topic: the owner (the topic) and the member.
class ZuBMDTOTopicMember : public ZuBMObject {
  public:
    int64_t characterId = 0;
    int32_t characterType = 0;
    int64_t memeberId = 0;  // the member's id (the field carries this name)
    int32_t memberType = 0;
    int32_t memberRole = 0;
    int64_t orderValue = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
