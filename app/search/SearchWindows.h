#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/search/AddController.h"
#include "app/search/AddGroupController.h"
#include "app/search/NotMyGroupInfoViewController.h"

namespace quenda {
class ZuBMGroup;
}

namespace quenda::app {

class WindowRegistry;

namespace WindowKinds {
inline constexpr const char* kAddWindow = "addWindow";
inline constexpr const char* kNotMyGroupInfo = "notMyGroupInfo";
}  // namespace WindowKinds

// What the add window opens with: nothing, a person (account name) or a group (number).
struct AddWindowPreset {
    std::string userName;
    std::optional<int64_t> groupId;
    bool fastskip = false;
};

// Windows of other families the add window and the foreign group window hand over to; their
// install functions set them. Unset: the hand-over is logged and opens nothing.
struct SearchWindowSlots {
    // The add-contact sheet for a person (its result code is the add outcome); unset: the
    // profiles' add-contact sheet over the session's profile service.
    std::function<QDialog*(std::shared_ptr<ZuBMPerson>, QWidget* parent)> makeAddPersonSheet;
    // The group information window on a tab.
    std::function<void(std::shared_ptr<ZuBMGroup>, int tab)> showGroupInfoWindow;
    static SearchWindowSlots& shared();
};

// The services of the signed-in session's core for the add window, the join window and the
// foreign group window.
AddWindowServices coreAddWindowServices(WindowRegistry* registry);
AddGroupController::Services coreJoinGroupServices();
NotMyGroupInfoViewController::Services coreForeignGroupServices(WindowRegistry* registry);

// Opens the add window (replacing the one shown) with the preset: it searches at once.
AddController* showAddWindow(WindowRegistry& registry, const AddWindowPreset& preset,
                             AddWindowServices services);
AddController* showAddWindow(WindowRegistry& registry, const AddWindowPreset& preset);
// Opens the information window of a group the user is not in (replacing the one shown).
NotMyGroupInfoViewWindowController* showNotMyGroupInfoWindow(
    WindowRegistry& registry, std::shared_ptr<ZuBMGroup> group,
    NotMyGroupInfoViewController::Services services);
NotMyGroupInfoViewWindowController* showNotMyGroupInfoWindow(WindowRegistry& registry,
                                                             std::shared_ptr<ZuBMGroup> group);

// Registers the two window kinds (closed at the sign-out).
void installSearchWindows();

}  // namespace quenda::app
