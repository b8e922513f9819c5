#pragma once

#include <QPointer>
#include <memory>

#include "app/shell/WindowRegistry.h"

namespace quenda {
class ZuBMPublicAccount;
}

namespace quenda::app {

class IProfileService;
class PublicInfoPopViewController;

// The service-account window: the card with the follow button. Main thread.
class PublicInfoWindowController : public IWindowController {
  public:
    explicit PublicInfoWindowController(std::shared_ptr<IProfileService> profile);
    ~PublicInfoWindowController() override;

    QWidget* window() override;
    void setPubInfo(std::shared_ptr<ZuBMPublicAccount> account) { pubInfo_ = std::move(account); }
    // Makes the card on first use, hides its verified mark until it is filled and fills it.
    void showInfoViewController();
    PublicInfoPopViewController* publicInfoViewController() const { return card_.get(); }

  private:
    std::shared_ptr<IProfileService> profile_;
    std::shared_ptr<ZuBMPublicAccount> pubInfo_;
    QPointer<QWidget> window_;
    QWidget* containerView_ = nullptr;
    std::unique_ptr<PublicInfoPopViewController> card_;
};

}  // namespace quenda::app
