/*
 * Button widgets that manage their own look or drop-down menu. One swaps its icon as the pointer
 * enters and leaves, one paints fill, border, pressed tint and title by hand in that order, one
 * opens a menu on a left press, and one is a combo box with a flat style. Images, colours, offset
 * and menu are stored values read when an event arrives, so a new colour on the painted button
 * shows only at its next repaint.
 */
#include "app/toolkit/Buttons.h"

#include <QAction>
#include <QEnterEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "runtime/log/LogHelper.h"
#include "platform/ui/ColorHelper.h"

namespace quenda::app {

ZuBaseButton::ZuBaseButton(QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setStyleSheet(QStringLiteral("border: none; background: transparent;"));
}

// The image setters only store their icons, so the icon for the time before the first hover has to
// be set with setIcon.
void ZuBaseButton::enterEvent(QEnterEvent* event) {
    QPushButton::enterEvent(event);
    if (hoverImage_) {
        setIcon(*hoverImage_);
    }
}

void ZuBaseButton::leaveEvent(QEvent* event) {
    QPushButton::leaveEvent(event);
    if (normalImage_) {
        setIcon(*normalImage_);
    }
}

void ZuBaseButton::focusInEvent(QFocusEvent* event) {
    if (mouseDownBlock) {
        mouseDownBlock(true);
    }
    QPushButton::focusInEvent(event);
}

QColor ColorTextAndBgRoundButton::defaultFill() {
    return ui::ColorHelper::colorFromInt(0x63A2EF, 1.0);
}

QColor ColorTextAndBgRoundButton::highlightTint(const QColor& fill) {
    // Only an exact white counts: 0xFFFFFF gets the blue tint, while 0xFEFFFF already gets the
    // white one.
    const bool white = fill.redF() == 1.0f && fill.greenF() == 1.0f && fill.blueF() == 1.0f;
    return white ? ui::ColorHelper::colorFromInt(0x63A2EF, 0.2) : QColor::fromRgbF(1, 1, 1, 0.2f);
}

QRect ColorTextAndBgRoundButton::titleRect(const QRect& frame) const {
    return offserTextInVertical ? frame.translated(0, *offserTextInVertical) : frame;
}

void ColorTextAndBgRoundButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(frame, 6, 6);
    painter.setClipPath(clip);
    // The default is written back into the public field, so after the first paint the field is no
    // longer empty.
    if (!colorBgFillButton) {
        colorBgFillButton = defaultFill();
    }
    painter.fillRect(frame, *colorBgFillButton);
    // The clip is still active and the pen is centred on the frame's edge, so the outer half of
    // the 1-point line is cut off.
    if (colorBgBorder) {
        QPainterPath border;
        border.addRoundedRect(frame, 7, 7);
        painter.strokePath(border, QPen(*colorBgBorder, 1));
    }
    if (isDown()) {
        painter.fillRect(frame, highlightTint(*colorBgFillButton));
    }
    // Dropping the clip here keeps the rounded corners from cutting a title that was moved by the
    // offset.
    painter.restore();
    if (!colorTextTitle) {
        colorTextTitle = QColor(Qt::white);
    }
    const QRect title = titleRect(rect());
    LogHelper::logWithLevel(
        1, "drawTitle:{{" + std::to_string(title.x()) + ", " + std::to_string(title.y()) + "}, {" +
               std::to_string(title.width()) + ", " + std::to_string(title.height()) + "}}");
    painter.setPen(*colorTextTitle);
    painter.setFont(font());
    painter.drawText(title, Qt::AlignCenter, text());
}

void DropDownButton::showEvent(QShowEvent* event) {
    QPushButton::showEvent(event);
    // Showing the button with a menu set turns the menu on, even after setUsesMenu(false).
    if (menu_ != nullptr) {
        usesMenu_ = true;
    }
}

void DropDownButton::mousePressEvent(QMouseEvent* event) {
    // The base class does not see this press, so the button does not go down and emits no clicked
    // signal.
    if (usesMenu_ && isEnabled() && event->button() == Qt::LeftButton) {
        runPopUp();
        event->accept();
        return;
    }
    QPushButton::mousePressEvent(event);
}

void DropDownButton::runPopUp() {
    if (menu_ == nullptr) {
        return;
    }
    // A pull-down's first item is its title, never a choice: a menu whose first item has a
    // title gets an empty one in front (once; afterwards the first title is empty).
    const QList<QAction*> items = menu_->actions();
    if (!items.isEmpty()) {
        QAction* title = items.first();
        if (!title->text().isEmpty()) {
            title = new QAction(menu_);
            menu_->insertAction(items.first(), title);
        }
        // Hidden, the title keeps its place as first action but takes no row in the popup.
        title->setVisible(false);
    }
    QWidget* anchor = relativeView != nullptr ? relativeView.data() : this;
    // popup() returns at once, so the code after it runs while the menu is still open.
    menu_->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
    update();
}

CustomPopupButton::CustomPopupButton(QWidget* parent) : QComboBox(parent) {
    setStyleSheet(QStringLiteral(
        "QComboBox { background: #F8F8F8; border: 1px solid #CCCCCC; border-radius: 0; }"
        "QComboBox:on { background: #C6C6C6; }"));
}

void setColorTitle(QPushButton* button, const QString& title) {
    button->setText(title);
    button->setStyleSheet(button->styleSheet() +
                          QStringLiteral(" QPushButton { color: white; text-align: center; }"));
}

}  // namespace quenda::app
