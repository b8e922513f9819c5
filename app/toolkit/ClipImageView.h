#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <optional>

class QEvent;

namespace quenda::app {

// Shows one child of a container at a time; the container's child widgets are the pages, in
// their order.
class SwitchViewManager {
  public:
    explicit SwitchViewManager(QWidget* container) : containerView(container) {}

    // Shows the page that is `view` and hides the others; a view that is no page hides them all
    // and leaves indexCur alone.
    void switchToView(QWidget* view);
    // Hides (flag) the current page and shows the page at index; null for an index past the
    // pages, and nothing changes then.
    QWidget* show(bool flag, size_t index);
    // Shows the page after the current one, wrapping to the first, and hands it to `block`.
    void showNext(const std::function<void(QWidget*)>& block);
    QWidget* currentView() const;

    QWidget* containerView;
    size_t indexCur = 0;

  private:
    QList<QWidget*> pages() const;
};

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

// A view that reports the mouse to blocks. It tracks the rectangle its bounds had when the
// tracking area was made (createTrackingArea); a new view tracks an empty rectangle.
class HoverView : public QWidget {
  public:
    explicit HoverView(QWidget* parent = nullptr);
    void createTrackingArea();
    QRect trackingArea() const { return trackingArea_; }
    std::function<void(QEvent*)> mouseEnteredBlock;
    std::function<void(QEvent*)> mouseExitedBlock;
    std::function<void(QEvent*)> mouseDownBlock;

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QRect trackingArea_;
    bool inside_ = false;
};

// A control that paints a background: a colour (mode 0), a named image resource (mode 1) or a
// gradient at an angle (mode 2), optionally with rounded corners; a click runs its action, and
// with isDrag a drag on it moves the window.
class V2ViewWithBackground : public QWidget {
  public:
    explicit V2ViewWithBackground(QWidget* parent = nullptr);
    // The layout is complete: the view moves its window when dragged.
    void awakeFromNib() { isDrag = true; }

    bool isDrag = false;
    bool isLayer = false;
    int mode = 0;
    std::optional<QColor> backgroundColor;
    QString backgroundImage;
    std::optional<QColor> startingColor;
    std::optional<QColor> endingColor;
    std::optional<double> angle;
    double cornerRadius = 0;
    std::function<void(QWidget*)> action;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// A flat colour with an optional 1-point border and a 2-point bottom line.
class FlatView : public QWidget {
  public:
    explicit FlatView(QWidget* parent = nullptr) : QWidget(parent) {}
    static FlatView* initWithColor(const QColor& color);
    std::optional<QColor> backColor;
    std::optional<QColor> borderColor;
    std::optional<QColor> bottomColor;
    std::function<void(QMouseEvent*)> mouseDownBlock;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// A view that shows a colour behind its content for checking layouts (a random one each time
// when none is set).
class HelpLayoutColorView : public QWidget {
  public:
    using QWidget::QWidget;
    bool showColorBg = false;
    std::optional<QColor> bgColor;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// A rounded grey-gradient panel (radius 6) with a soft shadow and a faint white edge.
class ZuAutoRoundView : public QWidget {
  public:
    explicit ZuAutoRoundView(QWidget* parent = nullptr);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// An image stretched to the view, clipped to a circle (isRound, the default) when there is an
// image, optionally under a white veil (isDark); with canMove a drag on it moves the window.
class ClipImageView : public QWidget {
  public:
    explicit ClipImageView(QWidget* parent = nullptr) : QWidget(parent) {}
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }
    bool isRound = true;
    bool canMove = false;
    bool isDark = false;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    QImage image_;
};

// An image view whose click runs its action.
class ClickableImageView : public ClipImageView {
  public:
    using ClipImageView::ClipImageView;
    std::function<void(QWidget*)> action;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
};

}  // namespace quenda::app
