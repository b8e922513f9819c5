/*
 * Derives new images from a QImage; its pixel data is shared until written, so the edits here
 * detach first and the caller's image stays.
 */
#include "platform/ui/ImageHelper.h"

#include <QPainter>

#include "runtime/log/LogHelper.h"

namespace quenda::ui {

QImage ImageHelper::convertToGrayscale(const QImage& image) {
    QImage grey = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < grey.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(grey.scanLine(y));
        for (int x = 0; x < grey.width(); ++x) {
            const QRgb pixel = line[x];
            // The weights sum to 1, so the grey cannot exceed alpha, as premultiplied pixels
            // require. Opaque pure red gives 76.5, cut to 76.
            const int value =
                static_cast<int>(0.3 * qRed(pixel) + 0.59 * qGreen(pixel) + 0.11 * qBlue(pixel));
            line[x] = qRgba(value, value, value, qAlpha(pixel));
        }
    }
    return grey;
}

QImage ImageHelper::convertToDark(const QImage& image) {
    QImage dark = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&dark);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Opaque black rises to about 153 per channel; transparent pixels gain the veil too.
    painter.fillRect(dark.rect(), QColor::fromRgbF(1, 1, 1, 0.6f));
    return dark;
}

std::optional<QImage> ImageHelper::imageResize(const QImage& image, const QSize& newSize) {
    // A size is empty as soon as one side is zero or negative.
    if (image.isNull() || newSize.isEmpty()) {
        LogHelper::logWithLevel(2, "Invalid Image");
        return std::nullopt;
    }
    return image.scaled(newSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace quenda::ui
