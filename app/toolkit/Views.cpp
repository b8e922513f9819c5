/*
 * Implements a page switcher and a set of small, independent widgets that paint backgrounds or
 * pictures and report the mouse through optional callbacks or delegates. Colours and modes held in
 * public members are read while painting, so a change shows at the next repaint; refreshBackground
 * and setImage ask for that repaint themselves. SwitchViewManager stores no list of pages but
 * reads the container's children on each call, which is why its index is checked against the
 * current count.
 */
#include "app/toolkit/ClickableImageView.h"
#include "app/toolkit/ClipImageView.h"
#include "app/toolkit/FlatView.h"
#include "app/toolkit/HelpLayoutColorView.h"
#include "app/toolkit/HoverView.h"
#include "app/toolkit/SwitchViewManager.h"
#include "app/toolkit/V2ViewWithBackground.h"
#include "app/toolkit/ViewWithDelegate.h"
#include "app/toolkit/ZuAutoRoundView.h"

#include <QCursor>
#include <QEnterEvent>
#include <QGraphicsDropShadowEffect>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QRandomGenerator>
#include <QWindow>
#include <cmath>

namespace quenda::app {

namespace {

void moveWindowFrom(QWidget* view) {
    if (QWindow* handle = view->window()->windowHandle()) {
        handle->startSystemMove();
    }
}

}  // namespace

// --- SwitchViewManager ----------------------------------------------------------------------

QList<QWidget*> SwitchViewManager::pages() const {
    if (containerView == nullptr) {
        return {};
    }
    // The order is that of the container's child list, which Qt changes when a child is raised or
    // lowered, so an index names the same page only while the stacking stays the same.
    return containerView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
}

void SwitchViewManager::switchToView(QWidget* view) {
    const QList<QWidget*> all = pages();
    // A view that is not among the pages, null included, hides them all and leaves indexCur as it
    // was.
    for (qsizetype i = 0; i < all.size(); ++i) {
        const bool shown = all[i] == view;
        all[i]->setHidden(!shown);
        if (shown) {
            indexCur = static_cast<size_t>(i);
        }
    }
}

QWidget* SwitchViewManager::show(bool flag, size_t index) {
    const QList<QWidget*> all = pages();
    if (index >= static_cast<size_t>(all.size())) {
        return nullptr;
    }
    // A current index that names no page any more (pages were removed) hides nothing.
    if (indexCur < static_cast<size_t>(all.size())) {
        all[static_cast<qsizetype>(indexCur)]->setHidden(flag);
    }
    // This has to follow the hiding of the current page, so that showing the page that is already
    // current leaves it visible. With flag false both calls are reversed: the old page appears and
    // the new one is hidden, though indexCur still moves to it.
    all[static_cast<qsizetype>(index)]->setHidden(!flag);
    indexCur = index;
    return all[static_cast<qsizetype>(index)];
}

void SwitchViewManager::showNext(const std::function<void(QWidget*)>& block) {
    const QList<QWidget*> all = pages();
    if (all.isEmpty()) {
        return;
    }
    // Wraps around: with three pages, index 2 leads to (2 + 1) % 3 = 0. The result is below the
    // count, so show() returns a page and not null.
    QWidget* page = show(true, (indexCur + 1) % static_cast<size_t>(all.size()));
    if (block) {
        block(page);
    }
}

QWidget* SwitchViewManager::currentView() const {
    const QList<QWidget*> all = pages();
    return indexCur < static_cast<size_t>(all.size()) ? all[static_cast<qsizetype>(indexCur)]
                                                      : nullptr;
}

// --- ViewWithDelegate -------------------------------------------------------------------------

ViewWithDelegate::ViewWithDelegate(QWidget* parent) : QWidget(parent) {}

void ViewWithDelegate::refreshBackground(const QColor& color) {
    backgroundColor_ = color;
    update();
}

bool ViewWithDelegate::isMouseInside() const {
    if (window() == nullptr || !isVisible()) {
        return false;
    }
    return rect().contains(mapFromGlobal(QCursor::pos()));
}

void ViewWithDelegate::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.fillRect(event->rect(), backgroundColor_);
}

void ViewWithDelegate::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    if (delegate != nullptr) {
        delegate->handleMouseEntered(this);
    }
}

void ViewWithDelegate::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (delegate != nullptr) {
        delegate->handleMouseExited(this);
    }
}

// --- HoverView --------------------------------------------------------------------------------

