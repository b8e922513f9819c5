#pragma once

#include "app/groups/V2SelectContactViewController.h"

namespace quenda::app {

struct CoreAccess;

// The window registry's kinds of the group information window, the add-members window and the
// create-group wizard (one of each).
inline constexpr const char* kGroupInfoWindowKind = "groupInfo";
inline constexpr const char* kAddGroupMembersWindowKind = "addGroupMembers";
inline constexpr const char* kCreateGroupWindowKind = "createGroup";

// What the contact picker reads of the session's core: its friends and staff, and their search.
ContactPickerSources contactPickerSources(const CoreAccess& core);

// Registers the three kinds and fills the UI manager's slots that open them.
void installGroupInfoWindows();

}  // namespace quenda::app
