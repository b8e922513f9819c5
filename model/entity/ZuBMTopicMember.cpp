/*
 * Fills a member's role and order from a stored record, or its role alone from a change set; the
 * person stays untouched.
 */
#include "model/entity/ZuBMTopicMember.h"

#include "model/entity/ZuBMDTOTopicMember.h"
#include "runtime/observe/PropertyValue.h"

namespace quenda {

void ZuBMTopicMember::updateWithDTOTopicMember(const ZuBMDTOTopicMember* record) {
    if (record == nullptr)
        return;
    role = record->memberRole;
    orderValue = record->orderValue;
}

void ZuBMTopicMember::updateMemberWithDTOMemberChanges(const Dictionary& changes) {
    auto found = changes.find("isOwner");
    if (found == changes.end())
        return;
    bool owner = false;
    // A value that does not convert to a bool leaves the role as it was.
    if (PropertyValue::assign(owner, found->second))
        role = owner ? 1 : 0;
}

}  // namespace quenda
