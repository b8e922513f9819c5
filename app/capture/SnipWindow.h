#pragma once

#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QWidget>

namespace quenda::app {

class DrawPathView;
class SimpleLabelView;
class ToolContainer;

// Where a capture window sends its pointer events (the controller of its screen). Points are
// global, in the coordinates of the screen's root window.
class MouseEventProtocol {
  public:
    virtual ~MouseEventProtocol() = default;
    virtual void mouseDown(QPointF pointer, int clickCount) = 0;
    virtual void mouseUp(QPointF pointer) = 0;
    virtual void mouseDragged(QPointF pointer) = 0;
    virtual void mouseMoved(QPointF pointer) = 0;
    // The pointer left the window, or came into it (from another screen).
    virtual void mouseExited() = 0;
    virtual void mouseEntered() = 0;
};

class SnipView;

// The capture window of one screen: frameless, above every other window, outside the window
// manager's control (it cannot be moved), covering the screen. Every pointer event goes to its
// delegate; Escape cancels the capture.
class SnipWindow : public QWidget {
  public:
    explicit SnipWindow(QScreen* screen);
    ~SnipWindow() override;

    void setMouseDelegate(MouseEventProtocol* delegate) { mouseDelegate_ = delegate; }
    MouseEventProtocol* mouseDelegate() const { return mouseDelegate_; }
    void setSnipView(SnipView* view) { snipView_ = view; }
    SnipView* snipView() const { return snipView_; }
    // The window's frame in global coordinates (its screen's).
    QRectF frameRect() const { return QRectF(geometry()); }
    // The dimmed picture of its screen, kept with the window so that the next capture writes
    // into the same memory.
    QImage& dimmedPicture() { return dimmed_; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    MouseEventProtocol* mouseDelegate_ = nullptr;
    SnipView* snipView_ = nullptr;
    QImage dimmed_;
};

// The content of a capture window: the dimmed picture of the screen, and over it the selection
// undimmed with a blue border and, while it can be adjusted, eight white handles; the toolbar,
// the size label and the annotation layer are its children.
class SnipView : public QWidget {
  public:
    static constexpr double kBorderLineWidth = 2.0;
    static constexpr int kBorderLineColor = 0x1191FE;
    static constexpr int kDragPointNum = 8;
    static constexpr int kDragPointLen = 5;

    explicit SnipView(QWidget* parent);

    // The dimmed picture, the background of the whole view.
    void setBackground(const QImage& dark) { background_ = dark; }
    // The undimmed picture while this screen shows a highlight or a selection; null otherwise.
    const QImage& image() const { return image_; }
    void setImage(const QImage& image) { image_ = image; }
    // The selection in view coordinates.
    QRectF drawingRect() const { return drawingRect_; }
    void setDrawingRect(const QRectF& rect) { drawingRect_ = rect; }

    // The toolbar and the size label, both hidden; made at the first press.
    void setupTool();
    // The annotation layer over the selection, made when a drawing tool is chosen first.
    void setupDrawPath();
    // The toolbar right-aligned 2 pixels under the selection, kept inside the view.
    void showToolkit();
    void hideToolkit();
    // The size label at the pointer (global coordinates) while the selection is adjusted.
    void showTip(QPointF pointer);
    void hideTip();
    // The square of a handle of the rectangle.
    static QRectF pointRect(int index, const QRectF& rect);

    ToolContainer* toolContainer() const;
    SimpleLabelView* tipView() const;
    DrawPathView* pathView() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QImage background_;
    QImage image_;
    QPointer<DrawPathView> pathView_;
    QPointer<ToolContainer> toolContainer_;
    QPointer<SimpleLabelView> tipView_;
    QRectF drawingRect_;
};

}  // namespace quenda::app
