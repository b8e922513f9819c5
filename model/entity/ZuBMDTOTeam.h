#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "model/entity/ZuBMObject.h"
#include "runtime/observe/PropertyTable.h"
#include "platform/foundation/Dictionary.h"

namespace quenda {

// The contact model's record of a friend team; `tid`, `online` and `total` start at the
// 32-bit maximum, "no value known".
class ZuBMDTOTeam : public ZuBMObject {
  public:
    static constexpr int32_t kUnset = 2147483647;

    int64_t tid = kUnset;
    std::optional<std::string> name;
    int32_t online = kUnset;
    int32_t total = kUnset;
    int32_t teamType = 0;
    int64_t parentTeamId = 0;
    uint64_t orderValue = 0;
    std::optional<Dictionary> changes;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
