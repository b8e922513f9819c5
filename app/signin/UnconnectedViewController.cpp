#include "app/signin/UnconnectedViewController.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QMessageBox>

#include "app/signin/SignInService.h"
#include "model/runtime/execution/ExecutionHelper.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/Workspace.h"

namespace quenda::app {
namespace {

QFont labelFont(float size) {
    QFont font;
    font.setPixelSize(static_cast<int>(size));
    return font;
}

// The UI manager's relaunch: the text in an alert, then a new instance and this one ends.
void relaunchWithText(const QString& text) {
    ui::AlertTexts texts;
    texts.message = ui::localized("global_Tip");
    texts.informative = text;
    QMessageBox* alert = ui::Alert::create(texts);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    QObject::connect(alert, &QDialog::finished, [] {
        if (ui::workspace().relaunch()) {
            QCoreApplication::quit();
        }
    });
    alert->open();
}

}  // namespace

UnconnectedViewController::UnconnectedViewController(std::shared_ptr<ISignInService> service,
                                                     QWidget* parent)
    : restartSelf(relaunchWithText), service_(std::move(service)), view_(new QWidget(parent)) {}

UnconnectedViewController::~UnconnectedViewController() {
    *alive_ = false;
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
    ui::ViewHelper::removeAllSubViews(view_);
    auto* message = new QLabel(view_);
    message->setTextFormat(Qt::PlainText);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    message->setText(desc);
    message->setFont(labelFont(13));
    message->setStyleSheet(QStringLiteral("color: #d7850f; background: transparent;"));
    descTextField_ = message;
    loginButton_ = nullptr;
    const QRectF messageSize = calculateBoundSize(desc, 13);
    if (!relogin) {
        message->adjustSize();
        message->move((view_->width() - message->width()) / 2,
                      (view_->height() - message->height()) / 2);
        message->show();
        return;
    }
    const QString linkText = ui::localized("appDelegate_relogin");
    const QRectF linkSize = calculateBoundSize(linkText, 13);
    const int messageWidth = static_cast<int>(messageSize.width()) + 1;
    message->resize(messageWidth, static_cast<int>(messageSize.height()) + 2);
    const double centre = view_->width() / 2.0 - 0.5 * linkSize.width();
    message->move(static_cast<int>(centre - messageWidth / 2.0), 8);
    message->show();

    auto* link = new ui::HyperlinkButton(view_);
    link->setLinkCursor(QCursor(Qt::PointingHandCursor));
    link->setCursor(Qt::PointingHandCursor);
    loginButton_ = link;
    setLoginButtonTitle(linkText);
    link->resize(static_cast<int>(linkSize.width()) + 2, message->height());
    link->move(message->x() + static_cast<int>(messageSize.width()), 8);
    const std::weak_ptr<bool> alive = alive_;
    QObject::connect(link, &QPushButton::clicked, link, [this, alive] {
        if (auto living = alive.lock(); living && *living) {
            reloginClick();
        }
    });
    link->show();
}

void UnconnectedViewController::reloginClick() {
    if (!service_) {
        return;
    }
    const std::weak_ptr<bool> alive = alive_;
    service_->reloginByLastUserStatus(
        ISignInService::LoginCompletion([this, alive](SignInAnswer, ErrorPtr error) {
            if (!error || error->code != 402) {
                return;  // the connection events update the bar
            }
            ExecutionHelper::invokeOnMainThread(
                [this, alive] {
                    if (auto living = alive.lock(); living && *living && restartSelf) {
                        restartSelf(ui::localized("loginWindowController_PasswordError"));
                    }
                },
                __FILE__, __LINE__);
        }));
}

}  // namespace quenda::app
