/*
 * Makes a soft, tinted background from a picture in three steps: cut a small band from it, blur
 * that band, and stretch the result to the requested size under a translucent tint.
 * gaussianBlurWithRadius runs blur on a background queue, and blur calls cutSuitAbleImg and then
 * gaussian. Blurring the small band before enlarging it keeps the per-pixel work low. An empty
 * optional from the cut ends the chain and reaches the callback as it is.
 */
#include "app/toolkit/GaussianBlurImg.h"

#include <QPainter>
#include <cmath>
#include <vector>

#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

namespace {

constexpr double kCropWidthLimit = 120;
constexpr double kWideCropHeight = 66;
constexpr double kCropOffset = 5;
const QColor kTint = QColor::fromRgbF(46.0f / 255.0f, 52.0f / 255.0f, 62.0f / 255.0f, 0.2f);

// One pass of a Gaussian kernel along rows (horizontal) or columns, edges clamped.
QImage blurPass(const QImage& source, const std::vector<double>& kernel, bool horizontal) {
    const int radius = static_cast<int>(kernel.size() / 2);
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    const int w = source.width();
    const int h = source.height();
    for (int y = 0; y < h; ++y) {
        auto* dst = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < w; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (int k = -radius; k <= radius; ++k) {
                // Past the edge the border pixel is read again: x = 0 with k = -3 reads column 0.
                // The weights used thus still add up to 1 and the edges do not darken.
                const int sx = horizontal ? std::clamp(x + k, 0, w - 1) : x;
                const int sy = horizontal ? y : std::clamp(y + k, 0, h - 1);
                // The cast needs 32-bit pixels, which gaussian ensures by converting the picture
                // first.
                const QRgb p = reinterpret_cast<const QRgb*>(source.constScanLine(sy))[sx];
                const double weight = kernel[static_cast<size_t>(k + radius)];
                a += weight * qAlpha(p);
                r += weight * qRed(p);
                g += weight * qGreen(p);
                b += weight * qBlue(p);
            }
            dst[x] = qRgba(static_cast<int>(std::lround(r)), static_cast<int>(std::lround(g)),
                           static_cast<int>(std::lround(b)), static_cast<int>(std::lround(a)));
        }
    }
    return out;
}

QImage gaussian(const QImage& image, double sigma) {
    QImage source = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (sigma <= 0 || source.isNull()) {
        return source;
    }
    // Beyond three sigma the weights are negligible. A sigma of 2 gives a radius of 6 and 13
    // weights.
    const int radius = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
    double sum = 0;
    for (int k = -radius; k <= radius; ++k) {
        const double weight = std::exp(-(k * k) / (2 * sigma * sigma));
        kernel[static_cast<size_t>(k + radius)] = weight;
        sum += weight;
    }
    // Without this division the blur would change the picture's brightness and opacity.
    for (double& weight : kernel) {
        weight /= sum;
    }
    // A Gaussian separates into rows and columns, so two passes equal the full square kernel: 26
    // reads per pixel instead of 169 for 13 weights.
    return blurPass(blurPass(source, kernel, true), kernel, false);
}

}  // namespace

std::optional<QImage> GaussianBlurImg::cutSuitAbleImg(const QImage& image, const QSizeF& rect) {
    if (image.isNull()) {
        return std::nullopt;
    }
    const double ratio = image.devicePixelRatio();
    const double width = image.width() / ratio;  // points
    const double height = image.height() / ratio;
    QSizeF target;
    double band = 0;
    if (width > kCropWidthLimit) {
        target = QSizeF(kCropWidthLimit, kWideCropHeight);
        // The band has the target's shape at the picture's scale. A picture of 240 x 200 points
        // gives a band of 132 and a top of 29, so rows 29 to 161 shrink to 120 x 66.
        band = width * kWideCropHeight / kCropWidthLimit;
    } else {
        // The width is a divisor below. A picture 60 points wide with a `rect` of 100 x 50 gives a
        // target of 60 x 30.
        if (rect.width() <= 0) {
            return std::nullopt;
        }
        target = QSizeF(width, rect.height() * width / rect.width());
        band = target.height();
    }
    // Centred vertically, then 5 points up (layout points grow upwards; Qt's y grows down).
    const double top = (height - band) * 0.5 - kCropOffset;
    // The band is measured in points but cut in image pixels: at ratio 2 a top of 29 becomes 58.
    const QRectF source(0, top * ratio, width * ratio, band * ratio);
    const QSize size(static_cast<int>(std::lround(target.width())),
                     static_cast<int>(std::lround(target.height())));
    if (size.isEmpty()) {
        return std::nullopt;
    }
    QImage cropped(size, QImage::Format_ARGB32_Premultiplied);
    // A band can reach past a low picture, as with 240 x 100 points, where the top is -21; the
    // uncovered rows stay transparent.
    cropped.fill(Qt::transparent);
    QPainter painter(&cropped);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), image, source);
    return cropped;
}

std::optional<QImage> GaussianBlurImg::blur(const QImage& image, double radius,
                                            const QSizeF& rect) {
    const auto cropped = cutSuitAbleImg(image, rect);
    if (!cropped) {
        return std::nullopt;
    }
    // A picture of 144 dots per inch or more (72 per point) is blurred twice as far.
    const double dpi = std::ceil(static_cast<float>(image.devicePixelRatio() * 72.0));
    // The ratio comes from the original because the crop no longer carries it. Ratio 1 gives 72
    // and keeps a radius of 10, ratio 2 gives 144 and makes it 20.
    const double sigma = dpi >= 144 ? radius * 2 : radius;
    const QImage blurred = gaussian(*cropped, sigma);
    const QSize size(static_cast<int>(std::lround(rect.width())),
                     static_cast<int>(std::lround(rect.height())));
    if (size.isEmpty()) {
        return std::nullopt;
    }
    QImage result(size, QImage::Format_ARGB32_Premultiplied);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(QPointF(0, 0), QSizeF(size)), blurred);
    painter.fillRect(result.rect(), kTint);
    return result;
}

void GaussianBlurImg::gaussianBlurWithRadius(const QImage& image, double radius, const QSizeF& rect,
                                             Result result) {
    // The task owns copies of its arguments, so the caller may drop its own at once. `result` runs
    // off the main thread and must not touch widgets directly.
    ExecutionHelper::invoke(
        [image, radius, rect, result = std::move(result)] {
            auto blurred = blur(image, radius, rect);
            if (result) {
                result(std::move(blurred));
            }
        },
        nullptr, std::source_location::current());
}

}  // namespace quenda::app
