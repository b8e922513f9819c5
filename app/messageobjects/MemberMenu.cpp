#include "app/messageobjects/MemberMenu.h"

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

const std::vector<MemberMenu::Item>& MemberMenu::open() {
    clicked_ = source_ ? source_() : nullptr;
    for (Item& item : items_) {
        item.hidden = true;
        item.enabled = true;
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
        if (item.tag == tag && !item.hidden)
            return operation_ ? operation_(item, clicked_) : false;
    }
    return false;
}

}  // namespace quenda::app
