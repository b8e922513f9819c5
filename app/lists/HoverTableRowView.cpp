/*
 * Paints the back of a row in layers, each over the last: background colour, white hover band,
 * rounded selection, separator. The setters repaint only on a real change, while the selection
 * flags are plain public fields read at paint time, so code that changes them must also call
 * update().
 */
#include "app/lists/HoverTableRowView.h"

#include <QPainter>
#include <QPainterPath>

namespace quenda::app {

HoverTableRowView::HoverTableRowView(QWidget* parent) : QWidget(parent) {}

void HoverTableRowView::setMouseInside(bool inside) {
    if (inside == mouseInside_) {
        return;
    }
    mouseInside_ = inside;
    update();
}

void HoverTableRowView::setBackgroundColor(const QColor& color) {
    if (color == background_) {
        return;
    }
    background_ = color;
    update();
}

QRect HoverTableRowView::separatorRect() const {
    const QRect bounds = rect();
    return {bounds.x(), bounds.y() + bounds.height() - 1, bounds.width(), 1};
}

// The colour is solid from 35% to 65% of the width: at width 200 it fades in over 0 to 70 and out
// over 130 to 200.
QLinearGradient HoverTableRowView::gradientWithTargetColor(const QColor& color, double width) {
    QLinearGradient gradient(0, 0, width, 0);
    QColor clear = color;
    clear.setAlpha(0);
    gradient.setColorAt(0.0, clear);
    gradient.setColorAt(0.35, color);
    gradient.setColorAt(0.65, color);
    gradient.setColorAt(1.0, clear);
    return gradient;
}

void HoverTableRowView::paintEvent(QPaintEvent*) {
    ++paintCount_;
    QPainter painter(this);
    painter.fillRect(rect(), background_);
    if (mouseInside_) {
        painter.fillRect(rect(), gradientWithTargetColor(Qt::white, width()));
    }
    if (highlightsSelection && selected) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half pixel in the inset centres the one-pixel outline on whole pixels, which keeps
        // its straight edges sharp under antialiasing.
        path.addRoundedRect(QRectF(rect()).adjusted(5.5, 5.5, -5.5, -5.5), 10, 10);
        painter.fillPath(path, QColor::fromRgbF(0.82f, 0.82f, 0.82f));
        painter.setPen(QColor::fromRgbF(0.72f, 0.72f, 0.72f));
        painter.drawPath(path);
    }
    // The separator: grey 0.8 fading out at both ends.
    static const QColor separator = QColor::fromRgbF(0.8f, 0.8f, 0.8f);
    painter.fillRect(separatorRect(), gradientWithTargetColor(separator, width()));
}

}  // namespace quenda::app
