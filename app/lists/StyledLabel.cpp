#include "app/lists/StyledLabel.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace quenda::app {

StyledLabel::StyledLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StyledLabel::setStyledText(const ui::StyledText& text) {
    text_ = text;
    update();
}

void StyledLabel::setTextColor(const QColor& color) {
    color_ = color;
    update();
}

QString StyledLabel::shownText() const {
    return fontMetrics().elidedText(text_.text(), Qt::ElideRight, width());
}

QSize StyledLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(text_.text()), fontMetrics().height()};
}

void StyledLabel::paintEvent(QPaintEvent*) {
    const QString shown = shownText();
    if (shown.isEmpty()) {
        return;
    }
    // The runs that fall on the kept part of the text; the ellipsis takes the colour before it.
    const bool cut = shown != text_.text();
    const int kept = cut ? static_cast<int>(shown.size()) - 1 : static_cast<int>(shown.size());
    QList<QTextLayout::FormatRange> ranges;
    for (const QTextLayout::FormatRange& range : text_.ranges()) {
        if (range.start >= kept) {
            continue;
        }
        QTextLayout::FormatRange clipped = range;
        clipped.length = std::min(range.length, kept - range.start);
        ranges.push_back(clipped);
    }
    QTextLayout layout(shown, font());
    layout.setFormats(ranges);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(width() + 100);
    layout.endLayout();
    QPainter painter(this);
    painter.setPen(color_);
    const double y = (height() - line.height()) / 2.0;
    layout.draw(&painter, QPointF(0, y));
}

}  // namespace quenda::app
