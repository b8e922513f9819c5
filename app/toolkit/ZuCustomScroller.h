#pragma once

#include <QScrollBar>
#include <QWidget>

namespace quenda::app {

// A scroll bar that draws only its knob: no track and no arrows.
class ZuCustomScroller : public QScrollBar {
  public:
    explicit ZuCustomScroller(Qt::Orientation orientation, QWidget* parent = nullptr);
};

}  // namespace quenda::app
