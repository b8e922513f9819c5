#pragma once

#include "model/entity/ZuBMPerson.h"

namespace quenda {

// A person who is a friend (type 3).
class ZuBMFriend : public ZuBMPerson {
  public:
    explicit ZuBMFriend(std::weak_ptr<IEntityServices> bizFacadeImp = {});

    // 0 for a negative team id, 2 when validated, else 1.
    static int32_t getRelationByTeamId(int64_t teamId, bool validated);
};

}  // namespace quenda
