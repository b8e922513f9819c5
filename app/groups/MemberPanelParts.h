#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/leftpanel/LeftPanelServices.h"
#include "app/lists/MemberListMenuController.h"

namespace quenda {
class ZuBMGroup;
}

namespace quenda::app {

// What a member panel is made with: the typed services it reads and calls, the member menu's
// actions (send message, profile, add contact), and the UI manager's operations it calls.
struct MemberPanelParts {
    LeftPanelServices services;
    CharacterMenuActions menuActions;
    // Opens the add-members window of a group (null: the button logs the request).
    std::function<void(std::shared_ptr<ZuBMGroup>)> showAddGroupMember;
    // The error sheet on the main chat window.
    std::function<void(const QString& text)> showErrorTipSheetModalForChatWindow;
};

}  // namespace quenda::app
