/*
 * Builds the account window lazily and refills one card for every account shown in it. The caller
 * stores the account with setPubInfo() first and then calls showInfoViewController(), which hands
 * it to the card and has the card draw it.
 */
#include "app/profiles/PublicInfoWindowController.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "app/profiles/PublicInfoViewController.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

PublicInfoWindowController::PublicInfoWindowController(std::shared_ptr<IProfileService> profile,
                                                       std::shared_ptr<INavigator> navigator)
    : CardWindowController(std::move(profile), std::move(navigator)) {}

PublicInfoWindowController::~PublicInfoWindowController() = default;

QWidget* PublicInfoWindowController::makeWindow() {
    auto* w = new QWidget(nullptr, Qt::Window);
    w->setObjectName(QStringLiteral("PublicInfoWindow"));
    w->setWindowTitle(ui::localized(QStringLiteral("publicInfoViewController_Title")));
    w->resize(360, 480);
    containerView_ = new QWidget(w);
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(containerView_);
    return w;
}

void PublicInfoWindowController::showInfoViewController() {
    // Has to come first: the card is parented to containerView_, which is set only in
    // makeWindow(). The card and its layout are made once, so later calls only swap the account
    // and refill.
    window();
    if (!card_) {
        card_ = std::make_unique<PublicInfoPopViewController>(profile_, containerView_, navigator_);
        card_->vlogoImageView()->hide();
        auto* layout = new QVBoxLayout(containerView_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(card_->view());
    }
    card_->setSelectedCharacter(pubInfo_);
    card_->setPopPubInfo();
}

}  // namespace quenda::app
