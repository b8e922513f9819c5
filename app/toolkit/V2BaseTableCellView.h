#pragma once

#include <QWidget>

namespace quenda::app {

// Told about mouse-downs on cells that take them themselves.
class V2BaseTableCellViewDelegate {
  public:
    virtual ~V2BaseTableCellViewDelegate() = default;
    virtual void mouseDownTableCellView(QWidget* cellView) = 0;
};

// A cell view that takes its mouse-downs itself and reports them to its delegate: the table
// never sees them, and without a delegate a click has no effect at all.
class V2BaseTableCellView : public QWidget {
  public:
    using QWidget::QWidget;
    V2BaseTableCellViewDelegate* delegate = nullptr;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda::app
