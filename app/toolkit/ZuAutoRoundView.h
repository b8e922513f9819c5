#pragma once

#include <QWidget>

namespace quenda::app {

// A rounded grey-gradient panel (radius 6) with a soft shadow and a faint white edge.
class ZuAutoRoundView : public QWidget {
  public:
    explicit ZuAutoRoundView(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace quenda::app
