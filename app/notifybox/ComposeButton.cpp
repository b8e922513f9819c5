/*
 * A split button made of two image buttons and a popup menu, which reports a choice as an index
 * through one callback. The left part reports 0 and a menu entry its position in the list, so the
 * left part and the first entry mean the same choice. setupMenu supplies both the choices and the
 * callback; until it and setButtonEnabled(true) have been called, clicks report nothing.
 */
#include "app/notifybox/ComposeButton.h"

#include <QMenu>
#include <QPainter>
#include <QResizeEvent>

#include "app/notifybox/NotifyBoxImages.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

FaceButton::FaceButton(QImage normal, QImage down, QWidget* parent)
    : QAbstractButton(parent), normal_(std::move(normal)), down_(std::move(down)) {
    setCursor(Qt::PointingHandCursor);
    // Rows of the box are rebuilt under the mouse: their controls never hold the focus.
    setFocusPolicy(Qt::NoFocus);
}

QSize FaceButton::sizeHint() const {
    return normal_.isNull() ? QSize(68, 25) : normal_.deviceIndependentSize().toSize();
}

void FaceButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A button without a pressed image keeps its normal face while held down.
    const QImage& face = isDown() && !down_.isNull() ? down_ : normal_;
    if (!face.isNull())
        p.drawImage(rect(), face);
    // The white veil goes over the face but under the title, so the title of a disabled button
    // keeps its full white.
    if (!isEnabled())
        p.fillRect(rect(), QColor(255, 255, 255, 90));
    if (!text().isEmpty()) {
        p.setPen(Qt::white);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
}

ComposeButton::ComposeButton(QWidget* parent)
    : QWidget(parent),
      buttonLeft_(new FaceButton(NotifyBoxImages::named(QStringLiteral("buttonbk_left")),
                                 NotifyBoxImages::named(QStringLiteral("buttonbk_left_down")),
                                 this)),
      buttonRight_(new FaceButton(NotifyBoxImages::named(QStringLiteral("buttonbk_right")),
                                  NotifyBoxImages::named(QStringLiteral("buttonbk_right_down")),
                                  this)),
      menu_(new QMenu(this)) {
    buttonLeft_->setObjectName(QStringLiteral("composeLeft"));
    buttonRight_->setObjectName(QStringLiteral("composeRight"));
    connect(buttonLeft_, &QAbstractButton::clicked, this, [this] { onButtonLeftClick(); });
    connect(buttonRight_, &QAbstractButton::clicked, this, [this] { onButtonRightClick(); });
    buttonLeft_->setColorTitle(ui::localized(QStringLiteral("boxConverForFriendAdd_Agree")));
    resize(68, 25);
}

ComposeButton::~ComposeButton() = default;

void ComposeButton::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int w = width();
    const int h = height();
    // The arrow keeps its 18 points and the left part takes the rest: a width of 68 gives 50 and
    // 18. Below 18 the left part shrinks to 0 instead of going negative.
    buttonLeft_->setGeometry(0, 0, std::max(0, w - kArrowWidth), h);
    buttonRight_->setGeometry(std::max(0, w - kArrowWidth), 0, kArrowWidth, h);
}

void ComposeButton::setupMenu(const QStringList& titles, std::function<void(int32_t)> block) {
    // Clearing deletes the old actions, which the menu owns, and their connections with them, so
    // no earlier index can fire.
    menu_->clear();
    if (!titles.isEmpty())
        buttonLeft_->setColorTitle(titles.first());
    for (int i = 0; i < titles.size(); ++i) {
        QAction* item = menu_->addAction(titles.at(i));
        item->setData(i);
        connect(item, &QAction::triggered, this, [this, i] { onMenuClick(i); });
    }
    dropdownBlock_ = std::move(block);
}

void ComposeButton::setButtonEnabled(bool enabled) {
    enabled_ = enabled;
    buttonLeft_->setEnabled(enabled);
    buttonRight_->setEnabled(enabled);
}

void ComposeButton::onButtonLeftClick() {
    if (enabled_ && dropdownBlock_)
        dropdownBlock_(0);
}

void ComposeButton::onMenuClick(int32_t index) {
    if (enabled_ && dropdownBlock_)
        dropdownBlock_(index);
}

QPoint ComposeButton::menuPosition() const {
    return mapToGlobal(QPoint(0, height() + kMenuDrop));
}

void ComposeButton::onButtonRightClick() {
    // popup() returns at once, unlike exec(); the choice arrives later through onMenuClick.
    menu_->popup(menuPosition());
}

}  // namespace quenda::app
