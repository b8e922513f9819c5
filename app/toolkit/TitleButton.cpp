/*
 * Paints a round title button and works out its look afresh at every repaint. paintEvent asks
 * look(), which puts a registered hook window's answer before the button's own mouse state, then
 * draws the coloured disc and, unless the look is "normal", the symbol. No look is stored, so
 * whoever changes the outcome has to call update() on the button.
 */
#include "app/toolkit/TitleButton.h"

#include <QPainter>
#include <QPainterPath>

#include "app/toolkit/HookWindowManager.h"

namespace quenda::app {

TitleButton::TitleButton(Type type, QWidget* parent) : QAbstractButton(parent), type_(type) {
    setFixedSize(kWidth, kHeight);
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint the button when the mouse enters or leaves, which the look taken from
    // underMouse() relies on.
    setAttribute(Qt::WA_Hover);
}

QSize TitleButton::sizeHint() const {
    return {kWidth, kHeight};
}

std::string_view TitleButton::look() const {
    if (auto decided = HookWindowManager::shareInstance().coreUIState(this)) {
        return *decided;
    }
    if (isDown()) {
        return "pressed";
    }
    return underMouse() ? "rollover" : "normal";
}

void TitleButton::paintEvent(QPaintEvent*) {
    static const QColor kFill[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E),
                                   QColor(0x28, 0xC8, 0x40)};
    const std::string_view current = look();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc(1, 2, kWidth - 2, kWidth - 2);
    // The enum's value is the index, so the order of kFill has to follow Type: Close 0, Minimize
    // 1, Zoom 2.
    QColor fill = kFill[static_cast<int>(type_)];
    if (current == "pressed") {
        fill = fill.darker(130);
    }
    painter.setPen(QPen(fill.darker(115), 0.5));
    painter.setBrush(fill);
    painter.drawEllipse(disc);
    if (current == "normal") {
        return;
    }
    // Hovered and pressed buttons show their symbol.
    painter.setPen(QPen(QColor(0x4D, 0x00, 0x00, 200), 1.2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = disc.center();
    const qreal r = 3;
    switch (type_) {
        case Type::Close:
            painter.drawLine(c + QPointF(-r, -r), c + QPointF(r, r));
            painter.drawLine(c + QPointF(-r, r), c + QPointF(r, -r));
            break;
        case Type::Minimize:
            painter.drawLine(c + QPointF(-r - 0.5, 0), c + QPointF(r + 0.5, 0));
            break;
        case Type::Zoom:
            painter.drawLine(c + QPointF(-r - 0.5, 0), c + QPointF(r + 0.5, 0));
            painter.drawLine(c + QPointF(0, -r - 0.5), c + QPointF(0, r + 0.5));
            break;
    }
}

}  // namespace quenda::app
