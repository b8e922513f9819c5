#include "platform/ui/MainLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/MainQueueHost.h"

namespace quenda::ui {

namespace {

// The longest the loop runs queued work at one turn: then input, timers and painting have theirs
// before the rest (half a frame at 60 Hz).
constexpr std::chrono::milliseconds kSlice{8};
// How long a drain that ran a stream of work waits for the stream's next item before it gives
// the loop back: work posted meanwhile needs no wake-up (a system call for the poster and a
// turn of the loop, per item when a thread posts a burst one by one).
constexpr std::chrono::microseconds kLinger{50};

// The application whose loop drains the queue. Wake-ups come from any thread; the lock keeps
// the application from going away between reading it and posting to it.
std::mutex pumpMutex;
QCoreApplication* pumpTarget = nullptr;
// The loop's turns, heard for work posted during a drain whose piece of work runs a nested loop.
QMetaObject::Connection pumpTurns[2];
// The application's quit, heard before the application's own handlers of it (installed later).
QMetaObject::Connection pumpQuit;
std::atomic<bool> quitting{false};

void postDrain(QObject* target);

// One slice of queued work; what is left is drained at a later turn of the loop, after the
// events that arrived meanwhile (Qt takes events posted during a turn at the next one).
void drainSlice() {
    MainQueueHost::drainStream(kSlice, kLinger);
    if (MainQueue::pendingCount() == 0)
        return;
    std::lock_guard lock(pumpMutex);
    if (pumpTarget != nullptr)
        postDrain(pumpTarget);
}

void postDrain(QObject* target) {
    QMetaObject::invokeMethod(target, [] { drainSlice(); }, Qt::QueuedConnection);
}

}  // namespace

void installMainQueuePump() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return;
    }
    MainQueue::bindToCurrentThread();
    quitting = false;
    pumpQuit = QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { quitting = true; });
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
    // Work posted while a drain runs sends no wake-up; when the drain's current piece of work
    // turns a loop of its own (a modal dialog), that loop drains it.
    if (auto* dispatcher = QAbstractEventDispatcher::instance(app->thread())) {
        const auto owed = [app] {
            if (MainQueueHost::takeOwedWakeup())
                postDrain(app);
        };
        pumpTurns[0] =
            QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, app, owed);
        pumpTurns[1] = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, app, owed);
    }
    if (MainQueue::pendingCount() > 0) {
        postDrain(app);
    }
}

void uninstallMainQueuePump() {
    quitting = true;
    MainQueue::setWakeup(nullptr);
    for (auto& turns : pumpTurns)
        QObject::disconnect(turns);
    QObject::disconnect(pumpQuit);
    {
        std::lock_guard lock(pumpMutex);
        pumpTarget = nullptr;
    }
    // Work left between slices when the loop ended still runs, in order.
    if (MainQueue::isMainThread())
        MainQueue::drain();
}

bool applicationQuitting() {
    return quitting;
}

}  // namespace quenda::ui
