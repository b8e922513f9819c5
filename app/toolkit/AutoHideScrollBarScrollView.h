#pragma once

#include <QScrollArea>

namespace quenda::app {

// A scroll area whose scroll bars hide while its content fits, decided during live resizes
// (while the window is being resized); outside them the last decision stands.
class AutoHideScrollBarScrollView : public QScrollArea {
  public:
    using QScrollArea::QScrollArea;
    bool autohidesScrollers() const { return autohides_; }
    // The decision of a live resize: hide when the visible height is at least the content's.
    void updateDuringLiveResize();
    void setInLiveResize(bool live) { inLiveResize_ = live; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    bool autohides_ = false;
    bool inLiveResize_ = false;
};

}  // namespace quenda::app
