#pragma once

#include <QTextLayout>
#include <QWidget>
#include <memory>

#include "platform/ui/StyledText.h"

namespace quenda::app {

// One line of styled text (coloured runs), drawn as plain text: nothing in the text is ever
// read as markup. A text that does not fit is cut at its tail with an ellipsis, the runs
// cut with it.
class StyledLabel : public QWidget {
  public:
    explicit StyledLabel(QWidget* parent = nullptr);
    void setStyledText(const ui::StyledText& text);
    const ui::StyledText& styledText() const { return text_; }
    QString text() const { return text_.text(); }
    // The text as drawn at the current width (with the ellipsis when cut).
    QString shownText() const;
    void setTextColor(const QColor& color);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    ui::StyledText text_;
    // The shown line as last laid out; null when the text, width or font changed since.
    std::unique_ptr<QTextLayout> layout_;
    QColor color_ = QColor(0x33, 0x33, 0x33);
};

}  // namespace quenda::app
