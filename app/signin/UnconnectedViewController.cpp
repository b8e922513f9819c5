/*
 * Shows a connection message, with a link to sign in again when asked for. Each update rebuilds
 * the label and link, and the same placement code runs after an update and on every resize of the
 * view. A click repeats the last sign-in through the service; only a refusal with 402 goes
 * further, to the replaceable restart callback on the main thread. Since the view and pending
 * replies can outlive the controller, their callbacks check a shared alive flag before touching
 * it.
 */
#include "app/signin/UnconnectedViewController.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>
#include <algorithm>
#include <cmath>

#include "app/services/SignInService.h"
#include "platform/ui/OnMain.h"
#include "runtime/execution/ExecutionHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

QFont labelFont(float size) {
    QFont font;
    // Pixel sizes are whole numbers, so a fraction is cut off: 12.7 gives 12.
    font.setPixelSize(static_cast<int>(size));
    return font;
}

// The UI manager's relaunch: the text in an alert, then a new instance and this one ends.
void relaunchWithText(const QString& text) {
    ui::AlertTexts texts;
    texts.message = ui::localized("global_Tip");
    texts.informative = text;
    QMessageBox* alert = ui::Alert::create(texts);
    // The alert is opened without blocking and no one keeps a pointer to it, so it has to delete
    // itself on closing.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    QObject::connect(alert, &QDialog::finished, [] {
        // This runs however the alert is closed. The application quits only after the new instance
        // was started, so a failed relaunch leaves this one running.
        if (ui::workspace().relaunch()) {
            QCoreApplication::quit();
        }
    });
    alert->open();
}

// Calls back when the watched view changes its size; lives as the view's child.
class UnconnectedBarResizeFollower : public QObject {
  public:
    UnconnectedBarResizeFollower(QObject* parent, std::function<void()> resized)
        : QObject(parent), resized_(std::move(resized)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize && watched == parent()) {
            resized_();
        }
        // Returning false lets the view handle the resize itself as well.
        return false;
    }

  private:
    std::function<void()> resized_;
};

}  // namespace

// The restart callback begins as the built-in alert and relaunch; an owner may assign another, as
// makeUnconnectedView does.
UnconnectedViewController::UnconnectedViewController(std::shared_ptr<ISignInService> service,
                                                     QWidget* parent)
    : restartSelf(relaunchWithText), service_(std::move(service)), view_(new QWidget(parent)) {
    // The bar follows its view's width (the panel is resized, the banner slides open): the
    // controls are placed again on every resize.
    view_->installEventFilter(
        new UnconnectedBarResizeFollower(view_, [this, alive = std::weak_ptr<bool>(alive_)] {
            // A parent may keep the view alive after the controller is gone. The flag is then
            // false or expired, and the resize is ignored.
            if (auto living = alive.lock(); living && *living) {
                placeControls();
            }
        }));
}

UnconnectedViewController::~UnconnectedViewController() {
    *alive_ = false;
    // A view with a parent belongs to that parent, so only a parentless one is deleted here.
    if (view_ && !view_->parent()) {
        delete view_.data();
    }
}

QRectF UnconnectedViewController::calculateBoundSize(const QString& text, float fontSize) {
    return QFontMetricsF(labelFont(fontSize)).boundingRect(text);
}

void UnconnectedViewController::setLoginButtonTitle(const QString& title) {
    if (!loginButton_) {
        return;
    }
    loginButton_->setText(title);
    loginButton_->setFont(labelFont(13));
    loginButton_->setStyleSheet(
        QStringLiteral("QPushButton { color: #3789f1; border: none; background: transparent; "
                       "text-align: center; padding: 0; }"));
}

void UnconnectedViewController::updateDesc(const QString& desc, bool relogin) {
    // The old label and link leave the view first, so both member pointers must be set anew before
    // placeControls reads them.
    ui::ViewHelper::removeAllSubViews(view_);
    auto* message = new QLabel(view_);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setText(desc);
    message->setFont(labelFont(13));
    message->setStyleSheet(QStringLiteral("color: #d7850f; background: transparent;"));
    descTextField_ = message;
    // A null link is also what tells placeControls to centre the message alone.
    loginButton_ = nullptr;
    if (!relogin) {
        message->adjustSize();
        placeControls();
        message->show();
        return;
    }
    const QString linkText = ui::localized("appDelegate_relogin");
    // The size is rounded up with a little room to spare so the text is not clipped: a measured
    // width of 100.3 becomes 101, then 102.
    message->resize(textWidth(desc) + 1,
                    static_cast<int>(std::ceil(calculateBoundSize(desc, 13).height())) + 2);

    auto* link = new ui::HyperlinkButton(view_);
    link->setLinkCursor(QCursor(Qt::PointingHandCursor));
    link->setCursor(Qt::PointingHandCursor);
    loginButton_ = link;
    setLoginButtonTitle(linkText);
    // The link takes the label's height, so the two line up when placed at the same top.
    link->resize(textWidth(linkText) + 2, message->height());
    const std::weak_ptr<bool> alive = alive_;
    QObject::connect(link, &QPushButton::clicked, link, [this, alive] {
        if (auto living = alive.lock(); living && *living) {
            reloginClick();
        }
    });
    placeControls();
    message->show();
    link->show();
}

int UnconnectedViewController::textWidth(const QString& text) {
    // Rounding up keeps the last part of a pixel: 57.2 becomes 58.
    return static_cast<int>(std::ceil(QFontMetricsF(labelFont(13)).horizontalAdvance(text)));
}

int UnconnectedViewController::linkGap() {
    // The gap is a space's width but at least 4: a space 3.2 wide gives 4, one 4.5 wide gives 5.
    return std::max(4, textWidth(QStringLiteral(" ")));
}

void UnconnectedViewController::placeControls() {
    // A resize can arrive before the first updateDesc, when there is no label to place.
    if (!view_ || !descTextField_) {
        return;
    }
    QLabel* message = descTextField_;
    if (!loginButton_) {
        message->move((view_->width() - message->width()) / 2,
                      (view_->height() - message->height()) / 2);
        return;
    }
    // Message and link side by side, 8 from the top, a space apart, the pair centred.
    const int pair = message->width() + linkGap() + loginButton_->width();
    // In a view 400 wide, a message of 200, a gap of 4 and a link of 60 make a pair of 264, so the
    // message starts at 68 and the link at 272.
    const int left = (view_->width() - pair) / 2;
    message->move(left, 8);
    loginButton_->move(left + message->width() + linkGap(), 8);
}

void UnconnectedViewController::reloginClick() {
    if (!service_) {
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    service_->reloginByLastUserStatus(
        ISignInService::LoginCompletion([this, alive](SignInAnswer, ErrorPtr error) {
            // Success and every other error end here; only 402 goes on to the restart.
            if (!error || error->code != 402) {
                return;  // the connection events update the bar
            }
            ui::onMainNow(alive, [this, alive] {
                // What the sheet raises reaches the shared handler, naming this line.
                ExecutionHelper::runGuarded([&] {
                    // The flag is checked here, right before use, because the controller may have
                    // gone while the sign-in was pending. The callback may also have been cleared.
                    if (auto living = alive.lock(); living && *living && restartSelf) {
                        restartSelf(ui::localized("loginWindowController_PasswordError"));
                    }
                });
            });
        }));
}

}  // namespace quenda::app
