#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// One friend entry of the friend list.
class ZuIMSFriendListResult : public ZuBMObject {
  public:
    int64_t imid = 0;
    int64_t team = 0;
    bool validated = false;
    std::optional<std::string> monicker;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
