#pragma once

#include <memory>
#include <vector>

namespace quenda {
class ZuBMPerson;
}

namespace quenda::app {

// The one ordering of persons the friend, staff and picker lists share: online, busy, away,
// then everybody else; among those by relation (blocked ones after friends and the user,
// unknown relations last); then by name in the user's language.
class FriendsUtil {
  public:
    static std::vector<std::shared_ptr<ZuBMPerson>> sortFriends(
        const std::vector<std::shared_ptr<ZuBMPerson>>& persons);
};

}  // namespace quenda::app
