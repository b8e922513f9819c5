#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "app/groups/V2SelectContactViewController.h"
#include "app/leftpanel/LeftPanelServices.h"

class QDialog;
class QWidget;

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMGroup;
}  // namespace quenda

namespace quenda::app {

// What the group information window, the create-group wizard and the add-members window call
// outside themselves: the typed services of the groups, the contact picker's sources and the UI
// manager's chat, sheets and windows. Any function may be empty (the action then does nothing).
struct GroupWindowParts {
    LeftPanelServices services;
    ContactPickerSources sources;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    // Opens the picture-code sheet on `host`; `done` gets a confirmed code. Answers the sheet
    // (its `finished` tells a cancel).
    std::function<QDialog*(const QString& title, const QString& key, QWidget* host, bool invalid,
                           std::function<void(const QString&)> done)>
        showVerifyCodeWindow;
    // An OK-only error sheet on `window`.
    std::function<void(const QString& text, QWidget* window)> showErrorTipSheetModalForWindow;
    // Opens the add-members window of a group.
    std::function<void(std::shared_ptr<ZuBMGroup>)> showAddGroupMember;

    int64_t userUid() const;
};

}  // namespace quenda::app
