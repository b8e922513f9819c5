#pragma once

namespace quenda::app {

struct ComposeToolbarSlots;

// Puts the emoticon picker behind the compose toolbar's face button and the message-scheme
// button into the toolbar of member groups and discussion groups.
void installComposeExtras(ComposeToolbarSlots& toolbarSlots);
// The same into the shared slots, and the main chat window's hook that closes the picker.
void installComposeExtras();

}  // namespace quenda::app
