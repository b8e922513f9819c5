#pragma once

#include "app/shell/AppDelegate.h"

namespace quenda::app {

// The file family in the application: the Files pane of the chat's right panel, and the
// delegate's seams to the cloud-file transfers (whether one runs when a quit is asked for, and
// cancelling them all at a confirmed quit and before a relaunch). The cloud-file manager is made
// when the facade loads, after this: each seam asks the facade for it when called.
void installCloudFiles(AppDelegate::Hooks& hooks);

}  // namespace quenda::app
