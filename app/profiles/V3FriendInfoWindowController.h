#pragma once

#include <memory>

#include "app/profiles/PersonCardParts.h"

namespace quenda {
class ZuBMPerson;
}

namespace quenda::app {

class V3FriendInfoViewController;

// The contact card window: a frameless window with a transparent background (400 x 700) that
// holds one card, kept for the run and reused for every person. The signed-in user's own card is
// another window. Main thread.
class V3FriendInfoWindowController : public CardWindowController<V3FriendInfoViewController> {
  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 700;

    V3FriendInfoWindowController(std::shared_ptr<IProfileService> profile,
                                 std::shared_ptr<INavigator> navigator);
    ~V3FriendInfoWindowController() override;

    void setFriendInfo(std::shared_ptr<ZuBMPerson> person) { friendInfo_ = std::move(person); }
    const std::shared_ptr<ZuBMPerson>& friendInfo() const { return friendInfo_; }
    // Builds the card on first use, hands it the person, starts the loads and centres the window
    // on the main window's screen. The signed-in user is not shown (logged).
    void loadInfoView();
    V3FriendInfoViewController* friendInfoViewController() const { return card_.get(); }

  private:
    QWidget* makeWindow() override;

    std::shared_ptr<ZuBMPerson> friendInfo_;
};

}  // namespace quenda::app
