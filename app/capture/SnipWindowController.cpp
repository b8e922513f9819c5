#include "app/capture/SnipWindowController.h"

#include <QBuffer>
#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "app/capture/CaptureConsole.h"
#include "app/capture/DrawPathView.h"
#include "app/capture/SnipManager.h"
#include "app/capture/SnipUtil.h"
#include "app/capture/ToolContainer.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda::app {
namespace {

constexpr const char* kNotifyMouseLocationChange = "kNotifyMouseLocationChange";

std::string text(QPointF p) {
    std::ostringstream out;
    out << "(" << p.x() << ", " << p.y() << ")";
    return out.str();
}

std::string text(const QRectF& r) {
    std::ostringstream out;
    out << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
    return out.str();
}

SnipManager& manager() {
    return SnipManager::sharedInstance();
}

}  // namespace

SnipWindowController::SnipWindowController() = default;

SnipWindowController::~SnipWindowController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // The window is the manager's and is kept for the next capture; the view was this
    // capture's. A newer capture may already use the window with a view of its own.
    if (window_) {
        if (window_->mouseDelegate() == this)
            window_->setMouseDelegate(nullptr);
        if (window_->snipView() == snipView_.data())
            window_->setSnipView(nullptr);
    }
    delete snipView_.data();
}

void SnipWindowController::setWindow(SnipWindow* window) {
    window_ = window;
}

QRectF SnipWindowController::frame() const {
    return window_ ? window_->frameRect() : QRectF();
}

bool SnipWindowController::startCaptureWithScreen(QScreen* screen) {
    screen_ = screen;
    snipView_ = window_->snipView();
    root_ = DesktopWindows::rootOf(window_);
    if (!doSnapshot(screen))
        return false;
    snipView_->setBackground(darkImage_);
    window_->setGeometry(screen->geometry());
    window_->setMouseDelegate(this);
    std::weak_ptr<SnipWindowController> weak = weak_from_this();
    NotificationCenter::defaultCenter().addObserver(
        this, kNotifyMouseLocationChange, nullptr,
        [weak](const NotificationCenter::Notification& n) {
            auto self = weak.lock();
            auto it = n.userInfo.find("context");
            if (!self || it == n.userInfo.end())
                return;
            if (const auto* context = std::any_cast<const void*>(&it->second))
                self->onNotifyMouseChange(*context);
        });
    window_->show();
    window_->raise();
    window_->activateWindow();
    captureAppScreen();
    return true;
}

bool SnipWindowController::doSnapshot(QScreen* screen) {
    originImage_ = SnipUtil::screenShot(screen, root_);
    if (originImage_.isNull())
        return false;
    // Written over the window's dimmed picture of the last capture (a new one is made when the
    // size differs, or when the last capture's view still shows it).
    QImage& dark = window_->dimmedPicture();
    SnipUtil::dimPicture(originImage_, dark);
    darkImage_ = dark;
    return true;
}

void SnipWindowController::captureAppScreen(std::optional<QPointF> pointer) {
    if (!window_)
        return;
    const QRectF s = frame();
    const std::optional<QPointF> p = pointer ? pointer : DesktopWindows::pointerOn(root_);
    captureWindowRect_ = s;
    const double area = s.width() * s.height();
    for (const DesktopWindow& w : manager().arrayRect()) {
        if (root_ != 0 && w.root != 0 && w.root != root_)
            continue;
        if (w.layer < 0 || !p || !SnipUtil::isPointInRect(*p, w.bounds))
            continue;
        if (w.layer == 0) {
            captureWindowRect_ = w.bounds;
            break;
        }
        if (w.bounds.width() * w.bounds.height() < area) {
            captureWindowRect_ = w.bounds;
            break;
        }
    }
    if (p && SnipUtil::isPointInRect(*p, s)) {
        redrawView(&originImage_);
    } else {
        redrawView(nullptr);
        Dictionary info;
        info["context"] = static_cast<const void*>(this);
        NotificationCenter::defaultCenter().post(kNotifyMouseLocationChange, nullptr,
                                                 std::move(info));
    }
}

