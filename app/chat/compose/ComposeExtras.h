#pragma once

#include <memory>

namespace quenda::app {

class INavigator;
struct ComposeToolbarSlots;

// Puts the emoticon picker behind the compose toolbar's face button and the message-scheme
// button into the toolbar of member groups and discussion groups; `navigator` keeps custom
// emoticons, shows their tips and the scheme's error sheet.
void installComposeExtras(ComposeToolbarSlots& toolbarSlots, std::shared_ptr<INavigator> navigator);
// The same into the shared slots, and the main chat window's hook that closes the picker.
void installComposeExtras(std::shared_ptr<INavigator> navigator);

}  // namespace quenda::app
