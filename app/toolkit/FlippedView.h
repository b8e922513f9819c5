#pragma once

#include <QScrollArea>
#include <QWidget>

namespace quenda::app {

// Qt's widgets are already flipped (origin top left, y growing downwards): these names stay for
// the layouts that ask for flipped views.
using FlippedView = QWidget;
using FlippedScrollView = QScrollArea;

}  // namespace quenda::app
