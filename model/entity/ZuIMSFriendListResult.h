#pragma once

#include "model/entity/ZuBMObject.h"
#include "model/records/FriendListResult.h"
#include "runtime/observe/PropertyTable.h"

namespace quenda {

// One friend entry of the friend list, as a model object.
class ZuIMSFriendListResult : public ZuBMObject, public records::FriendListResult {
  public:
    // A record one made here rather than read from a reply is in the default team.
    ZuIMSFriendListResult() { team = 0; }
    explicit ZuIMSFriendListResult(const records::FriendListResult& record) : records::FriendListResult(record) {}

    static const PropertyTable& classPropertyTable();
    const PropertyTable& propertyTable() const override { return classPropertyTable(); }
};

}  // namespace quenda
