#pragma once

namespace quenda::ui {

// Lets the Qt event loop drain MainQueue: whenever work arrives on an empty main queue (from any
// thread), a drain is posted to the loop of the main thread. Call on the main thread once a
// QCoreApplication exists; work queued before the call is drained at the loop's next turn.
// The loop runs queued work in slices of a few milliseconds, so that a flood of work never
// keeps input, timers and painting waiting for long; the order of the work is kept.
void installMainQueuePump();
// Stops posting drains and runs (on the main thread) the work still queued, so that nothing
// posted before the loop ended is lost; call before the QCoreApplication goes away.
void uninstallMainQueuePump();

// True once the application quits: from its aboutToQuit (its main loop has ended), or from the
// pump's removal where no loop ran to its end, until the pump is installed again. Work that runs
// then (a failure report of an operation the quit cut short) opens no window that waits for an
// answer: nobody is left to give one, and its loop would keep the process from ending.
bool applicationQuitting();

}  // namespace quenda::ui
