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

}  // namespace quenda::ui
