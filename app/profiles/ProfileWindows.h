#pragma once

namespace quenda::app {

// Puts the profiles into the application: the main window's own portrait and status button,
// its contact and service-account cards, and the profile windows the application's windows open (the own profile
// card, the contact card window, the delete-or-block sheet, the service-account window and
// search). Call once at start, before the main window is made.
void installProfileWindows();

}  // namespace quenda::app
