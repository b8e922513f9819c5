#pragma once

namespace quenda::app {

// A list that the left panel marks as the one on screen; a list marked hidden skips the
// refreshes its events would cause.
class ISettingVisibleView {
  public:
    virtual ~ISettingVisibleView() = default;
    virtual bool isVisibleView() const = 0;
    virtual void setIsVisibleView(bool visible) = 0;
};

}  // namespace quenda::app