HoverView::HoverView(QWidget* parent) : QWidget(parent) {
    // A view has no size yet when it is made: it tracks an empty rectangle until the owner
    // makes a new area (as a layout does once it has placed the view).
    setMouseTracking(true);
}

void HoverView::createTrackingArea() {
    // Freezes the rectangle at the present size, so a resize calls for a new area: 100 x 40 in a
    // view grown to 120 x 40 treats x = 110 as outside. Resetting inside_ runs no exit block, and
    // a mouse already inside is reported as entering at its next move.
    trackingArea_ = rect();
    inside_ = false;
}

void HoverView::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = trackingArea_.contains(event->position().toPoint());
    // Blocks run only on a crossing. inside_ changes even when no block is set, so leaveEvent does
    // not report the same exit again.
    if (inside != inside_) {
        inside_ = inside;
        const auto& block = inside ? mouseEnteredBlock : mouseExitedBlock;
        if (block) {
            block(event);
        }
    }
}

void HoverView::leaveEvent(QEvent* event) {
    // Covers a mouse that leaves the widget with no move outside the area first. The block gets a
    // plain leave event here, not a mouse event.
    if (inside_) {
        inside_ = false;
        if (mouseExitedBlock) {
            mouseExitedBlock(event);
        }
    }
}

void HoverView::mousePressEvent(QMouseEvent* event) {
    if (mouseDownBlock) {
        mouseDownBlock(event);
    }
    event->accept();
}

// --- V2ViewWithBackground ---------------------------------------------------------------------

V2ViewWithBackground::V2ViewWithBackground(QWidget* parent) : QWidget(parent) {}

void V2ViewWithBackground::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    if (!isLayer && cornerRadius > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, cornerRadius, cornerRadius);
        painter.setClipPath(clip);
    }
    switch (mode) {
        case 0:
            if (backgroundColor) {
                painter.fillRect(event->rect(), *backgroundColor);
            }
            break;
        case 1: {
            const QPixmap image(QStringLiteral(":/images/") + backgroundImage);
            if (!backgroundImage.isEmpty() && !image.isNull()) {
                painter.drawPixmap(bounds, image, QRectF(image.rect()));
            }
            break;
        }
        case 2:
            if (startingColor && endingColor) {
                // The angle is counted from the x axis towards y-up, as the layouts give it.
                const double radians = angle.value_or(0) * M_PI / 180.0;
                const QPointF centre = bounds.center();
                // For a 200 x 100 view, angle 0 gives (100, 0), running from the left edge to the
                // right, and 90 gives (0, -50), running from bottom to top; the minus sign turns
                // y-up into Qt's y-down. Beyond the two end points the end colours continue.
                const QPointF half(std::cos(radians) * bounds.width() / 2,
                                   -std::sin(radians) * bounds.height() / 2);
                QLinearGradient gradient(centre - half, centre + half);
                gradient.setColorAt(0, *startingColor);
                gradient.setColorAt(1, *endingColor);
                painter.fillRect(bounds, gradient);
            }
            break;
        default:
            break;
    }
}

void V2ViewWithBackground::mousePressEvent(QMouseEvent* event) {
    // Runs for any mouse button and before the drag. The action must not delete the view at once,
    // since members are read after it.
    if (action) {
        action(this);
    }
    if (isDrag && event->button() == Qt::LeftButton) {
        moveWindowFrom(this);
    }
    event->accept();
}

// --- FlatView -----------------------------------------------------------------------------------

FlatView* FlatView::initWithColor(const QColor& color) {
    auto* view = new FlatView;
    view->backColor = color;
    return view;
}

void FlatView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (backColor) {
        painter.fillRect(rect(), *backColor);
    }
    if (borderColor) {
        painter.setPen(QPen(*borderColor, 1));
        // The half-point offset puts the 1-wide pen on pixel centres, so the border is not cut at
        // the edges: a width of 100 runs from 0.5 to 99.5.
        painter.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
    }
    if (bottomColor) {
        painter.setPen(QPen(*bottomColor, 2));
        // Centred on the bottom edge, the 2-wide line loses its lower half outside the widget and
        // shows as 1 point.
        painter.drawLine(QPointF(0, height()), QPointF(width(), height()));
    }
}

void FlatView::mousePressEvent(QMouseEvent* event) {
    if (mouseDownBlock) {
        mouseDownBlock(event);
        return;
    }
    QWidget::mousePressEvent(event);
}

// --- HelpLayoutColorView, ZuAutoRoundView ---------------------------------------------------

