#pragma once

#include <QRect>
#include <QWidget>
#include <optional>

#include "app/toolkit/HookWindowManager.h"

namespace quenda::app {

class TitleButton;

// What the users of a borderless window may answer for it. Every method is optional: the
// defaults mean "no answer", and the window then does what it does without a delegate.
class IBorderlessWindowDelegate {
  public:
    virtual ~IBorderlessWindowDelegate() = default;
    // Where a sheet is to hang, for the rectangle the window proposes (window coordinates).
    virtual std::optional<QRect> willPositionSheet(QWidget* window, const QRect& proposed) {
        Q_UNUSED(window);
        Q_UNUSED(proposed);
        return std::nullopt;
    }
};

// A window without the desktop's title bar: resizable, with a shadow where the desktop gives
// one, moved by dragging its background, with its own close, minimise and zoom buttons in the
// top-left corner whose looks follow the mouse over the button group. Layout points (origin at
// the bottom left) are kept: the button row sits 21 points below the top of the content.
class V1BorderlessWindow : public QWidget, public IHookWindow {
  public:
    // Distances of the button row and its tracking rectangle, from the content's top left.
    static constexpr int kRowTopInset = 21;

    explicit V1BorderlessWindow(QWidget* parent = nullptr);
    ~V1BorderlessWindow() override;

    // Wraps the view in a container that keeps it docked to its four edges; `contentView`
    // answers the container.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }
    // Places the title buttons and their tracking rectangle (the layout step when the window's
    // layout is complete); a window that never calls it has no title buttons.
    virtual void awakeFromNib();

    TitleButton* closeButton() const { return closeButton_; }
    TitleButton* minButton() const { return minButton_; }
    TitleButton* zoomButton() const { return zoomButton_; }
    unsigned titleBarHeight() const { return titleBarHeight_; }
    // The button group's tracking rectangle in layout points (origin bottom left).
    QRect trackingRect() const { return trackingRect_; }
    // The row's y in layout points: the content's height less the inset, truncated.
    static int rowY(double contentHeight, int inset);

    void performClose();
    void performMiniaturize();
    void performZoom();
    virtual void updateTrackAreaForWindowButton();
    virtual void setTitleButtonsNeedDisplay();

    void setDelegate(IBorderlessWindowDelegate* delegate) { delegate_ = delegate; }
    IBorderlessWindowDelegate* delegate() const { return delegate_; }
    // The rectangle (window coordinates, origin top left) of a sheet: the delegate's answer, or
    // the proposed one moved to hang from the window's top edge less the title-bar height.
    QRect sheetRect(const QRect& proposed);

    // IHookWindow
    std::optional<std::string_view> coreUIState(const QWidget* button) const override;
    double titlebarHeight(const QWidget* frame, double defaultHeight) const override;
    bool isHover() const override { return isHover_; }
    void setIsHover(bool hover) override { isHover_ = hover; }
    QWidget* hookWidget() override { return this; }

    // The mouse entering and leaving the button group.
    void mouseEntered();
    void mouseExited();
    // Re-centres the window when the screens change while it is hidden.
    void screenChanged();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    TitleButton* addTitleButton(int type, int x);
    QWidget* buttonGroup_ = nullptr;
    TitleButton* closeButton_ = nullptr;
    TitleButton* minButton_ = nullptr;
    TitleButton* zoomButton_ = nullptr;
    QRect trackingRect_;

  private:
    bool isHover_ = false;
    unsigned titleBarHeight_ = 0;
    QWidget* contentView_ = nullptr;
    IBorderlessWindowDelegate* delegate_ = nullptr;
};

}  // namespace quenda::app
