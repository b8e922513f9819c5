/*
 * Supplies the window for a person's card and fills it for whoever is held in friendInfo_. The
 * card controller is made on the first load and reused afterwards, so each load hands it the new
 * portrait and person before asking it to refresh.
 */
#include "app/profiles/V3FriendInfoWindowController.h"

#include <QWidget>

#include "app/profiles/ProfileImages.h"
#include "app/profiles/V3FriendInfoViewController.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/services/ProfileService.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

V3FriendInfoWindowController::V3FriendInfoWindowController(std::shared_ptr<IProfileService> profile,
                                                           std::shared_ptr<INavigator> navigator)
    : CardWindowController(std::move(profile), std::move(navigator)) {}

V3FriendInfoWindowController::~V3FriendInfoWindowController() = default;

QWidget* V3FriendInfoWindowController::makeWindow() {
    return makePersonCardWindow(QStringLiteral("V3FriendInfoWindow"),
                                QStringLiteral("v3FriendInfoViewController_Title"),
                                QSize(kWidth, kHeight));
}

void V3FriendInfoWindowController::loadInfoView() {
    auto me = profile_ ? profile_->myself() : nullptr;
    // The user's own record is not shown in this card: the load is logged and dropped, leaving the
    // card as it was.
    if (friendInfo_ && me && friendInfo_->uid() == me->uid()) {
        LogHelper::logWithLevel(
            1, LogHelper::makeTag(__func__, __LINE__),
            "V3FriendInfoWindowController loadInfoView Should not happen: userInfo.uid=" +
                std::to_string(friendInfo_->uid()) +
                " currentUser.uid=" + std::to_string(me->uid()));
        return;
    }
    QWidget* w = window();
    if (!card_) {
        card_ = std::make_unique<V3FriendInfoViewController>(profile_, w, navigator_);
        // The same frame as the card's mode 0, a margin of 5 all round, until the first layout
        // sets the real one.
        card_->view()->setGeometry(5, 5, w->width() - 10, w->height() - 10);
        card_->view()->show();
        card_->view()->setFocus();
    }
    card_->view()->setHeadimage(
        portraitOrDefault(friendInfo_ ? friendInfo_->getPortraitImageData() : std::nullopt));
    // The order matters: both calls below work on the person set here. The first lays out what is
    // known and drops another person's directory record, the second fetches fresh data. With no
    // person, the first closes the window and the second does nothing.
    card_->setPersonInfo(friendInfo_);
    card_->getUserOrFriendInfo();
    card_->getUserOrFriendInfoAsync();
    centreOnMainWindowScreen(w, navigator_.get());
    w->update();
}

}  // namespace quenda::app
