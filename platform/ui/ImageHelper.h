#pragma once

#include <QImage>
#include <QSize>
#include <optional>

namespace quenda::ui {

// Image transformations of the chat and profile views. None changes its argument.
class ImageHelper {
  public:
    // A grey copy: red, green and blue each become 0.3 r + 0.59 g + 0.11 b (cut to an integer)
    // of the premultiplied pixel; alpha stays.
    static QImage convertToGrayscale(const QImage& image);
    // A copy under a white veil of alpha 0.6.
    static QImage convertToDark(const QImage& image);
    // The image drawn at the new size with smooth scaling; nothing (and "Invalid Image" in the
    // log) for a null image.
    static std::optional<QImage> imageResize(const QImage& image, const QSize& newSize);
};

}  // namespace quenda::ui