void HelpLayoutColorView::paintEvent(QPaintEvent* event) {
    if (!showColorBg) {
        return;
    }
    QPainter painter(this);
    QColor colour = bgColor.value_or(QColor());
    // Without a set colour, each repaint picks a new opaque one for just the area being repainted,
    // which makes separate repaints visible. Channels are n / 255 with n from 0 to 254.
    if (!bgColor) {
        auto* random = QRandomGenerator::global();
        colour = QColor::fromRgbF(static_cast<float>(random->generate() % 255) / 255.0f,
                                  static_cast<float>(random->generate() % 255) / 255.0f,
                                  static_cast<float>(random->generate() % 255) / 255.0f, 1.0f);
    }
    painter.fillRect(event->rect(), colour);
}

ZuAutoRoundView::ZuAutoRoundView(QWidget* parent) : QWidget(parent) {
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(10);
    // Without an offset the blur spreads evenly to all sides; it is made from the painted pixels
    // and so follows the rounded corners.
    shadow->setOffset(0, 0);
    shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.6f));
    setGraphicsEffect(shadow);
}

void ZuAutoRoundView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds(rect());
    QPainterPath clip;
    clip.addRoundedRect(bounds, 6, 6);
    painter.setClipPath(clip);
    // Darker at the bottom, lighter at the top.
    QLinearGradient gradient(bounds.bottomLeft(), bounds.topLeft());
    gradient.setColorAt(0, QColor(0xC0, 0xC2, 0xC5));
    gradient.setColorAt(1, QColor(0xE5, 0xE5, 0xE5));
    painter.fillRect(bounds, gradient);
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    QPainterPath edge;
    edge.addRoundedRect(bounds, 7, 7);
    painter.strokePath(edge, QPen(QColor::fromRgbF(1, 1, 1, 0.1f), 1));
}

// --- ClipImageView -----------------------------------------------------------------------------

void ClipImageView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void ClipImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSize size = this->size();
    if (size.isEmpty()) {
        return;
    }
    // The clipped, scaled and veiled picture is drawn once per image, size and look and kept:
    // lists show the same few portraits in many rows, and an antialiased clip with smooth
    // scaling costs far more than copying the result.
    const qreal ratio = devicePixelRatioF();
    // Whatever changes the pixels has to be part of the key, or an outdated picture is found.
    // cacheKey() differs for changed image content, so setImage need not clear the cache.
    const QString key = QStringLiteral("quenda-clip-%1-%2x%3-%4-%5%6")
                            .arg(image_.isNull() ? 0 : image_.cacheKey())
                            .arg(size.width())
                            .arg(size.height())
                            .arg(ratio)
                            .arg(isRound ? 1 : 0)
                            .arg(isDark ? 1 : 0);
    QPixmap drawn;
    if (!QPixmapCache::find(key, &drawn)) {
        // A 40 x 40 view at ratio 2 gets 80 x 80 pixels, while the drawing below keeps to 40 x 40
        // units because of the ratio set on the canvas.
        QImage canvas(size * ratio, QImage::Format_ARGB32_Premultiplied);
        canvas.setDevicePixelRatio(ratio);
        canvas.fill(Qt::transparent);
        QPainter offscreen(&canvas);
        offscreen.setRenderHint(QPainter::Antialiasing);
        offscreen.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF bounds(QPointF(0, 0), QSizeF(size));
        if (isRound && !image_.isNull()) {
            QPainterPath oval;
            oval.addEllipse(bounds);
            offscreen.setClipPath(oval);
        }
        if (!image_.isNull()) {
            offscreen.drawImage(bounds, image_);
        }
        if (isDark) {
            // The veil is white at 60% and so lightens: a channel of 100 becomes 100 * 0.4 + 255 *
            // 0.6 = 193.
            offscreen.fillRect(bounds, QColor::fromRgbF(1, 1, 1, 0.6f));
        }
        // The painter must let go of the canvas before it is moved into the pixmap.
        offscreen.end();
        drawn = QPixmap::fromImage(std::move(canvas));
        QPixmapCache::insert(key, drawn);
    }
    painter.drawPixmap(QPoint(0, 0), drawn);
}

void ClipImageView::mousePressEvent(QMouseEvent* event) {
    if (canMove && event->button() == Qt::LeftButton) {
        moveWindowFrom(this);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ClickableImageView::mousePressEvent(QMouseEvent* event) {
    // Any mouse button runs the action, and the press is accepted even without one, so it does not
    // reach the parent.
    if (action) {
        action(this);
    }
    event->accept();
}

}  // namespace quenda::app
