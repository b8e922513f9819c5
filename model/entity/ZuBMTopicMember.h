#pragma once

#include <cstdint>
#include <memory>

#include "platform/foundation/Dictionary.h"

namespace quenda {

class ZuBMDTOTopicMember;
class ZuBMPerson;

// A member of a topic: the person, its role (1 for the owner, else 0) and its order.
struct ZuBMTopicMember {
    std::shared_ptr<ZuBMPerson> person;
    int32_t role = 0;
    int64_t orderValue = 0;

    bool isOwner() const { return role == 1; }
    // Role and order from a stored member record; no record changes nothing.
    void updateWithDTOTopicMember(const ZuBMDTOTopicMember* record);
    // "isOwner" of a change set: true makes the member the owner (1), false not (0); an absent
    // key changes nothing.
    void updateMemberWithDTOMemberChanges(const Dictionary& changes);
};

}  // namespace quenda
