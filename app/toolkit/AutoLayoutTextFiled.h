#pragma once

#include <QLabel>

namespace quenda::app {

// A wrapping label that asks its layout for the height its whole text needs at its width.
class AutoLayoutTextFiled : public QLabel {
  public:
    using QLabel::QLabel;
    QSize intrinsicContentSize() const;
};

}  // namespace quenda::app
