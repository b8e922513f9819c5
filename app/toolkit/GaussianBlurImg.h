#pragma once

#include <QImage>
#include <QSizeF>
#include <functional>
#include <optional>

namespace quenda::app {

// The blurred, tinted background picture made from a person's avatar.
class GaussianBlurImg {
  public:
    using Result = std::function<void(std::optional<QImage>)>;

    // Queues the blur on the default background queue and returns at once. `result` (may be
    // empty) is called there with an image of `rect`'s size: the middle band of the picture,
    // blurred with `radius` (twice that on a high-resolution picture) and darkened by the tint;
    // nothing when there is no picture.
    static void gaussianBlurWithRadius(const QImage& image, double radius, const QSizeF& rect,
                                       Result result);
    // The middle band of the picture, 5 points above its centre: 120 x 66 for a picture wider
    // than 120 points, otherwise its full width in `rect`'s shape. Nothing for a null picture.
    static std::optional<QImage> cutSuitAbleImg(const QImage& image, const QSizeF& rect);
    // The blur itself, on the calling thread.
    static std::optional<QImage> blur(const QImage& image, double radius, const QSizeF& rect);
};

}  // namespace quenda::app
