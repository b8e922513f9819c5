#pragma once

#include <string>

namespace quenda {
class ZuBMMessage;
}

namespace quenda::app {

// The line a recalled message gives way to, as the page and the chat list show it: the user's
// own recall or the sender's, named, in the interface's language.
std::string recallLine(const ZuBMMessage& message);

}  // namespace quenda::app
