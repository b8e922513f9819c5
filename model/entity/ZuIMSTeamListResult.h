#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "model/runtime/PropertyTable.h"

namespace quenda {

// One friend team of the team list.
class ZuIMSTeamListResult : public ZuBMObject {
  public:
    int64_t tid = 0;
    std::optional<std::string> name;
    int32_t online = 0;
    int32_t total = 0;
    int64_t parent_team_id = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
