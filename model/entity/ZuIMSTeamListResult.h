#pragma once

#include "model/entity/ZuBMObject.h"
#include "model/records/TeamListResult.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// One friend team of the team list, as a model object.
class ZuIMSTeamListResult : public ZuBMObject, public records::TeamListResult {
  public:
    ZuIMSTeamListResult() = default;
    explicit ZuIMSTeamListResult(const records::TeamListResult& record) : records::TeamListResult(record) {}

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
