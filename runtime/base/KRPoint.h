#pragma once

#include <numbers>

namespace quenda {

inline double KRRadiansFromDegrees(double degrees) {
    return degrees * std::numbers::pi / 180.0;
}

inline double KRDegreesFromRadians(double radians) {
    return radians * 180.0 / std::numbers::pi;
}

// A small movable point for drag tracking: remembers the position before the last change.
class KRPoint {
  public:
    struct Point {
        double x = 0;
        double y = 0;
        friend bool operator==(const Point&, const Point&) = default;
    };

    const Point& point() const { return point_; }
    const Point& historyPoint() const { return historyPoint_; }
    void setHistoryPoint(Point point) { historyPoint_ = point; }

    bool canMoveHorizontal() const { return canMoveHorizontal_; }
    void setCanMoveHorizontal(bool can) { canMoveHorizontal_ = can; }
    bool canMoveVertical() const { return canMoveVertical_; }
    void setCanMoveVertical(bool can) { canMoveVertical_ = can; }

    // The current position becomes the history point, then the new one is stored.
    void setPoint(Point point) {
        historyPoint_ = point_;
        point_ = point;
    }
    // The same for one coordinate; the other coordinate of the history point is kept.
    void setX(double x) {
        historyPoint_.x = point_.x;
        point_.x = x;
    }
    void setY(double y) {
        historyPoint_.y = point_.y;
        point_.y = y;
    }

    // Point minus history point per axis; 0 on an axis that may not move.
    Point moveOffset() const {
        return Point{canMoveHorizontal_ ? point_.x - historyPoint_.x : 0,
                     canMoveVertical_ ? point_.y - historyPoint_.y : 0};
    }

  private:
    Point point_;
    Point historyPoint_;
    bool canMoveHorizontal_ = true;
    bool canMoveVertical_ = true;
};

}  // namespace quenda
