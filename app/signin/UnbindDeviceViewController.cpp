/*
 * Shows a link with the enterprise's short name and runs a supplied callback when it is clicked.
 * The user is fetched through another callback on every update, so the owner calls updateView
 * whenever the user may have changed; until the first successful update the link has no text.
 */
#include "app/signin/UnbindDeviceViewController.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "model/entity/ZuBMUser.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

UnbindDeviceViewController::UnbindDeviceViewController(
    std::function<std::shared_ptr<ZuBMUser>()> currentUser,
    std::function<void()> showBindDeviceWindow, QWidget* parent)
    : currentUser_(std::move(currentUser)),
      showBindDeviceWindow_(std::move(showBindDeviceWindow)),
      view_(new QWidget(parent)) {
    auto* layout = new QHBoxLayout(view_);
    layout->setContentsMargins(0, 0, 0, 0);
    unbindDeviceBtn_ = new QPushButton(view_);
    unbindDeviceBtn_->setFlat(true);
    unbindDeviceBtn_->setCursor(Qt::PointingHandCursor);
    layout->addWidget(unbindDeviceBtn_);
    QObject::connect(unbindDeviceBtn_, &QPushButton::clicked, unbindDeviceBtn_,
                     [this] { bindClick(); });
}

UnbindDeviceViewController::~UnbindDeviceViewController() {
    // The view pointer turns null if a parent has already deleted the view. A view that still has
    // a parent is left to it, and only a parentless one is deleted here, which avoids a double
    // delete.
    if (view_ && !view_->parent()) {
        delete view_.data();
    }
}

void UnbindDeviceViewController::updateView() {
    const auto user = currentUser_ ? currentUser_() : nullptr;
    const auto shortName = user ? user->corpShortName() : std::nullopt;
    // With no user or no short name, the link keeps its previous text and style.
    if (!shortName) {
        return;
    }
    // The name is plain text in the title, never a format.
    QString title = ui::localized("unbindDeviceViewController_SafeSearch");
    // Every placeholder is replaced: "%@ link" with the name "ABC" becomes "ABC link".
    title.replace(QStringLiteral("%@"), QString::fromStdString(*shortName));
    unbindDeviceBtn_->setText(title);
    QFont font = unbindDeviceBtn_->font();
    font.setPixelSize(13);
    unbindDeviceBtn_->setFont(font);
    unbindDeviceBtn_->setStyleSheet(
        QStringLiteral("QPushButton { color: #3789f1; border: none; background: transparent; "
                       "text-align: center; }"));
}

void UnbindDeviceViewController::bindClick() {
    if (showBindDeviceWindow_) {
        showBindDeviceWindow_();
    }
}

}  // namespace quenda::app
