/*
 * Shows the signed-in user's own card in a window that is reused between openings. The caller
 * stores a user with setUserInfo and then calls loadInfoView, which checks that user against the
 * profile service, builds the card on first use, refills it and centres the window. The stored
 * user is the only input, so it has to be set before loading.
 */
#include "app/profiles/V3UserInfoWindowController.h"

#include <QWidget>

#include "app/profiles/ProfileImages.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/profiles/V3UserInfoViewController.h"
#include "app/services/ProfileService.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

V3UserInfoWindowController::V3UserInfoWindowController(std::shared_ptr<IProfileService> profile,
                                                       std::shared_ptr<INavigator> navigator)
    : CardWindowController(std::move(profile), std::move(navigator)) {}

// Defined here because destroying the owned card needs its full type, which the header only
// forward-declares.
V3UserInfoWindowController::~V3UserInfoWindowController() = default;

QWidget* V3UserInfoWindowController::makeWindow() {
    return makePersonCardWindow(QStringLiteral("V3UserInfoWindow"),
                                QStringLiteral("v3UserInfoViewController_Title"),
                                QSize(kWidth, kHeight));
}

void V3UserInfoWindowController::loadInfoView() {
    auto me = profile_ ? profile_->myself() : nullptr;
    // A missing user on either side counts as a mismatch and is logged as uid 0; the return comes
    // before any window or card is touched.
    if (!userInfo_ || !me || userInfo_->uid() != me->uid()) {
        LogHelper::logWithLevel(
            1, LogHelper::makeTag(__func__, __LINE__),
            "V3UserInfoWindowController loadInfoView Should not happen: userInfo.uid=" +
                std::to_string(userInfo_ ? userInfo_->uid() : 0) +
                " currentUser.uid=" + std::to_string(me ? me->uid() : 0));
        return;
    }
    QWidget* w = window();
    // Built once and kept, with a margin of 5 on each side: a 400 x 620 window gives a card of 390
    // x 610.
    if (!card_) {
        card_ = std::make_unique<V3UserInfoViewController>(profile_, w);
        card_->view()->setGeometry(5, 5, w->width() - 10, w->height() - 10);
        card_->view()->show();
    }
    card_->view()->setHeadimage(portraitOrDefault(userInfo_->getPortraitImageData()));
    // This only stores the pointer, so it comes before getUserInfo, which works on the stored
    // user.
    card_->setUserInfo(userInfo_);
    card_->getUserInfo();
    centreOnMainWindowScreen(w, navigator_.get());
    w->update();
}

}  // namespace quenda::app
