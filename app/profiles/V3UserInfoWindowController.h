#pragma once

#include <QPointer>
#include <memory>

#include "app/shell/WindowRegistry.h"

namespace quenda {
class ZuBMUser;
}

namespace quenda::app {

class IProfileService;
class V3UserInfoViewController;

// The own profile card's window: frameless with a transparent background (400 x 620), one per
// run, reused for every opening. Main thread.
class V3UserInfoWindowController : public IWindowController {
  public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 620;

    explicit V3UserInfoWindowController(std::shared_ptr<IProfileService> profile);
    ~V3UserInfoWindowController() override;

    QWidget* window() override;
    void setUserInfo(std::shared_ptr<ZuBMUser> user) { userInfo_ = std::move(user); }
    // Fills and centres the card for the signed-in user; another user is not shown (logged).
    void loadInfoView();
    V3UserInfoViewController* userInfoViewController() const { return card_.get(); }

  private:
    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<ZuBMUser> userInfo_;
    QPointer<QWidget> window_;
    std::unique_ptr<V3UserInfoViewController> card_;
};

}  // namespace quenda::app
