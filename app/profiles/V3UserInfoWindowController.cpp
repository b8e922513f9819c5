#include "app/profiles/V3UserInfoWindowController.h"

#include <QWidget>

#include "app/profiles/ProfileImages.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/profiles/V3UserInfoViewController.h"
#include "app/services/ProfileService.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "model/entity/ZuBMUser.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

V3UserInfoWindowController::V3UserInfoWindowController(std::shared_ptr<IProfileService> profile)
    : profile_(std::move(profile)) {}

V3UserInfoWindowController::~V3UserInfoWindowController() {
    card_.reset();
    delete window_.data();
}

QWidget* V3UserInfoWindowController::window() {
    if (!window_) {
        auto* w = new QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint);
        w->setObjectName(QStringLiteral("V3UserInfoWindow"));
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->setWindowTitle(ui::localized(QStringLiteral("v3UserInfoViewController_Title")));
        w->resize(kWidth, kHeight);
        window_ = w;
    }
    return window_;
}

void V3UserInfoWindowController::loadInfoView() {
    auto me = profile_ ? profile_->myself() : nullptr;
    if (!userInfo_ || !me || userInfo_->uid() != me->uid()) {
        LogHelper::logWithLevel(
            1, LogHelper::makeTag(__func__, __LINE__),
            "V3UserInfoWindowController loadInfoView Should not happen: userInfo.uid=" +
                std::to_string(userInfo_ ? userInfo_->uid() : 0) +
                " currentUser.uid=" + std::to_string(me ? me->uid() : 0));
        return;
    }
    QWidget* w = window();
    if (!card_) {
        card_ = std::make_unique<V3UserInfoViewController>(profile_, w);
        card_->view()->setGeometry(5, 5, w->width() - 10, w->height() - 10);
        card_->view()->show();
    }
    card_->view()->setHeadimage(portraitOrDefault(userInfo_->getPortraitImageData()));
    card_->setUserInfo(userInfo_);
    card_->getUserInfo();
    QRect screen;
    if (auto ui = Facade::sharedInstance().uiManager())
        screen = ui->getMainWindowsScreeRect();
    w->move(screen.x() + screen.width() / 2 - w->width() / 2,
            screen.y() + screen.height() / 2 - w->height() / 2);
    w->update();
}

}  // namespace quenda::app
