#pragma once

#include <memory>

#include "app/profiles/PersonCardParts.h"

namespace quenda {
class ZuBMUser;
}

namespace quenda::app {

class V3UserInfoViewController;

// The own profile card's window: frameless with a transparent background (400 x 620), one per
// run, reused for every opening. Main thread.
class V3UserInfoWindowController : public CardWindowController<V3UserInfoViewController> {
  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 620;

    V3UserInfoWindowController(std::shared_ptr<IProfileService> profile,
                               std::shared_ptr<INavigator> navigator);
    ~V3UserInfoWindowController() override;

    void setUserInfo(std::shared_ptr<ZuBMUser> user) { userInfo_ = std::move(user); }
    // Fills and centres the card for the signed-in user; another user is not shown (logged).
    void loadInfoView();
    V3UserInfoViewController* userInfoViewController() const { return card_.get(); }

  private:
    QWidget* makeWindow() override;

    std::shared_ptr<ZuBMUser> userInfo_;
};

}  // namespace quenda::app
