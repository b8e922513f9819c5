#pragma once

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

class QPropertyAnimation;

namespace quenda::app {

// The view that fills a toast's window: it draws the rounded, translucent panel with its arrow
// and the text, and does the geometry. Its geometry works in layout points with the origin at
// the bottom left and y growing upwards, as the sizes of its callers are given.
class ArrowPopoverWindowFrame : public QWidget {
  public:
    // Where the panel lies relative to its anchor (see attachmentPointForRect).
    enum Position : unsigned {
        LeftCentre = 0,
        BelowCentre = 1,
        RightCentre = 2,
        AboveCentre = 3,
        LeftUp = 4,
        LeftDown = 5,
        RightUp = 6,
        RightDown = 7,
        AboveLeft = 8,
        AboveRight = 9,
        BelowLeft = 10,
        BelowRight = 11,
    };
    enum class Side { None, Top, Left, Bottom, Right };

    explicit ArrowPopoverWindowFrame(QWidget* parent = nullptr);

    static Side arrowSide(unsigned position);
    // The content rectangle inside a frame rectangle, and the exact inverse.
    QRectF contentRectForFrameRect(const QRectF& frame) const;
    QRectF frameRectForContentRect(const QRectF& content) const;
    // The point of the frame that sits on the anchor.
    QPointF attachmentPointForRect(const QRectF& rect) const;
    QPointF attachmentPoint() const;
    // The outline of the panel with its arrow, around the content rectangle.
    QPainterPath popoverFramePathForContentRect(const QRectF& content) const;

    unsigned popoverPosition = BelowCentre;
    double distance = 0;
    double borderWidth = 0;
    double cornerRadius = 8;
    QFont font;
    bool drawsArrow = true;
    double arrowWidth = 20;
    double arrowHeight = 16;
    bool drawRoundCornerBesideArrow = true;
    double viewMargin = 2;
    QColor backgroundColor = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 0.75f);
    bool movable = false;
    bool resizable = false;
    QString stringValue;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    void appendArrowToPath(QPainterPath& path) const;
    bool cornerRounded(int corner) const;
};

// The toast's borderless window. Its frame view fills it; `contentView` is the owner's view,
// which only gives the size of the text area.
class ArrowPopoverWindow : public QWidget {
  public:
    ArrowPopoverWindow();

    QWidget* contentView() const { return popoverContentView_; }
    ArrowPopoverWindowFrame* popoverWindowFrame() const { return frame_; }
    void setContentView(QWidget* view);
    // The window takes the frame size that holds a content area of this size.
    void setContentSize(const QSizeF& size);

    unsigned popoverPosition() const { return frame_->popoverPosition; }
    // Changes the arrow's side and keeps the anchor on the same spot of the screen.
    void setPopoverPosition(unsigned position);
    // Both keep the arrow's tip where it is on the screen.
    void setDistance(double distance);
    void setArrowHeight(double height);
    void setArrowWidth(double width);
    void setCornerRadius(double radius);
    void setDrawsArrow(bool draws);
    void setDrawRoundCornerBesideArrow(bool round);
    void setPopoverBackgroundColor(const QColor& color);
    void setFont(const QFont& font) { frame_->font = font; }
    void setValueOfString(const QString& text) { frame_->stringValue = text; }
    void setMovable(bool movable) { frame_->movable = movable; }
    void setResizable(bool resizable) { frame_->resizable = resizable; }
    // The anchor's spot in global coordinates.
    QPoint anchorOnScreen() const;

  private:
    void changeArrowExtent(double delta);
    QPointF anchorInWidget(const QSizeF& size) const;

    ArrowPopoverWindowFrame* frame_;
    QWidget* popoverContentView_ = nullptr;
};

