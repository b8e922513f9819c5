#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/shell/AppDelegate.h"
#include "runtime/base/ChatTypes.h"

namespace quenda::app {

class ChatManager;
class INotifyBoxService;

// Puts the system messages and the notify box into the application: the tip handlers, the
// message centre on the core's system messages, the desktop notifications of unread messages
// (freedesktop service), the box in the main window's right panel and the chat list's box rows.
void installNotifyBox(AppDelegate::Hooks& hooks);

// Whether the desktop notification of that id (the notification service's) is one of ours
// shown now (delivered and not yet clicked, closed or removed).
bool desktopNotificationShown(uint32_t id);

// The newest stored message of a box as its chat-list row shows it; nothing for an empty box.
std::optional<std::string> boxLastLine(INotifyBoxService& service, ZUBMChatType box);

}  // namespace quenda::app
