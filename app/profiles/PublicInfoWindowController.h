#pragma once

#include <memory>

#include "app/profiles/PersonCardParts.h"

namespace quenda {
class ZuBMPublicAccount;
}

namespace quenda::app {

class PublicInfoPopViewController;

// The service-account window: the card with the follow button. Main thread.
class PublicInfoWindowController : public CardWindowController<PublicInfoPopViewController> {
  public:
    PublicInfoWindowController(std::shared_ptr<IProfileService> profile,
                               std::shared_ptr<INavigator> navigator);
    ~PublicInfoWindowController() override;

    void setPubInfo(std::shared_ptr<ZuBMPublicAccount> account) { pubInfo_ = std::move(account); }
    // Makes the card on first use, hides its verified mark until it is filled and fills it.
    void showInfoViewController();
    PublicInfoPopViewController* publicInfoViewController() const { return card_.get(); }

  private:
    QWidget* makeWindow() override;

    std::shared_ptr<ZuBMPublicAccount> pubInfo_;
    QWidget* containerView_ = nullptr;
};

}  // namespace quenda::app
