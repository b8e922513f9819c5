#pragma once

#include <functional>
#include <memory>

namespace quenda {
class IZuBMEmoticons;
}

namespace quenda::app {

class INavigator;
struct ComposeToolbarSlots;

// Puts the emoticon picker behind the compose toolbar's face button and the message-scheme
// button into the toolbar of member groups and discussion groups; `navigator` keeps custom
// emoticons, shows their tips and the scheme's error sheet.
void installComposeExtras(ComposeToolbarSlots& toolbarSlots, std::shared_ptr<INavigator> navigator);
// The same into the shared slots, the main chat window's hook that closes the picker, and where
// the custom emoticons come from (the signed-in user's sets, looked up at each use).
void installComposeExtras(std::shared_ptr<INavigator> navigator,
                          std::function<std::shared_ptr<IZuBMEmoticons>()> emoticons);

}  // namespace quenda::app