// A toast: a text in an arrow popover that closes on its one-second timer, when it stops being
// the active window, when the application goes inactive, or when its owner closes it. The same
// popover can be shown again after it closed.
class ArrowPopover : public std::enable_shared_from_this<ArrowPopover> {
  public:
    // Schedules `work` on the main thread after `ms` milliseconds; the close timer uses it.
    using Scheduler = std::function<void(int ms, std::function<void()> work)>;

    static std::shared_ptr<ArrowPopover> initWithContentView(QWidget* view);
    ~ArrowPopover();

    ArrowPopoverWindow* popoverWindow() const { return window_.get(); }
    bool isVisible() const;
    unsigned position() const { return window_->popoverPosition(); }
    void setPosition(unsigned position) { window_->setPopoverPosition(position); }
    void setDistance(double v) { window_->setDistance(v); }
    void setArrowWidth(double v) { window_->setArrowWidth(v); }
    void setArrowHeight(double v) { window_->setArrowHeight(v); }
    void setDrawsArrow(bool v) { window_->setDrawsArrow(v); }
    void setDrawRoundCornerBesideArrow(bool v) { window_->setDrawRoundCornerBesideArrow(v); }
    void setCornerRadius(double v) { window_->setCornerRadius(v); }
    void setMovable(bool v) { window_->setMovable(v); }
    void setResizable(bool v) { window_->setResizable(v); }
    void setFont(const QFont& font) { window_->setFont(font); }
    void setBackgroundColor(const QColor& color) { window_->setPopoverBackgroundColor(color); }
    void setValueOfString(const QString& text) { window_->setValueOfString(text); }
    // Level 3 floats the toast above the other windows.
    void setLevel(int level);

    // Closes the toast one second from now; the popover stays alive until then. Every call
    // schedules one more close, and none can be cancelled.
    void startCloseTimer();
    // Fades the visible toast out (or hides it at once when `animates` is off).
    void closePopover();
    // Hides the toast at once, whatever its state; its opacity is left as it is.
    void forceClosePopover();

    bool animates = true;
    bool closesWhenPopoverResignsKey = true;
    bool closesWhenApplicationBecomesInactive = true;

    // The close timer's scheduler (a Qt single-shot timer unless replaced).
    static void setScheduler(Scheduler scheduler);
    // The fade's length in milliseconds.
    static constexpr int kFadeMs = 150;

  private:
    ArrowPopover() = default;
    void fadeEnded();

    std::unique_ptr<ArrowPopoverWindow> window_;
    QPointer<QPropertyAnimation> fade_;
    std::unique_ptr<QObject> watcher_;
};

// What a view shown in a popover asks of it.
class CustomPopoverDelegate {
  public:
    virtual ~CustomPopoverDelegate() = default;
    virtual bool isShown() const = 0;
    virtual void closePopover() = 0;
};

// The platform-style popover that hosts a view (the member lists of the chat view): a
// transient window that closes on a click outside it. Every close of any popover posts the one
// application-wide notification kDidCloseNotification (the popover as sender) on the main
// thread.
class CustomPopover : public QWidget, public CustomPopoverDelegate {
  public:
    static constexpr const char* kDidCloseNotification = "CustomPopoverDidCloseNotification";
    // Preferred edges, as the anchor's frame has them with y growing upwards: 3 (the maximum-y
    // edge) opens the popover on the anchor's far side from the window's content, that is
    // below an anchor in a header bar.
    static constexpr int kMinYEdge = 1;
    static constexpr int kMaxYEdge = 3;

    explicit CustomPopover(QWidget* parent = nullptr);
    ~CustomPopover() override;

    // The view the popover shows; the popover takes its size from it.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return content_; }
    // Opens the popover at the anchor, kept on the anchor's screen.
    void showRelativeToView(QWidget* anchor, int preferredEdge = kMaxYEdge);
    void closePopover() override { close(); }
    bool isShown() const override { return isVisible(); }

  protected:
    void hideEvent(QHideEvent* event) override;

  private:
    QWidget* content_ = nullptr;
};

}  // namespace quenda::app
