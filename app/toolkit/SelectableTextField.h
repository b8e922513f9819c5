#pragma once

#include <QLabel>

namespace quenda::app {

// A label whose text can be selected.
class SelectableTextField : public QLabel {
  public:
    explicit SelectableTextField(QWidget* parent = nullptr);
};

}  // namespace quenda::app
