#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// One group of the user's group list.
class ZuIMSGroupListResult : public ZuBMObject {
  public:
    int64_t timestamp = 0;
    int64_t gid = 0;
    int64_t inner_group = 0;
    int64_t owner = 0;
    std::optional<std::string> name;
    std::optional<std::string> remark;
    int64_t corpID = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
