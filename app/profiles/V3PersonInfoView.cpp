#include "app/profiles/V3PersonInfoView.h"

#include <QMouseEvent>
#include <QMoveEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>
#include <QWindow>
#include <algorithm>
#include <vector>

#include "app/toolkit/GaussianBlurImg.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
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

// The header band, the portrait's square and its ring's in a card of `size` (Qt's coordinates).
QRect personCardHeader(const QSize& size, int headHeight) {
    return ui::Screens::flipped(QRect(0, size.height() - headHeight, size.width(), headHeight),
                                size.height());
}

QRect personCardPortrait(const QSize& size) {
    return ui::Screens::flipped(QRect((size.width() - 80) / 2, size.height() - 114, 80, 80),
                                size.height());
}

QRect personCardRing(const QSize& size) {
    return ui::Screens::flipped(QRect((size.width() - 80) / 2 - 2, size.height() - 114 - 2, 84, 84),
                                size.height());
}

// Copies the part `area` of `source` (a picture of the rectangle `sourceRect` of the card) into
// `target` (a picture of the whole card), pixel for pixel.
void copyCardPixels(QImage& target, const QImage& source, const QRect& sourceRect,
                    const QRegion& area) {
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    const qreal ratio = target.devicePixelRatio();
    for (const QRect& r : area.intersected(sourceRect))
        p.drawImage(
            QRectF(r), source,
            QRectF(QPointF(r.topLeft() - sourceRect.topLeft()) * ratio, QSizeF(r.size()) * ratio));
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
    return personCardHeader(size(), headViewHeight_);
}

QRect V3PersonInfoView::portraitRect() const {
    return personCardPortrait(size());
}

QRect V3PersonInfoView::ringRect() const {
    return personCardRing(size());
}

V3PersonInfoView::Face V3PersonInfoView::face() const {
    return Face{size(), devicePixelRatioF(), Look{headbgColor, headbgStrokeColor, headViewHeight_},
                headimage_, filterImage_};
}

void V3PersonInfoView::setFilterImage(std::optional<QImage> image) {
    filterImage_ = std::move(image);
    // The band drawn in the background shows another blur now.
    band_ = Band{};
    bandAwaited_ = false;
    redrawCard(headerRect());
}

void V3PersonInfoView::setHeadimage(const std::optional<QImage>& image) {
    headimage_ = image && !image->isNull() ? image : std::nullopt;
    const QSizeF band(width(), headViewHeight_);
    filterImage_.reset();
    personInfoDebug("setHeadimage: begin");
    const uint64_t mine = ++generation_;
    bandAwaited_ = true;
    // The band with the portrait and its blur is drawn in the background too, where the blur
    // ends: the card keeps the header it shows until then, and the main thread only copies the
    // finished band into the card's picture.
    QPointer<QObject> guard(this);
    auto arrive = [guard, self = this, mine, band, face = face()](std::optional<QImage> blurred) {
        Face drawn = face;
        drawn.filterImage = blurred ? std::move(blurred) : tintOnly(band);
        const QRect header = personCardHeader(drawn.size, drawn.look.headHeight);
        Band picture{QImage((QSizeF(header.size()) * drawn.ratio).toSize(),
                            QImage::Format_ARGB32_Premultiplied),
                     header.width(), drawn.ratio, drawn.look, mine};
        if (!picture.picture.isNull()) {
            picture.picture.setDevicePixelRatio(drawn.ratio);
            // Drawn where it sits in the card, so its pixels are the card's own.
            drawCard(picture.picture, header.topLeft(), header, drawn);
        }
        // Runs only while the card lives.
        ui::onMain(guard, [self, mine, filter = std::move(drawn.filterImage),
                           picture = std::move(picture)]() mutable {
            self->applyBand(mine, std::move(filter), std::move(picture));
        });
    };
    if (!headimage_) {
        // No portrait: the blur of nothing is the tint alone.
        ExecutionHelper::invoke([arrive] { arrive(std::nullopt); }, nullptr,
                                std::source_location::current());
    } else {
        GaussianBlurImg::gaussianBlurWithRadius(*headimage_, 10.0, band, std::move(arrive));
    }
    personInfoDebug("setHeadimage: end");
}

