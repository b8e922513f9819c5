#pragma once

#include "app/shell/AppDelegate.h"

namespace quenda::app {

// Puts the windows of the other families into the application's window slots (the add window,
// the history window, another group's information window) and hands the links of the
// application's scheme to the chat side, which opens what they name. Called once at start-up,
// after the families' own install functions.
void installWindowActions(AppDelegate::Hooks& hooks);

}  // namespace quenda::app
