#pragma once

#include <functional>

namespace quenda::app {

// SIGTERM and SIGINT (a session ending, Ctrl+C in a terminal) run `quit` on the main thread,
// so the shutdown sequence runs instead of the process just vanishing. Call once, on the main
// thread, after the application object exists.
void quitOnTerminationSignals(std::function<void()> quit);

}  // namespace quenda::app
