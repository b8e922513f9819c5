#pragma once

#include <string>
#include <vector>

#include "app/shell/AppDelegate.h"
#include "platform/foundation/SlotWalk.h"

namespace quenda::app {

// The application delegate's and UI manager's seams filled from the real core: the login
// manager (signed in, kicked off, log out, relogin, kick-off report) and the signed-in user
// (id, account name, company authorisation). Every call asks the core's facade afresh, so the
// hooks answer "nobody signed in" before the core is loaded and after it was reset.
AppDelegate::Hooks coreHooks();

// The walk of the hooks: every member of the delegate's and the UI manager's hooks, the ones
// still empty by name ("hooks.ui.startChat"), and those that may stay empty with the reason (the
// delegate fills `ui.terminate`, `ui.clearAllFileRequest`, `ui.checkUpdate` and
// `ui.currentAccount` itself, and asks the quit question with its own alert when
// `askQuitDuringTransfer` is left empty). An empty hook is a feature silently missing: the
// application logs each one at start-up.
slotwalk::SlotReport hookSlots(const AppDelegate::Hooks& hooks);
std::vector<std::string> emptyHooks(const AppDelegate::Hooks& hooks);

}  // namespace quenda::app
