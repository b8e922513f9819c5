#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QWidget>

namespace quenda::app {

// The drawn back of a list row: its background colour, a white band that fades out at both
// ends while the mouse is over the row, a one-line grey separator at its foot, and (when the
// row asks for a selection highlight) a rounded selection. Clicks on it go on to the row; the
// row tells it when the mouse enters and leaves.
class HoverTableRowView : public QWidget {
  public:
    explicit HoverTableRowView(QWidget* parent = nullptr);

    bool mouseInside() const { return mouseInside_; }
    // Redraws only when the value changes.
    void setMouseInside(bool inside);
    void setBackgroundColor(const QColor& color);
    const QColor& backgroundColor() const { return background_; }
    // No highlight (the default): the selection is drawn by the row's background colour.
    bool highlightsSelection = false;
    bool selected = false;
    QRect separatorRect() const;
    // A horizontal band of the colour that fades to transparent at both ends.
    static QLinearGradient gradientWithTargetColor(const QColor& color, double width);
    int paintCount() const { return paintCount_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool mouseInside_ = false;
    QColor background_ = QColor(244, 244, 244);
    int paintCount_ = 0;
};

}  // namespace quenda::app
