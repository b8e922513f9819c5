#include "app/profiles/V3PersonInfoView.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QWindow>

#include "app/toolkit/GaussianBlurImg.h"
#include "model/runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Screens.h"

namespace quenda::app {
namespace {

// How far the shadow reaches beyond the card.
constexpr int kShadowWidth = 3;

void personInfoDebug(const char* line) {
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
    // The shadow is painted on the parent, not by a graphics effect: an effect renders the
    // whole card off screen and blurs it at every repaint of any row.
    if (parent != nullptr)
        parent->installEventFilter(this);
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
    personInfoDebug("setHeadimage: begin");
    const uint64_t mine = ++generation_;
    QPointer<V3PersonInfoView> weak(this);
    auto arrive = [weak, mine, band](std::optional<QImage> blurred) {
        ui::onMain(weak.data(), [weak, mine, band, blurred = std::move(blurred)]() mutable {
            if (!weak)
                return;
            personInfoDebug("setHeadimage: gaussianBlurWithRadius callback");
            // A newer portrait was set meanwhile: its own blur will come.
            if (mine != weak->generation_)
                return;
            weak->filterImage_ = blurred ? std::move(blurred) : tintOnly(band);
            ++weak->applied_;
            personInfoDebug("setHeadimage: setNeedsDisplay");
            // Only the band shows the blur: the rows below are not repainted for it.
            weak->redrawCard(weak->headerRect());
        });
    };
    if (!weak.isNull() && !headimage_) {
        // No portrait: the blur of nothing is the tint alone, made without a round trip.
        arrive(std::nullopt);
    } else {
        GaussianBlurImg::gaussianBlurWithRadius(*headimage_, 10.0, band, std::move(arrive));
    }
    personInfoDebug("setHeadimage: end");
    // The portrait and its ring sit in the band.
    redrawCard(headerRect());
}

bool V3PersonInfoView::event(QEvent* event) {
    if (event->type() == QEvent::ParentAboutToChange && parentWidget() != nullptr)
        parentWidget()->removeEventFilter(this);
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::ParentChange && parentWidget() != nullptr)
        parentWidget()->installEventFilter(this);
    // The shadow's rim on the parent follows the card: where it was and where it is.
    QRect before;
    switch (event->type()) {
        case QEvent::Move:
            before = QRect(static_cast<QMoveEvent*>(event)->oldPos(), size());
            break;
        case QEvent::Resize:
            before = QRect(pos(), static_cast<QResizeEvent*>(event)->oldSize());
            break;
        case QEvent::Show:
        case QEvent::Hide:
            before = geometry();
            break;
        default:
            return handled;
    }
    if (QWidget* parent = parentWidget()) {
        const QMargins rim(kShadowWidth, kShadowWidth, kShadowWidth, kShadowWidth);
        parent->update(QRegion(before + rim).united(geometry() + rim));
    }
    return handled;
}

bool V3PersonInfoView::eventFilter(QObject* watched, QEvent* event) {
    // The parent's own painting comes after: a plain container paints nothing over it.
    if (event->type() == QEvent::Paint && watched == parentWidget() && isVisible())
        paintShadow(parentWidget());
    return false;
}

void V3PersonInfoView::paintShadow(QWidget* parent) {
    // Drawn once into a small picture whose edges and corners are stretched around the card:
    // stroking the rings around a whole card at every paint costs more than the card.
    static const QPixmap rim = [] {
        constexpr int kCorner = 6;
        constexpr int kSide = 2 * (kShadowWidth + kCorner) + 1;
        QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(Qt::NoBrush);
        // Rings fading outwards from the card's edge: grey at 0.8, about 2.5 wide.
        static constexpr double kAlpha[kShadowWidth] = {0.45, 0.22, 0.08};
        const QRectF card(kShadowWidth, kShadowWidth, kSide - 2 * kShadowWidth,
                          kSide - 2 * kShadowWidth);
        for (int i = 0; i < kShadowWidth; ++i) {
            const double out = i + 0.5;
            p.setPen(QPen(QColor::fromRgbF(0.5f, 0.5f, 0.5f, float(0.8 * kAlpha[i])), 1));
            p.drawRoundedRect(card.adjusted(-out, -out, out, out), kCorner + out, kCorner + out);
        }
        return QPixmap::fromImage(image);
    }();
    // Corners and edges only: the card covers the middle. They are stretched to the card's size
    // once, into four strips (top and bottom with the corners, left and right between them),
    // which later paints copy as they are.
    constexpr int e = kShadowWidth + 6;
    const int side = rim.width();
    const QRect r = geometry() + QMargins(kShadowWidth, kShadowWidth, kShadowWidth, kShadowWidth);
    const int w = r.width() - 2 * e;
    const int h = r.height() - 2 * e;
    if (w < 0 || h < 0)
        return;
    const QRect strips[4] = {
        QRect(0, 0, r.width(), e),
        QRect(0, r.height() - e, r.width(), e),
        QRect(0, e, e, h),
        QRect(r.width() - e, e, e, h),
    };
    if (shadowSize_ != r.size()) {
        const struct {
            QRect target, source;
        } pieces[] = {
            {QRect(0, 0, e, e), QRect(0, 0, e, e)},
            {QRect(r.width() - e, 0, e, e), QRect(side - e, 0, e, e)},
            {QRect(0, r.height() - e, e, e), QRect(0, side - e, e, e)},
            {QRect(r.width() - e, r.height() - e, e, e), QRect(side - e, side - e, e, e)},
            {QRect(e, 0, w, e), QRect(e, 0, 1, e)},
            {QRect(e, r.height() - e, w, e), QRect(e, side - e, 1, e)},
            {QRect(0, e, e, h), QRect(0, e, e, 1)},
            {QRect(r.width() - e, e, e, h), QRect(side - e, e, e, 1)},
        };
        for (int i = 0; i < 4; ++i) {
            shadowStrips_[i] = QImage(strips[i].size(), QImage::Format_ARGB32_Premultiplied);
            shadowStrips_[i].fill(Qt::transparent);
            QPainter sp(&shadowStrips_[i]);
            sp.translate(-strips[i].topLeft());
            for (const auto& piece : pieces)
                if (piece.target.intersects(strips[i]))
                    sp.drawPixmap(piece.target, rim, piece.source);
        }
        shadowSize_ = r.size();
    }
    QPainter p(parent);
    for (int i = 0; i < 4; ++i)
        p.drawImage(strips[i].topLeft() + r.topLeft(), shadowStrips_[i]);
}

void V3PersonInfoView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // The card is drawn into a picture of its own and copied from there: drawing it means
    // clipping every fill to the rounded card (and the portrait to its circle), which costs
    // several times the copy, and most repaints (a row, the window's first frames) leave the
    // card itself as it was.
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const Look look{headbgColor, headbgStrokeColor, headViewHeight_};
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio || !(look == drawnLook_)) {
        drawn_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        drawn_.setDevicePixelRatio(ratio);
        drawnLook_ = look;
        stale_ = rect();
    }
    const QRegion wanted = event->region().intersected(stale_);
    if (!wanted.isEmpty()) {
        drawCard(drawn_, wanted);
        stale_ -= wanted;
    }
    QPainter p(this);
    for (const QRect& r : event->region())
        p.drawImage(r, drawn_, QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
}

void V3PersonInfoView::drawCard(QImage& target, const QRegion& area) const {
    QPainter p(&target);
    p.setClipRegion(area);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : area)
        p.fillRect(r, Qt::transparent);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    QPainterPath card;
    card.addRoundedRect(bounds, 6, 6);
    p.setClipPath(card, Qt::IntersectClip);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(area.boundingRect(), Qt::white);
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
        // The portrait's circle clips the portrait only: the card's rim is drawn after it.
        p.save();
        QPainterPath circle;
        circle.addEllipse(QRectF(portraitRect()));
        p.setClipPath(circle, Qt::IntersectClip);
        p.drawImage(portraitRect(), *headimage_);
        p.restore();
    }
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    p.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.3f), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
}

void V3PersonInfoView::redrawCard(const QRect& area) {
    stale_ += area;
    update(area);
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
