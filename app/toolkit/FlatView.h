#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

namespace quenda::app {

// A flat colour with an optional 1-point border and a 2-point bottom line.
class FlatView : public QWidget {
  public:
    explicit FlatView(QWidget* parent = nullptr) : QWidget(parent) {}
    static FlatView* initWithColor(const QColor& color);
    std::optional<QColor> backColor;
    std::optional<QColor> borderColor;
    std::optional<QColor> bottomColor;
    std::function<void(QMouseEvent*)> mouseDownBlock;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda::app
