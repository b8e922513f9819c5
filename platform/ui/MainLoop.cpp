#include "platform/ui/MainLoop.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "platform/foundation/MainQueue.h"

namespace quenda::ui {

namespace {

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
    // The wake-up may come from any thread; the queued call runs in the thread of `app`, the
    // main thread. A QPointer keeps a late wake-up during teardown from reaching a dead object.
    QPointer<QCoreApplication> target(app);
    MainQueue::setWakeup([target] {
        if (QCoreApplication* receiver = target.data()) {
            postDrain(receiver);
        }
    });
    if (MainQueue::pendingCount() > 0) {
        postDrain(app);
    }
}

void uninstallMainQueuePump() {
    MainQueue::setWakeup(nullptr);
}

}  // namespace quenda::ui
