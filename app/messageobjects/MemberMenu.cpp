#include "app/messageobjects/MemberMenu.h"

#include "app/lists/MemberListMenuController.h"

namespace quenda::app {

MemberMenu::MemberMenu()
    : items_{{6, "global_Reply"},
             {0, "topicMemberMenuController_SendMsg"},
             {7, "@TA"},
             {8, "topicMemberMenuController_Recall"},
             {1, "topicMemberMenuController_ViewData"},
             {2, "topicMemberMenuController_RemoveDiscussGroup"},
             {3, "topicMemberMenuController_AddContacts"},
             {4, "topicMemberMenuController_SetAdmin"},
             {5, "topicMemberMenuController_RemoveFromGroup"}} {}

void MemberMenu::useCharacterDefaults(const CharacterMenuActions& actions) {
    defaults_ = [](Item& item, const Character& character) {
        const auto state = MemberListMenuController::defaultState(item.tag, character.get());
        item.hidden = !state.visible;
        item.enabled = state.enabled;
    };
    defaultOperation_ = [actions](const Item& item, const Character& character) {
        if (!character)
            return false;
        MemberListMenuController::defaultOperation(actions, item.tag, character);
        return true;
    };
}

const std::vector<MemberMenu::Item>& MemberMenu::open() {
    clicked_ = source_ ? source_() : nullptr;
    for (Item& item : items_) {
        item.hidden = true;
        item.enabled = true;
        if (defaults_ && clicked_)
            defaults_(item, clicked_);
        if (process_ && clicked_)
            process_(item, clicked_);
    }
    return items_;
}

std::vector<MemberMenu::Item> MemberMenu::shownItems() const {
    std::vector<Item> shown;
    for (const Item& item : items_) {
        if (!item.hidden)
            shown.push_back(item);
    }
    return shown;
}

bool MemberMenu::click(int tag) {
    for (const Item& item : items_) {
        if (item.tag != tag || item.hidden)
            continue;
        if (operation_ && operation_(item, clicked_))
            return true;
        return defaultOperation_ ? defaultOperation_(item, clicked_) : false;
    }
    return false;
}

}  // namespace quenda::app
