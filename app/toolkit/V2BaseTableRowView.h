#pragma once

#include <QWidget>

namespace quenda::app {

// The background of header rows: the list's light grey (0xF4F4F4) behind the row's view.
class V2BaseTableRowView : public QWidget {
  public:
    explicit V2BaseTableRowView(QWidget* parent = nullptr);
    static QColor backgroundColor() { return QColor(0xF4, 0xF4, 0xF4); }

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quenda::app
