#pragma once

#include <string>
#include <vector>

#include "app/shell/AppDelegate.h"

namespace quenda::app {

// The application delegate's and UI manager's seams filled from the real core: the login
// manager (signed in, kicked off, log out, relogin, kick-off report) and the signed-in user
// (id, account name, company authorisation). Every call asks the core's facade afresh, so the
// hooks answer "nobody signed in" before the core is loaded and after it was reset.
AppDelegate::Hooks coreHooks();

// The names of the hooks still empty ("ui.startChat"); the delegate fills `ui.terminate`,
// `ui.clearAllFileRequest` and `ui.checkUpdate` itself, and asks the quit question with its own
// alert when `askQuitDuringTransfer` is left empty, so they are not counted. An empty hook is a
// feature silently missing: the application logs each one at start-up.
std::vector<std::string> emptyHooks(const AppDelegate::Hooks& hooks);

}  // namespace quenda::app
