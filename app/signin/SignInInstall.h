#pragma once

#include <memory>

#include "app/sheets/LoginAuth2Controller.h"

class QWidget;

namespace quenda::app {

class UnconnectedViewController;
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
// What that window is signed with.
LoginAuth2Controller::Session bindDeviceWindowSession();

// The main window's disconnected bar, wired to the core and the UI manager: it signs in again
// through the login manager and, refused with 402, relaunches through the UI manager.
std::unique_ptr<UnconnectedViewController> makeUnconnectedView(QWidget* parent);

}  // namespace quenda::app
