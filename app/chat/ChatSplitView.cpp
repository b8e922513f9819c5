/*
 * Draws a thin splitter and turns a left-button drag on its background into a move of the whole
 * top-level window. A press records the mouse position, each move shifts the window by the
 * distance since the last one, and the release ends the drag. On Wayland the press hands the move
 * over and sets no drag state, so later moves go to the base class.
 */
#include "app/chat/ChatSplitView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

namespace quenda::app {
namespace {

class Divider : public QSplitterHandle {
  public:
    Divider(Qt::Orientation orientation, QSplitter* parent) : QSplitterHandle(orientation, parent) {}

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ChatSplitView::dividerColor());
    }
};

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

}  // namespace

QColor ChatSplitView::dividerColor() {
    return QColor(220, 220, 220, 255);
}

ChatSplitView::ChatSplitView(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    setHandleWidth(kDividerThickness);
    setChildrenCollapsible(false);
}

QSplitterHandle* ChatSplitView::createHandle() {
    return new Divider(orientation(), this);
}

QPoint ChatSplitView::dragStep(QPoint origin, QPoint previous, QPoint point, int availableTop,
                               int screenCount) {
    // x follows the mouse in any case, y only if the step is allowed. With one screen, top 25,
    // origin y 50 and previous y 60, a point y of 40 gives 30 and is taken; a point y of 30 gives
    // 20, and the window stays at 50 rather than being clamped to 25.
    QPoint next(origin.x() + point.x() - previous.x(), origin.y());
    const int candidate = origin.y() + point.y() - previous.y();
    // Screen y grows downwards here: "below the top" is a larger y.
    if (screenCount > 1 || candidate > availableTop)
        next.setY(candidate);
    return next;
}

void ChatSplitView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QSplitter::mousePressEvent(event);
        return;
    }
    if (onWayland()) {
        // There is no handle before the native window exists.
        if (QWindow* handle = window()->windowHandle())
            handle->startSystemMove();
        return;
    }
    dragging_ = true;
    previous_ = event->globalPosition().toPoint();
}

void ChatSplitView::mouseMoveEvent(QMouseEvent* event) {
    // Checking the held buttons as well stops a drag whose release never arrived here.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) {
        QSplitter::mouseMoveEvent(event);
        return;
    }
    QWidget* win = window();
    const QPoint point = event->globalPosition().toPoint();
    QScreen* screen = win->screen();
    const int availableTop = screen ? screen->availableGeometry().top() : 0;
    const int screens = static_cast<int>(QGuiApplication::screens().size());
    win->move(dragStep(win->pos(), previous_, point, availableTop, screens));
    previous_ = point;
}

void ChatSplitView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QSplitter::mouseReleaseEvent(event);
}

}  // namespace quenda::app
