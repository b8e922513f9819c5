#pragma once

#include <QPointF>
#include <QRectF>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace quenda::app {

// One annotation shape: 0 rectangle, 1 ellipse, 2 arrow, between two global points.
struct DrawPathInfo {
    DrawPathInfo() = default;
    DrawPathInfo(QPointF start, QPointF end, int32_t type)
        : drawType(type), startPoint(start), endPoint(end) {}
    int32_t drawType = 0;
    QPointF startPoint;
    QPointF endPoint;
};

// The annotation layer, exactly over the selection: the finished shapes and the one being
// dragged, in red, 4 pixels wide with round caps; shapes too small to see are not drawn.
class DrawPathView : public QWidget {
  public:
    explicit DrawPathView(QWidget* parent);

    std::vector<DrawPathInfo>& rectArray() { return rectArray_; }
    const std::optional<DrawPathInfo>& currentInfo() const { return currentInfo_; }
    void setCurrentInfo(const DrawPathInfo& info) { currentInfo_ = info; }

    // A global rectangle in this layer's coordinates.
    QRectF rectFromScreen(const QRectF& rect) const;
    // Every finished shape, clipped to `clip`: on screen (layer coordinates) or into the
    // picture of the screen (`origin` is the screen's top-left corner; clip in picture
    // coordinates).
    void drawCommentInRect(QPainter& painter, const QRectF& clip) const;
    void drawFinishCommentInRect(QPainter& painter, const QRectF& clip, QPointF origin) const;
    // One shape; `offset` is subtracted from its global points.
    static void drawShape(QPainter& painter, const DrawPathInfo& info, QPointF offset);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::vector<DrawPathInfo> rectArray_;
    std::optional<DrawPathInfo> currentInfo_;
};

}  // namespace quenda::app
