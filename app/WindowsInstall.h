#pragma once

#include "app/shell/AppDelegate.h"

namespace quenda::app {

// Puts every window family into the application, in the one order the application starts
// with: the sign-in windows, the left panel, the profile and search windows, the chat page and
// the panes of the main chat window, the main chat window, the notify box, the groups' windows
// and the window actions. The families' hooks go into `hooks`, which the application delegate is
// then made with. Once per process, on the main thread, before the delegate starts.
void installWindows(AppDelegate::Hooks& hooks);

}  // namespace quenda::app
