/*
 * Recomputes the state of each menu item at every opening and routes a click to a handler. open()
 * keeps the character it got from the source, and click() acts on that kept character, so open()
 * has to run first. The character defaults are applied before the process block, which therefore
 * has the last word on each item.
 */
#include "app/messageobjects/MemberMenu.h"

#include "app/lists/MemberListMenuController.h"
#include "app/lists/ProfileMenuActions.h"
#include "app/messageobjects/ChatPageContext.h"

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

void MemberMenu::useCharacterDefaults(std::weak_ptr<ChatPageContext> page) {
    characterDefaults_ = true;
    page_ = std::move(page);
}

const std::vector<MemberMenu::Item>& MemberMenu::open() {
    clicked_ = source_ ? source_() : nullptr;
    for (Item& item : items_) {
        item.hidden = true;
        item.enabled = true;
        // With no character neither the defaults nor the process block runs, so the whole menu
        // stays hidden.
        if (characterDefaults_ && clicked_) {
            const auto state = MemberListMenuController::defaultState(item.tag, clicked_.get());
            item.hidden = !state.visible;
            item.enabled = state.enabled;
        }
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
        // A hidden item cannot be chosen by its tag; the search goes on and ends in false.
        if (item.tag != tag || item.hidden)
            continue;
        if (operation_ && operation_(item, clicked_))
            return true;
        if (!characterDefaults_ || !clicked_)
            return false;
        // The action holds the page weakly, so a page closed in the meantime makes sending a
        // message do nothing.
        std::weak_ptr<ChatPageContext> page = page_;
        const auto actions = profileMenuActions([page](std::shared_ptr<ZuBMBaseCharacter> who) {
            auto context = page.lock();
            if (context && context->services)
                context->services->startChat(who);
        });
        MemberListMenuController::defaultOperation(actions, item.tag, clicked_);
        return true;
    }
    return false;
}

}  // namespace quenda::app
