#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

namespace quenda::app {

// A control that paints a background: a colour (mode 0), a named image resource (mode 1) or a
// gradient at an angle (mode 2), optionally with rounded corners; a click runs its action, and
// with isDrag a drag on it moves the window.
class V2ViewWithBackground : public QWidget {
  public:
    explicit V2ViewWithBackground(QWidget* parent = nullptr);
    // The layout is complete: the view moves its window when dragged.
    void awakeFromNib() { isDrag = true; }

    bool isDrag = false;
    bool isLayer = false;
    int mode = 0;
    std::optional<QColor> backgroundColor;
    QString backgroundImage;
    std::optional<QColor> startingColor;
    std::optional<QColor> endingColor;
    std::optional<double> angle;
    double cornerRadius = 0;
    std::function<void(QWidget*)> action;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda::app
