#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

class ZuBMGroupMember;

// One hit of a member search: the member, the name of the property that matched and the
// matched character positions.
class ZuBMSmartGroupMember {
  public:
    std::shared_ptr<ZuBMGroupMember> groupMember;
    std::optional<std::string> property;
    std::vector<int> locations;
};

}  // namespace quenda
