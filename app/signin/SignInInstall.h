#pragma once

namespace quenda::app {

struct UIManagerHooks;

// Puts the sign-in windows into the application shell: the sign-in window (signing in through
// the core's login manager) in the UI manager's slot, its texts in the string table, the error
// text table behind the handler of failed user operations, and the account authorisation window
// behind the UI manager's device-binding prompt. Call once, before the shell loads its UI
// manager.
void installSignInWindows(UIManagerHooks& hooks);

// Runs the account authorisation window as the application's modal window: signed with the
// login manager's web passport and the public-account service's signature, closed once the
// public-account manager reports the binding done. Returns when the window ends.
void runBindDeviceWindow();

}  // namespace quenda::app
