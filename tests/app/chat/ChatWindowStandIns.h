#pragma once

// What a test or benchmark program's main chat window shows in a slot whose family the program
// does not install (the application installs every family): the left panel's three lists
// (recent chats, contacts, groups and topics), a plain message list for the chat page, and
// empty right panel, panes and compose area that keep what they are given.

#include <QStringList>
#include <memory>

#include "app/chat/ChatWindowSlots.h"

namespace quenda::app {

// Fills every empty factory of `slots` with its stand-in.
void fillWithStandIns(ChatWindowSlots& slots);

// The stand-in chat page's rows and the stand-in chat list's rows, for tests.
QStringList standInPageRows(IChatPage& page);
QStringList standInChatListRows(ILeftPanel& panel);

}  // namespace quenda::app
