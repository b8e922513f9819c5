#pragma once

#include <cstdint>

#include "model/entity/ZuBMObject.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

class ZuBMDTOGroupMember;

// A stored member of a group, of the block list or of a topic: the owner and the member.
class ZuBMDTOStoredMember : public ZuBMObject {
  public:
    int64_t characterId = 0;
    int32_t characterType = 0;
    int64_t memeberId = 0;  // the member's id (the field carries this name)
    int32_t memberType = 0;
    int32_t memberRole = 0;
    int64_t orderValue = 0;

  protected:
    // The fields above as declared properties of the class, in this order, with `index` (a
    // field of the class) before the sort key when given.
    static PropertyTable memberPropertyTable(int64_t ZuBMDTOGroupMember::*index);
};

}  // namespace quenda
