#include "app/profiles/V3PersonInfoView.h"

#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QWindow>

#include "app/toolkit/GaussianBlurImg.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Screens.h"

namespace quenda::app {
namespace {

void debug(const char* line) {
    LogHelper::logWithLevel(0, LogHelper::makeTag("V3PersonInfoView", __LINE__), line);
}

// The header picture for a person without portrait: the tint alone.
QImage tintOnly(const QSizeF& size) {
    QImage image(size.toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(46, 52, 62, 51));
    return image;
}

}  // namespace

V3PersonInfoView::V3PersonInfoView(QWidget* parent) : QWidget(parent) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(2.5);
    shadow->setOffset(0, 0);
    shadow->setColor(QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.8f));
    setGraphicsEffect(shadow);
}

V3PersonInfoView::~V3PersonInfoView() = default;

QRect V3PersonInfoView::headerRect() const {
    return ui::Screens::flipped(QRect(0, height() - headViewHeight_, width(), headViewHeight_),
                                height());
}

QRect V3PersonInfoView::portraitRect() const {
    return ui::Screens::flipped(QRect((width() - 80) / 2, height() - 114, 80, 80), height());
}

QRect V3PersonInfoView::ringRect() const {
    return ui::Screens::flipped(QRect((width() - 80) / 2 - 2, height() - 114 - 2, 84, 84),
                                height());
}

void V3PersonInfoView::setHeadimage(const std::optional<QImage>& image) {
    headimage_ = image && !image->isNull() ? image : std::nullopt;
    const QSizeF band(width(), headViewHeight_);
    filterImage_.reset();
    debug("setHeadimage: begin");
    const uint64_t mine = ++generation_;
    QPointer<V3PersonInfoView> weak(this);
    auto arrive = [weak, mine, band](std::optional<QImage> blurred) {
        ui::onMain(weak.data(), [weak, mine, band, blurred = std::move(blurred)]() mutable {
            if (!weak)
                return;
            debug("setHeadimage: gaussianBlurWithRadius callback");
            // A newer portrait was set meanwhile: its own blur will come.
            if (mine != weak->generation_)
                return;
            weak->filterImage_ = blurred ? std::move(blurred) : tintOnly(band);
            ++weak->applied_;
            debug("setHeadimage: setNeedsDisplay");
            weak->update();
        });
    };
    if (!weak.isNull() && !headimage_) {
        // No portrait: the blur of nothing is the tint alone, made without a round trip.
        arrive(std::nullopt);
    } else {
        GaussianBlurImg::gaussianBlurWithRadius(*headimage_, 10.0, band, std::move(arrive));
    }
    debug("setHeadimage: end");
    update();
}

void V3PersonInfoView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath card;
    card.addRoundedRect(bounds, 6, 6);
    p.setClipPath(card);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(event->rect(), Qt::white);
    const QRect band = headerRect();
    p.fillRect(band, headbgColor);
    if (filterImage_) {
        p.save();
        p.setOpacity(0.9);
        p.drawImage(band, *filterImage_);
        p.restore();
    }
    if (headimage_) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(headbgStrokeColor, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(ringRect()));
        QPainterPath circle;
        circle.addEllipse(QRectF(portraitRect()));
        p.setClipPath(circle, Qt::IntersectClip);
        p.drawImage(portraitRect(), *headimage_);
    }
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.3f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

void V3PersonInfoView::mousePressEvent(QMouseEvent* event) {
    pressAt_ = event->position().toPoint();
    if (action)
        action(this);
}

void V3PersonInfoView::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton))
        return;
    if ((event->position().toPoint() - *pressAt_).manhattanLength() < 3)
        return;
    pressAt_.reset();
    if (QWindow* handle = window()->windowHandle())
        handle->startSystemMove();
}

}  // namespace quenda::app
