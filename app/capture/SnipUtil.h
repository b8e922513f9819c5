#pragma once

#include <QImage>
#include <QPointF>
#include <QRectF>

class QScreen;

namespace quenda::app {

// The geometry of a capture. Every point and rectangle the capture keeps is in the coordinates
// of its screen's root window, in Qt's logical pixels: origin at the top left, y growing
// downwards. The eight selection handles are numbered from the top left, row by row:
//   0 top-left, 1 top middle, 2 top-right, 3 left middle, 4 right middle,
//   5 bottom-left, 6 bottom middle, 7 bottom-right.
class SnipUtil {
  public:
    // The still picture of everything visible on the screen (RGB32); null when it cannot be
    // taken. Given the screen's X root window, the X server writes it into shared memory kept
    // for the next capture (the toolkit's grab when that cannot be done).
    static QImage screenShot(QScreen* screen, unsigned long root = 0);
    // Writes the picture (RGB32) into `dark` as black at 0.33 painted over it leaves it, pixel
    // for pixel what QPainter's fill does; `dark` is made RGB32 of the picture's size when it is
    // not, and is written in place when it is.
    static void dimPicture(const QImage& picture, QImage& dark);
    // min-x <= x < max-x and min-y <= y < max-y.
    static bool isPointInRect(QPointF point, const QRectF& rect);
    // The squared distance (no square root).
    static double pointDistance(QPointF a, QPointF b);
    // The same area with a non-negative size: a negative width is added to x and negated, the
    // same for height and y.
    static QRectF uniformRect(const QRectF& rect);
    // The same size at the origin.
    static QRectF rectToZero(const QRectF& rect);
    // The handle point of a rectangle; (0, 0) for an index outside 0 to 7.
    static QPointF handlePoint(int index, const QRectF& rect);
    // Rectangles compared in whole pixels (each value truncated to an integer).
    static bool sameInWholePixels(const QRectF& a, const QRectF& b);
};

}  // namespace quenda::app
