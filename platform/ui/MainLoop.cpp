#include "platform/ui/MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <mutex>

#include "platform/foundation/MainQueue.h"

namespace quenda::ui {

namespace {

// The application whose loop drains the queue. Wake-ups come from any thread; the lock keeps
// the application from going away between reading it and posting to it.
std::mutex pumpMutex;
QCoreApplication* pumpTarget = nullptr;

void postDrain(QObject* target) {
    QMetaObject::invokeMethod(
        target, [] { MainQueue::drain(); }, Qt::QueuedConnection);
}

}  // namespace

void installMainQueuePump() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    MainQueue::bindToCurrentThread();
    {
        std::lock_guard lock(pumpMutex);
        pumpTarget = app;
    }
    // The queued call runs in the thread of `app`: the main thread.
    MainQueue::setWakeup([] {
        std::lock_guard lock(pumpMutex);
        if (pumpTarget != nullptr) {
            postDrain(pumpTarget);
        }
    });
    if (MainQueue::pendingCount() > 0) {
        postDrain(app);
    }
}

void uninstallMainQueuePump() {
    MainQueue::setWakeup(nullptr);
    std::lock_guard lock(pumpMutex);
    pumpTarget = nullptr;
}

}  // namespace quenda::ui
