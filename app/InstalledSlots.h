#pragma once

#include "app/shell/AppDelegate.h"
#include "platform/foundation/SlotWalk.h"

namespace quenda::app {

// The one check that the program, put together, leaves no slot empty: a walk of every struct of
// slots the install functions and the core's makers fill, once the windows are in and a user has
// signed in. It walks the delegate's hooks, the main chat window's parts and window slots, the
// parts of its left panel and what the panel's factories make (its menus' actions, its search
// container's parts), the list rows' session, the profile and group windows' operations, the
// authorisation window's session and the core's session links (the managers' links, the
// protocol client's options, the contact model's sessions). Main thread.
slotwalk::SlotReport installedSlots(const AppDelegate& delegate);

}  // namespace quenda::app
