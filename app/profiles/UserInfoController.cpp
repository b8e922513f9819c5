/*
 * Keeps a portrait label and a status button in step with the signed-in user. Session events end
 * in refresh(), which moves to the main thread and lets redraw() read the user afresh, so events
 * carry no state into the drawing. A pick in the menu takes the opposite way: it only sends a
 * request, and the button stays as it is until an event leads to the next redraw.
 */
#include "app/profiles/UserInfoController.h"

#include <QAbstractButton>
#include <QAction>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPixmap>

#include "app/kernel/Navigator.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/lists/ListImages.h"
#include "app/lists/UserStatusUI.h"
#include "app/services/ProfileService.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/ImageHelper.h"
#include "platform/ui/OnMain.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

void debug(int line, const std::string& text) {
    LogHelper::logWithLevel(0, LogHelper::makeTag("UserInfoController", line), text);
}

}  // namespace

UserInfoController::UserInfoController(std::shared_ptr<IProfileService> profile,
                                       std::shared_ptr<INavigator> navigator)
    : profile_(std::move(profile)),
      navigator_(std::move(navigator)) {
    if (profile_) {
        hubEvents_.on<SignedIn>([this](const SignedIn&) { refresh(); });
        hubEvents_.on<PresenceChanged>([this](const PresenceChanged&) {
            debug(__LINE__, "user status changed refresh");
            refresh();
        });
        // Changes to other people are passed over, and so is an event without an id.
        hubEvents_.on<PersonChanged>([this](const PersonChanged& e) {
            auto me = profile_->myself();
            if (me && e.personId && *e.personId == me->uid())
                refresh();
        });
    }
    setupPopMenu();
}

UserInfoController::~UserInfoController() {
}

void UserInfoController::setPortraitView(QLabel* view) {
    // The filter leaves the old label before the new one gets it, so one label at a time reports
    // clicks. Passing null just detaches.
    if (portraitView_)
        portraitView_->removeEventFilter(this);
    portraitView_ = view;
    if (view) {
        view->installEventFilter(this);
        view->setCursor(Qt::PointingHandCursor);
    }
}

bool UserInfoController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == portraitView_ && event->type() == QEvent::MouseButtonRelease) {
        auto me = profile_ ? profile_->myself() : nullptr;
        if (auto& show = ProfileWindowOperations::shared().showUserInfoWindow; show && me)
            show(me);
        // The release of any mouse button is consumed here, even when no window hook is set or
        // nobody is signed in.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void UserInfoController::setStatusButton(QAbstractButton* button) {
    // Without this, handing over the same button twice would run statusBtnClicked() twice for one
    // click.
    if (statusButton_)
        QObject::disconnect(statusButton_, nullptr, this, nullptr);
    statusButton_ = button;
    if (button)
        connect(button, &QAbstractButton::clicked, this, [this] { statusBtnClicked(); });
}

void UserInfoController::setupPopMenu() {
    statusMenu_ = std::make_unique<QMenu>();
    statusMenu_->setObjectName(QStringLiteral("statusMenu"));
    for (const int32_t status : UserStatusUI::getStatusListForMenu()) {
        auto* item = statusMenu_->addAction(QIcon(QPixmap::fromImage(ListImages::named(
                                                UserStatusUI::getImageNameForStatus(status)))),
                                            UserStatusUI::getDisplayNameForStatus(status));
        // The status travels in the action's data; statusMenuClicked() reads it back from there.
        item->setData(status);
        connect(item, &QAction::triggered, this, [this, item] { statusMenuClicked(item); });
    }
}

void UserInfoController::refresh() {
    ui::onMain(this, [this] { redraw(); });
}

void UserInfoController::redraw() {
    auto me = profile_ ? profile_->myself() : nullptr;
    // Both views must be handed over before a refresh has any effect; until then it does nothing.
    if (!portraitView_ || !statusButton_ || !me)
        return;
    QImage image;
    if (const auto data = me->getPortraitImageData())
        image.loadFromData(data->data(), static_cast<int>(data->size()));
    // Covers both missing and undecodable data. It comes before the darkening, so the default
    // avatar is faded while offline as well.
    if (image.isNull())
        image = ListImages::named(QStringLiteral("default_user_avatar"));
    if (!me->isOnLine())
        image = ui::ImageHelper::convertToDark(image);
    shownPortrait_ = image;
    // A label with no width or height yet falls back to 40 x 40. The aspect ratio is kept: a 200 x
    // 100 picture becomes 40 x 20 there.
    const QSize side = portraitView_->size().isEmpty() ? QSize(40, 40) : portraitView_->size();
    portraitView_->setPixmap(
        QPixmap::fromImage(image.scaled(side, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    debug(__LINE__, "current user status = " + std::to_string(me->statusType()));
    updateStatusButtonForStatus(me->statusType());
}

void UserInfoController::updateStatusButtonForStatus(int32_t status) {
    // Recorded even without a button, so shownStatus() reports the last status passed in.
    shownStatus_ = status;
    if (!statusButton_)
        return;
    const QString name = UserStatusUI::getBigImageNameForStatus(status);
    statusButton_->setObjectName(QStringLiteral("statusButton"));
    statusButton_->setProperty("imageName", name);
    statusButton_->setIcon(QIcon(QPixmap::fromImage(ListImages::named(name))));
    statusButton_->setToolTip(UserStatusUI::getDisplayNameForStatus(status));
}

QPoint UserInfoController::menuPoint() const {
    if (!statusButton_)
        return {};
    QWidget* window = statusButton_->window();
    // A 24 x 20 button placed at (100, 10) in its window gives (124, 25). The result is in window
    // coordinates, so statusBtnClicked() maps it to the screen through the same window.
    return statusButton_->mapTo(window,
                                QPoint(statusButton_->width(), statusButton_->height() - 5));
}

void UserInfoController::statusBtnClicked() {
    if (!statusButton_)
        return;
    QWidget* window = statusButton_->window();
    statusMenu_->popup(window->mapToGlobal(menuPoint()));
}

void UserInfoController::statusMenuClicked(QAction* item) {
    auto me = profile_ ? profile_->myself() : nullptr;
    if (!me || !item)
        return;
    const int32_t current = me->statusType();
    const int32_t chosen = item->data().toInt();
    debug(__LINE__,
          "Status change from " + std::to_string(current) + " to " + std::to_string(chosen));
    if (current == chosen)
        return;
    profile_->setCurrentUserStatus(
        chosen, ui::guarded<void>(this, [this](const ErrorPtr& error) {
            // Without an error the change comes back through the status event.
            if (!error)
                return;
            LogHelper::logError(*error);
            // Only this code restarts the program through the navigator. Other errors are just
            // logged, and since nothing was drawn ahead, the button needs no rollback.
            if (error->code == 402) {
                if (navigator_)
                    navigator_->restartSelf("loginWindowController_PasswordError");
            }
        }));
}

}  // namespace quenda::app