void SnipWindowController::redrawView(const QImage* image) {
    if (!window_ || !snipView_)
        return;
    captureWindowRect_ = captureWindowRect_.intersected(frame());
    // Unchanged and already shown. (A screen whose highlight was cleared shows it again even
    // where the rectangle is the one it had.)
    if (image != nullptr && !snipView_->image().isNull() &&
        SnipUtil::sameInWholePixels(lastRect_, captureWindowRect_))
        return;
    if (snipView_->image().isNull() && image == nullptr)
        return;
    const QImage shown = image != nullptr ? *image : QImage();
    std::weak_ptr<SnipWindowController> weak = weak_from_this();
    QTimer::singleShot(0, snipView_.data(), [weak, shown] {
        auto self = weak.lock();
        if (!self || !self->snipView_ || !self->window_)
            return;
        self->snipView_->setImage(shown);
        self->snipView_->setDrawingRect(
            self->captureWindowRect_.translated(-self->frame().topLeft()));
        // Only where the selection was shown and is now changes (with its border and handles).
        const QRectF after = shown.isNull() ? QRectF() : self->snipView_->drawingRect();
        const double margin = SnipView::kDragPointLen + SnipView::kBorderLineWidth + 1;
        self->snipView_->update(self->shownRect_.united(after)
                                    .adjusted(-margin, -margin, margin, margin)
                                    .toAlignedRect());
        self->shownRect_ = after;
        self->lastRect_ = self->captureWindowRect_;
    });
}

void SnipWindowController::onNotifyMouseChange(const void* context) {
    if (context == this || !window_)
        return;
    if (manager().captureState() != kCaptureHovering || !window_->isVisible())
        return;
    const auto p = DesktopWindows::pointerOn(root_);
    if (!p || !SnipUtil::isPointInRect(*p, frame())) {
        // The pointer is elsewhere: this screen shows no highlight.
        captureWindowRect_ = frame();
        redrawView(nullptr);
        return;
    }
    std::weak_ptr<SnipWindowController> weak = weak_from_this();
    QTimer::singleShot(0, window_.data(), [weak] {
        auto self = weak.lock();
        if (!self || !self->window_)
            return;
        self->window_->raise();
        self->window_->activateWindow();
        self->captureAppScreen();
    });
}

QPointF SnipWindowController::dragPointCenter(int index) const {
    return SnipUtil::handlePoint(index, captureWindowRect_);
}

