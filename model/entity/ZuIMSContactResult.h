#pragma once

#include <cstdint>

#include "model/entity/ZuBMObject.h"
#include "model/records/ContactResult.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// A person's details as the contact query answers them, as a model object: named properties
// over the fields of the record; `changedProperties` names the fields that changed.
class ZuIMSContactResult : public ZuBMObject, public records::ContactResult {
  public:
    ZuIMSContactResult() = default;
    explicit ZuIMSContactResult(const records::ContactResult& record) : records::ContactResult(record) {}
    int64_t timestamp = 0;

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
