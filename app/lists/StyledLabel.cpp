#include "app/lists/StyledLabel.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace quenda::app {

StyledLabel::StyledLabel(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StyledLabel::setStyledText(const ui::StyledText& text) {
    if (text.text() == text_.text() && text.ranges() == text_.ranges() &&
        text.lineBreakMode() == text_.lineBreakMode()) {
        return;  // a refilled row showing the same line: nothing to draw again
    }
    text_ = text;
    layout_.reset();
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

void StyledLabel::resizeEvent(QResizeEvent* event) {
    layout_.reset();  // the cut depends on the width
    QWidget::resizeEvent(event);
}

void StyledLabel::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) {
        layout_.reset();
    }
    QWidget::changeEvent(event);
}

void StyledLabel::paintEvent(QPaintEvent*) {
    // The line is cut and laid out once per text, width and font, not at every paint: a list
    // paints dozens of these whenever any row changes.
    if (!layout_) {
        const QString shown = shownText();
        if (shown.isEmpty()) {
            return;
        }
        // The runs that fall on the kept part of the text; the ellipsis takes the colour before
        // it.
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
        layout_ = std::make_unique<QTextLayout>(shown, font());
        layout_->setFormats(ranges);
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        layout_->setTextOption(option);
        layout_->beginLayout();
        QTextLine line = layout_->createLine();
        line.setLineWidth(width() + 100);
        layout_->endLayout();
    }
    if (layout_->lineCount() == 0) {
        return;
    }
    QPainter painter(this);
    painter.setPen(color_);
    const double y = (height() - layout_->lineAt(0).height()) / 2.0;
    layout_->draw(&painter, QPointF(0, y));
}

}  // namespace quenda::app
