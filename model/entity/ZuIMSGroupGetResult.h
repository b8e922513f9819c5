/*
 * Joins the group-details record to the model-object base, so that a group's fields can be read by
 * name through a property table.
 */
#pragma once

#include <cstdint>

#include "model/entity/ZuBMObject.h"
#include "model/records/GroupGetResult.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// A group's details, as a model object.
class ZuIMSGroupGetResult : public ZuBMObject, public records::GroupGetResult {
  public:
    ZuIMSGroupGetResult() = default;
    explicit ZuIMSGroupGetResult(const records::GroupGetResult& record) : records::GroupGetResult(record) {}
    // Building from a record leaves this at 0.
    int64_t timestamp = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
