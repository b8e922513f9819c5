#pragma once

#include <QLabel>
#include <QPushButton>
#include <QWidget>

namespace quenda::app {

// The hint row at the top of a chat view: the hint text and a close button.
class V2TopHintTableCellView : public QWidget {
  public:
    explicit V2TopHintTableCellView(QWidget* parent = nullptr);
    static constexpr const char* kIdentifier = "V2TopHintTableCellView";
    QLabel* dateTextField = nullptr;
    QPushButton* closeBtn = nullptr;
};

}  // namespace quenda::app
