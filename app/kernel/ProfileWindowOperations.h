#pragma once

#include <functional>
#include <memory>

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

// The operations on the profile windows that the application's windows (AppWindows) call: the
// own profile card, the contact card window, the delete-or-block sheet, the service-account
// window and the add window.
// The profiles family fills them when it is installed; an empty one does nothing. Main thread.
struct ProfileWindowOperations {
    std::function<void(std::shared_ptr<ZuBMUser>)> showUserInfoWindow;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> showPersonInfoWindow;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> deleteFriend;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> showPubInfoWindow;
    // The add window for the person, its search step skipped with `fastskip` (the search family
    // fills it).
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>, bool fastskip)> showAddFriendWindow;

    static ProfileWindowOperations& shared() {
        static ProfileWindowOperations operations;
        return operations;
    }
};

}  // namespace quenda::app
