#pragma once

#include <cstdint>

#include "model/entity/ZuBMObject.h"
#include "model/records/GroupListResult.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// One group of the user's group list, as a model object.
class ZuIMSGroupListResult : public ZuBMObject, public records::GroupListResult {
  public:
    ZuIMSGroupListResult() = default;
    explicit ZuIMSGroupListResult(const records::GroupListResult& record) : records::GroupListResult(record) {}
    int64_t timestamp = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
