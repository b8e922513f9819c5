#pragma once

#include <QColor>
#include <QWidget>

class QEvent;

namespace quenda::app {

// Told when the mouse enters or leaves a view.
class TrackingDelegate {
  public:
    virtual ~TrackingDelegate() = default;
    virtual void handleMouseEntered(QWidget* view) = 0;
    virtual void handleMouseExited(QWidget* view) = 0;
};

// A view that fills itself with a colour (clear at first) and reports the mouse to a delegate.
class ViewWithDelegate : public QWidget {
  public:
    explicit ViewWithDelegate(QWidget* parent = nullptr);
    void refreshBackground(const QColor& color);
    const QColor& backgroundColor() const { return backgroundColor_; }
    bool isMouseInside() const;
    TrackingDelegate* delegate = nullptr;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    QColor backgroundColor_ = Qt::transparent;
};

}  // namespace quenda::app
