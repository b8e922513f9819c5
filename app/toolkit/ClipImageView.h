#pragma once

#include <QImage>
#include <QWidget>

namespace quenda::app {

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

}  // namespace quenda::app
