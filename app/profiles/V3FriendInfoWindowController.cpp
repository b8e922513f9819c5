#include "app/profiles/V3FriendInfoWindowController.h"

#include <QScreen>
#include <QWidget>

#include "app/profiles/ProfileImages.h"
#include "app/profiles/V3FriendInfoViewController.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/services/ProfileService.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

V3FriendInfoWindowController::V3FriendInfoWindowController(std::shared_ptr<IProfileService> profile)
    : profile_(std::move(profile)) {}

V3FriendInfoWindowController::~V3FriendInfoWindowController() {
    card_.reset();
    delete window_.data();
}

QWidget* V3FriendInfoWindowController::window() {
    if (!window_) {
        auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        w->setObjectName(QStringLiteral("V3FriendInfoWindow"));
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setWindowTitle(ui::localized(QStringLiteral("v3FriendInfoViewController_Title")));
        w->resize(kWidth, kHeight);
        window_ = w;
    }
    return window_;
}

void V3FriendInfoWindowController::loadInfoView() {
    auto me = profile_ ? profile_->myself() : nullptr;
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
        card_ = std::make_unique<V3FriendInfoViewController>(profile_, w);
        card_->view()->setGeometry(5, 5, w->width() - 10, w->height() - 10);
        card_->view()->show();
        card_->view()->setFocus();
    }
    card_->view()->setHeadimage(
        portraitOrDefault(friendInfo_ ? friendInfo_->getPortraitImageData() : std::nullopt));
    card_->setPersonInfo(friendInfo_);
    card_->getUserOrFriendInfo();
    card_->getUserOrFriendInfoAsync();
    QRect screen;
    if (auto ui = Facade::sharedInstance().uiManager())
        screen = ui->getMainWindowsScreeRect();
    const QPoint origin(screen.x() + screen.width() / 2 - w->width() / 2,
                        screen.y() + screen.height() / 2 - w->height() / 2);
    w->move(origin);
    w->update();
}

}  // namespace quenda::app
