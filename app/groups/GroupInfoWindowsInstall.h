#pragma once

namespace quenda::app {

// The window registry's kinds of the group information window, the add-members window and the
// create-group wizard (one of each).
inline constexpr const char* kGroupInfoWindowKind = "groupInfo";
inline constexpr const char* kAddGroupMembersWindowKind = "addGroupMembers";
inline constexpr const char* kCreateGroupWindowKind = "createGroup";

// Registers the three kinds and fills the UI manager's slots that open them.
void installGroupInfoWindows();

}  // namespace quenda::app
