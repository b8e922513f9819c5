#pragma once

#include <cstdint>

#include "model/entity/ZuBMDTOStoredMember.h"

namespace quenda {

// A stored member of a group or of the block list, with the member's position (`index`)
// besides its sort key.
class ZuBMDTOGroupMember : public ZuBMDTOStoredMember {
  public:
    int64_t index = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
