#pragma once

namespace quenda::app {

// Puts the sign-in windows into the application shell: the sign-in window (signing in through
// the core's server manager) in the UI manager's slot, its texts in the string table, and the
// error text table behind the handler of failed user operations. Call once, before the shell
// loads its UI manager.
void installSignInWindows();

}  // namespace quenda::app