void V3PersonInfoView::applyBand(uint64_t generation, std::optional<QImage> blurred, Band band) {
    personInfoDebug("setHeadimage: gaussianBlurWithRadius callback");
    // A newer portrait was set meanwhile: its own blur will come.
    if (generation != generation_)
        return;
    filterImage_ = std::move(blurred);
    band_ = std::move(band);
    bandAwaited_ = false;
    ++applied_;
    personInfoDebug("setHeadimage: setNeedsDisplay");
    // Only the band shows the blur: the rows below are not repainted for it.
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
    // card itself as it was. A new picture starts as the plain card of its size, shared by all
    // cards; the band with the portrait comes drawn from the background (until it comes, the
    // band stays plain, as a shown card keeps its former header).
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    const Look look{headbgColor, headbgStrokeColor, headViewHeight_};
    if (drawn_.size() != pixels || drawn_.devicePixelRatio() != ratio || !(look == drawnLook_)) {
        drawn_ = plainCard(pixels, ratio, look);
        drawnLook_ = look;
        stale_ = (headimage_ || filterImage_) && !bandAwaited_ ? QRegion(headerRect()) : QRegion();
    }
    const QRegion wanted = event->region().intersected(stale_);
    if (!wanted.isEmpty()) {
        QRegion left = wanted;
        const QRect header = headerRect();
        if (band_.generation == generation_ && filterImage_ && band_.width == header.width() &&
            band_.ratio == ratio && band_.look == look && !band_.picture.isNull()) {
            copyCardPixels(drawn_, band_.picture, header, wanted);
            left -= header;
        }
        if (!left.isEmpty())
            drawCard(drawn_, QPoint(0, 0), left, face());
        stale_ -= wanted;
    }
    QPainter p(this);
    for (const QRect& r : event->region())
        p.drawImage(r, drawn_, QRectF(QPointF(r.topLeft()) * ratio, QSizeF(r.size()) * ratio));
}

QImage V3PersonInfoView::plainCard(const QSize& pixels, qreal ratio, const Look& look) {
    struct Plain {
        QSize pixels;
        qreal ratio;
        Look look;
        QImage picture;
    };
    // The few sizes the card windows and panels use.
    static std::vector<Plain> plains;
    for (auto it = plains.begin(); it != plains.end(); ++it) {
        if (it->pixels == pixels && it->ratio == ratio && it->look == look) {
            std::rotate(plains.begin(), it, it + 1);
            return plains.front().picture;
        }
    }
    Plain plain{pixels, ratio, look, QImage(pixels, QImage::Format_ARGB32_Premultiplied)};
    plain.picture.setDevicePixelRatio(ratio);
    if (!plain.picture.isNull()) {
        const QSize points = (QSizeF(pixels) / ratio).toSize();
        drawCard(plain.picture, QPoint(0, 0), QRect(QPoint(0, 0), points),
                 Face{points, ratio, look, std::nullopt, std::nullopt});
    }
    constexpr size_t kKept = 4;
    if (plains.size() == kKept)
        plains.pop_back();
    plains.insert(plains.begin(), plain);
    return plain.picture;
}

void V3PersonInfoView::drawCard(QImage& target, const QPoint& origin, const QRegion& area,
                                const Face& face) {
    QPainter p(&target);
    p.translate(-origin);
    p.setClipRegion(area);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : area)
        p.fillRect(r, Qt::transparent);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(QPointF(0, 0), QSizeF(face.size));
    QPainterPath card;
    card.addRoundedRect(bounds, 6, 6);
    p.setClipPath(card, Qt::IntersectClip);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.fillRect(area.boundingRect(), Qt::white);
    const QRect band = personCardHeader(face.size, face.look.headHeight);
    p.fillRect(band, face.look.band);
    if (face.filterImage) {
        p.save();
        p.setOpacity(0.9);
        p.drawImage(band, *face.filterImage);
        p.restore();
    }
    if (face.headimage) {
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(QPen(face.look.stroke, 2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(personCardRing(face.size)));
        // The portrait's circle clips the portrait only: the card's rim is drawn after it.
        p.save();
        QPainterPath circle;
        const QRect portrait = personCardPortrait(face.size);
        circle.addEllipse(QRectF(portrait));
        p.setClipPath(circle, Qt::IntersectClip);
        p.drawImage(portrait, *face.headimage);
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
