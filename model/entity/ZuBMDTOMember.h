#pragma once

#include "model/entity/ZuBMDTOPerson.h"

namespace quenda {

// A person as a member of a topic or friend team.
class ZuBMDTOMember : public ZuBMDTOPerson {
  public:
    int64_t parentId = 0;  // the topic or team
    int64_t groupId = 0;
    bool isOwner = false;
    bool isAdmin = false;
    int64_t memberOrderValue = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
