#pragma once

#include <QWidget>

namespace quenda::app {

// The base of list cell views: prepLayout runs the one-time set-up once per view, however
// often the view is refreshed or reused.
class BaseListCellView : public QWidget {
  public:
    using QWidget::QWidget;
    void prepLayout() {
        if (!isInitiated_) {
            initializeOnce();
            isInitiated_ = true;
        }
    }
    bool isInitiated() const { return isInitiated_; }

  protected:
    virtual void initializeOnce() {}

  private:
    bool isInitiated_ = false;
};

// A cell view that takes the mouse entering and leaving its row.
class IMouseResponder {
  public:
    virtual ~IMouseResponder() = default;
    virtual void mouseEntered() = 0;
    virtual void mouseExited() = 0;
};

}  // namespace quenda::app
