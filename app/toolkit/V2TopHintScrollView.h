#pragma once

#include <QScrollArea>

namespace quenda::app {

// A scroll area that ignores the wheel and the trackpad: it scrolls under program control only.
class V2TopHintScrollView : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

}  // namespace quenda::app
