#pragma once

#include "model/entity/ZuBMDTOStoredMember.h"

namespace quenda {

// A stored member of a topic: the owner (the topic) and the member.
class ZuBMDTOTopicMember : public ZuBMDTOStoredMember {
  public:
    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