int SnipWindowController::dragDirectionFromPoint(QPointF p) const {
    const QRectF r = captureWindowRect_;
    if ((r.width() <= 16 || r.height() <= 16) && SnipUtil::isPointInRect(p, r))
        return kMove;
    if (SnipUtil::isPointInRect(p, r.adjusted(8, 8, -8, -8)))
        return kMove;
    if (!SnipUtil::isPointInRect(p, r.adjusted(-8, -8, 8, 8)))
        return kNothing;
    int best = kNothing;
    double bestDistance = 64;
    for (int i = 0; i < 8; ++i) {
        const double d = SnipUtil::pointDistance(p, dragPointCenter(i));
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

void SnipWindowController::setupToolClick() {
    if (!snipView_ || snipView_->toolContainer() == nullptr)
        return;
    std::weak_ptr<SnipWindowController> weak = weak_from_this();
    snipView_->toolContainer()->toolClick = [weak](int tag) {
        auto self = weak.lock();
        if (!self)
            return;
        switch (tag) {
            case 0:
                manager().endCapture(nullptr);
                break;
            case 1:
                self->onOK();
                break;
            case 2:
            case 3:
            case 4:
                manager().setDrawType(tag - 2);
                manager().setCaptureState(kCaptureAnnotating);
                if (self->snipView_) {
                    self->snipView_->setupDrawPath();
                    self->snipView_->update();
                    if (self->snipView_->pathView() != nullptr)
                        self->snipView_->pathView()->update();
                }
                break;
            default:
                break;
        }
    };
}

void SnipWindowController::mouseDown(QPointF pointer, int clickCount) {
    auto keep = shared_from_this();  // the capture may end inside
    if (clickCount == 2) {
        console("double click");
        if (manager().captureState() != kCaptureHovering) {
            onOK();
            return;
        }
    }
    const int64_t state = manager().captureState();
    if (state == kCaptureHovering) {
        console("mouse down :" + text(pointer));
        manager().setCaptureState(kCapturePressed);
        startPoint_ = pointer;
        if (snipView_)
            snipView_->setupTool();
        setupToolClick();
    } else if (state == kCaptureSelected) {
        console("mouse drag down :" + text(pointer));
        startPoint_ = pointer;
        captureWindowRect_ = SnipUtil::uniformRect(captureWindowRect_);
        dragWindowRect_ = captureWindowRect_;
        dragDirection_ = dragDirectionFromPoint(pointer);
    }
    if (manager().captureState() == kCaptureAnnotating) {
        if (SnipUtil::isPointInRect(pointer, captureWindowRect_)) {
            rectBeginPoint_ = pointer;
            rectDrawing_ = true;
        }
    } else if (snipView_) {
        snipView_->hideToolkit();
    }
}

void SnipWindowController::mouseDragged(QPointF pointer) {
    const int64_t state = manager().captureState();
    if (state == kCapturePressed || state == kCaptureSelecting) {
        manager().setCaptureState(kCaptureSelecting);
        endPoint_ = pointer;
        captureWindowRect_ = QRectF(startPoint_, QSizeF(1, 1))
                                 .united(QRectF(endPoint_, QSizeF(1, 1)))
                                 .intersected(frame());
        console("mouse drag :" + text(captureWindowRect_));
        redrawView(&originImage_);
    } else if (state == kCaptureAnnotating) {
        if (rectDrawing_ && snipView_ && snipView_->pathView() != nullptr) {
            rectEndPoint_ = pointer;
            snipView_->pathView()->setCurrentInfo(
                DrawPathInfo(rectBeginPoint_, rectEndPoint_, manager().drawType()));
            snipView_->pathView()->update();
        }
    } else if (state == kCaptureSelected && dragDirection_ != kNothing) {
        console("adjust drag dir:" + std::to_string(dragDirection_));
        endPoint_ = pointer;
        const double dx = endPoint_.x() - startPoint_.x();
        const double dy = endPoint_.y() - startPoint_.y();
        double x = dragWindowRect_.x(), y = dragWindowRect_.y();
        double w = dragWindowRect_.width(), h = dragWindowRect_.height();
        switch (dragDirection_) {
            case 0: x += dx; w -= dx; y += dy; h -= dy; break;
            case 1: y += dy; h -= dy; break;
            case 2: w += dx; y += dy; h -= dy; break;
            case 3: x += dx; w -= dx; break;
            case 4: w += dx; break;
            case 5: x += dx; w -= dx; h += dy; break;
            case 6: h += dy; break;
            case 7: w += dx; h += dy; break;
            case kMove: {
                x += dx;
                y += dy;
                const QRectF f = frame();
                const QRectF moved(x, y, w, h);
                if (!f.contains(moved)) {
                    x = std::max(x, f.x());
                    y = std::max(y, f.y());
                    x = std::min(x, f.x() + f.width() - w);
                    y = std::min(y, f.y() + f.height() - h);
                    endPoint_ = startPoint_ +
                                QPointF(x - dragWindowRect_.x(), y - dragWindowRect_.y());
                }
                break;
            }
            default: break;
        }
        dragWindowRect_ = QRectF(x, y, w, h);
        if (int(w) == 0)
            w = 1;
        if (int(h) == 0)
            h = 1;
        captureWindowRect_ = SnipUtil::uniformRect(QRectF(x, y, w, h));
        startPoint_ = endPoint_;
        console("adjust drag :" + text(dragWindowRect_));
        if (snipView_) {
            // The label reads the selection as drawn: hand it over first.
            snipView_->setDrawingRect(captureWindowRect_.intersected(frame()).translated(
                -frame().topLeft()));
            snipView_->showTip(pointer);
        }
        redrawView(&originImage_);
    }
}

void SnipWindowController::mouseUp(QPointF pointer) {
    auto keep = shared_from_this();
    const int64_t state = manager().captureState();
    if (state == kCapturePressed || state == kCaptureSelecting) {
        manager().setCaptureState(kCaptureSelected);
        if (snipView_)
            snipView_->update();
    }
    if (manager().captureState() != kCaptureAnnotating) {
        if (snipView_) {
            snipView_->setDrawingRect(captureWindowRect_.intersected(frame()).translated(
                -frame().topLeft()));
            snipView_->showToolkit();
            snipView_->hideTip();
            snipView_->update();
            shownRect_ = snipView_->image().isNull() ? QRectF() : snipView_->drawingRect();
        }
    } else if (rectDrawing_) {
        rectDrawing_ = false;
        rectEndPoint_ = pointer;
        if (snipView_ && snipView_->pathView() != nullptr) {
            snipView_->pathView()->rectArray().emplace_back(rectBeginPoint_, rectEndPoint_,
                                                           manager().drawType());
            snipView_->pathView()->update();
        }
    }
}

void SnipWindowController::mouseMoved(QPointF pointer) {
    if (manager().captureState() == kCaptureHovering)
        captureAppScreen(pointer);
}

void SnipWindowController::mouseExited() {
    if (manager().captureState() == kCaptureHovering)
        captureAppScreen();
}

// The X server does not always tell a window that the pointer went to another X screen: the
// window the pointer came into tells the others, which then let go of their highlight.
void SnipWindowController::mouseEntered() {
    if (manager().captureState() != kCaptureHovering)
        return;
    captureAppScreen();
    Dictionary info;
    info["context"] = static_cast<const void*>(this);
    NotificationCenter::defaultCenter().post(kNotifyMouseLocationChange, nullptr, std::move(info));
}

void SnipWindowController::onOK() {
    auto keep = shared_from_this();
    const QRectF f = frame();
    const QRectF r = captureWindowRect_.intersected(f);
    const QRectF v = r.translated(-f.topLeft());
    QImage picture = originImage_.copy();
    const double ratio = picture.devicePixelRatio();
    if (snipView_ && snipView_->pathView() != nullptr) {
        QPainter painter(&picture);
        snipView_->pathView()->drawFinishCommentInRect(painter, v, f.topLeft());
    }
    const QRect pixels(int(v.x() * ratio), int(v.y() * ratio), int(v.width() * ratio),
                       int(v.height() * ratio));
    QImage result = pixels.isEmpty() ? QImage() : picture.copy(pixels);
    if (result.isNull()) {
        manager().endCapture(nullptr);
        return;
    }
    result.setDevicePixelRatio(1.0);
    result = result.convertToFormat(QImage::Format_RGB32);
    if (auto* clipboard = QGuiApplication::clipboard()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        result.save(&buffer, "PNG");
        auto* data = new QMimeData;
        data->setImageData(result);
        data->setData(QStringLiteral("image/png"), png);
        clipboard->setMimeData(data);
    }
    manager().endCapture(&result);
}

void SnipWindowController::orderOut() {
    if (window_) {
        window_->hide();
        if (window_->mouseDelegate() == this)
            window_->setMouseDelegate(nullptr);
    }
    if (snipView_)
        snipView_->hide();
}

}  // namespace quenda::app
