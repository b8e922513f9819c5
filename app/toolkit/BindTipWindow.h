#pragma once

#include <QWidget>
#include <optional>
#include <string_view>

#include "app/toolkit/V1BorderlessWindow.h"

namespace quenda::app {

// A tip window: a borderless window with a close button only.
class BindTipWindow : public V1BorderlessWindow {
  public:
    static constexpr int kRowTopInset = 19;
    using V1BorderlessWindow::V1BorderlessWindow;
    ~BindTipWindow() override;
    void awakeFromNib() override;
    // The tip's tracking rectangle is set once, when the layout is complete.
    void updateTrackAreaForWindowButton() override {}
    std::optional<std::string_view> coreUIState(const QWidget* button) const override;
    void setTitleButtonsNeedDisplay() override;
};

}  // namespace quenda::app
