#include "app/capture/SnipManager.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <cstdio>

#include "app/capture/CaptureConsole.h"
#include "app/capture/CaptureHotKeyHandler.h"
#include "app/capture/SnipWindow.h"
#include "app/capture/SnipWindowController.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda::app {
namespace {

// The capture writes its diagnostic lines to the console, not to the application's log.
}  // namespace

SnipManager& SnipManager::sharedInstance() {
    static SnipManager* manager = new SnipManager();  // lives as long as the process
    return *manager;
}

SnipManager::SnipManager() {
    watchScreens();
}

SnipManager::~SnipManager() {
    console("manager dealloc");
}

void SnipManager::watchScreens() {
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (app == nullptr)
        return;
    screenWatch_ = std::make_unique<QObject>();
    QObject* watch = screenWatch_.get();
    auto geometryOf = [this, watch](QScreen* screen) {
        QObject::connect(screen, &QScreen::geometryChanged, watch,
                         [this] { screenChanged("screen geometry changed"); });
    };
    for (QScreen* screen : QGuiApplication::screens())
        geometryOf(screen);
    QObject::connect(app, &QGuiApplication::screenAdded, watch, [this, geometryOf](QScreen* s) {
        geometryOf(s);
        screenChanged("screen added");
    });
    QObject::connect(app, &QGuiApplication::screenRemoved, watch,
                     [this] { screenChanged("screen removed"); });
    QObject::connect(app, &QCoreApplication::aboutToQuit, watch, [this] { dropReadyWindows(); });
}

SnipWindow* SnipManager::windowForScreen(QScreen* screen) {
    for (const auto& [kept, window] : readyWindows_)
        if (kept == screen)
            return window;
    auto* window = new SnipWindow(screen);
    readyWindows_.emplace_back(screen, window);
    return window;
}

void SnipManager::dropReadyWindows() {
    for (const auto& [screen, window] : readyWindows_)
        delete window;
    readyWindows_.clear();
}

void SnipManager::startCapture() {
    if (isWorking_)
        return;
    CaptureHotKeyHandler::registerHotKey(2);
    isWorking_ = true;
    // Taken once, before any capture window exists.
    arrayRect_ = DesktopWindows::onScreenFrontToBack();
    const auto screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        auto controller = std::make_shared<SnipWindowController>();
        SnipWindow* window = windowForScreen(screen);
        // The view is the capture's own; the window is kept between captures.
        auto* view = new SnipView(window);
        view->setGeometry(QRect(QPoint(0, 0), screen->geometry().size()));
        window->setSnipView(view);
        controller->setWindow(window);
        windowControllerArray_.push_back(controller);
        captureState_ = kCaptureHovering;
        if (!controller->startCaptureWithScreen(screen)) {
            // No picture of this screen: nothing sound can be offered, the capture ends.
            console("no picture of screen " + screen->name().toStdString());
            endCapture(nullptr);
            return;
        }
        if (!isWorking_)
            return;
    }
}

void SnipManager::endCapture(const QImage* image) {
    CaptureHotKeyHandler::unregisterHotKey(2);
    if (!isWorking_)
        return;
    isWorking_ = false;
    for (const auto& controller : windowControllerArray_)
        controller->orderOut();
    clearController();
    console(std::string("post endcapture:").append(kNotifyCaptureEnd));
    Dictionary info;
    if (image != nullptr && !image->isNull())
        info["image"] = *image;
    NotificationCenter::defaultCenter().post(kNotifyCaptureEnd, nullptr, std::move(info));
}

void SnipManager::screenChanged(const std::string& why) {
    console("--space changed--" + why);
    if (isWorking_)
        endCapture(nullptr);
    // The kept windows were made for the screens as they were.
    dropReadyWindows();
}

void SnipManager::clearController() {
    // A controller may be the caller (its toolbar or its window handles the current event): the
    // windows and controllers go once that event has been handled.
    auto leaving = std::make_shared<std::vector<std::shared_ptr<SnipWindowController>>>(
        std::move(windowControllerArray_));
    windowControllerArray_.clear();
    QTimer::singleShot(0, [leaving] { leaving->clear(); });
}

}  // namespace quenda::app
