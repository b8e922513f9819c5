#pragma once

namespace quenda::ui {

// Lets the Qt event loop drain MainQueue: whenever work arrives on an empty main queue (from any
// thread), a drain is posted to the loop of the main thread. Call on the main thread once a
// QCoreApplication exists; work queued before the call is drained at the loop's next turn.
void installMainQueuePump();
// Stops posting drains; call before the QCoreApplication goes away.
void uninstallMainQueuePump();

}  // namespace quenda::ui
