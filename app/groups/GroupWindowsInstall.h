#pragma once

namespace quenda::app {

// Fills the UI manager's factories of the groups' windows.
void installGroupWindows();

}  // namespace quenda::app
