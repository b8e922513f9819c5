#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenda {

class ZuBMPerson;

// One hit of a local friend search: the person, the name of the property that matched and
// where it matched (the search-hit keys "SearchObject", "SearchProperty", "SearchedLocation").
class ZuBMSmartFriend {
  public:
    std::shared_ptr<ZuBMPerson> person;
    std::optional<std::string> property;
    std::vector<std::any> locations;
};

}  // namespace quenda
