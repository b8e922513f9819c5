#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "model/persons/PersonServiceAgents.h"
#include "model/session/BaseManager.h"

namespace quenda {

// The per-user contact manager. What the application reaches of it is the friend type query:
// how a person who is no validated friend relates to the user (1: may be written to).
class ZuBMContactManager : public ZuBMBaseManager {
  public:
    using FriendTypeCallback = std::function<void(std::optional<int32_t> type, ErrorPtr error)>;

    explicit ZuBMContactManager(ClientSource client);

    // The friend type of the server's "friendee_relation": 2 -> 2, 3 -> 1, anything else 0.
    static int32_t friendeeRelation2QType(int32_t relation);
    // One contact query for the person's "friendee_relation". The callback gets (type, none)
    // for an answer with a record, (none, none) for another code or no record, and (none,
    // error) for a failure; it runs where the reply is delivered.
    void getFriendType(int64_t uid, FriendTypeCallback callback);

  private:
    ClientSource client_;
};

}  // namespace quenda
