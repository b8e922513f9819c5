#pragma once

#include <QLabel>

namespace quenda::app {

// A label whose text is centred vertically in its frame.
class VerticallyCenteredTextField : public QLabel {
  public:
    explicit VerticallyCenteredTextField(QWidget* parent = nullptr);
    // The text's rectangle in `rect` for a text `textHeight` high: the difference taken off the
    // height and half of it (rounded down) added to y; unchanged when the text is taller.
    static QRectF centeredRect(const QRectF& rect, double textHeight);
};

}  // namespace quenda::app
