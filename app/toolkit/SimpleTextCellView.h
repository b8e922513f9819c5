#pragma once

#include <QLabel>
#include <QWidget>

namespace quenda::app {

// A cell view with one text, reachable as `titleLabel`.
class SimpleTextCellView : public QWidget {
  public:
    explicit SimpleTextCellView(QWidget* parent = nullptr);
    QLabel* titleLabel = nullptr;
};

}  // namespace quenda::app
