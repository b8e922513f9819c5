#pragma once

#include <QPoint>
#include <QSplitter>

namespace quenda::app {

// The split view of the chat area: a 1-point light grey divider, and dragging its background
// moves the whole window. With one screen the window's top stays below the top of the screen's
// available area; with more it follows the mouse freely. On Wayland, where a client cannot
// place its window, the drag is handed to the compositor (startSystemMove).
class ChatSplitView : public QSplitter {
  public:
    static constexpr int kDividerThickness = 1;
    static QColor dividerColor();

    explicit ChatSplitView(Qt::Orientation orientation = Qt::Horizontal, QWidget* parent = nullptr);

    // One step of a drag: the window's new top-left for a mouse moved from `previous` to
    // `point` (screen coordinates), the available area's top and the number of screens.
    static QPoint dragStep(QPoint origin, QPoint previous, QPoint point, int availableTop,
                           int screenCount);

  protected:
    QSplitterHandle* createHandle() override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    bool dragging_ = false;
    QPoint previous_;
};

}  // namespace quenda::app
