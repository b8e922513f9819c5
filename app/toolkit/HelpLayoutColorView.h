#pragma once

#include <QColor>
#include <QWidget>
#include <optional>

namespace quenda::app {

// A view that shows a colour behind its content for checking layouts (a random one each time
// when none is set).
class HelpLayoutColorView : public QWidget {
  public:
    using QWidget::QWidget;
    bool showColorBg = false;
    std::optional<QColor> bgColor;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quenda::app
