/*
 * Builds the menu on a character, decides how its items show and carries out the chosen one. The
 * tag ties these steps together: buildMenu() gives it to an item, defaultState() turns it into
 * visible and enabled, and defaultOperation() turns it into one of the owner's actions. The entry
 * points that take a table item run the base class first and then resolve the character through
 * characterOf().
 */
#include "app/lists/MemberListMenuController.h"

#include <QAction>

#include "app/lists/ListItems.h"
#include "app/lists/ListSession.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

MemberListMenuController::MemberListMenuController(CharacterMenuActions actions)
    : actions_(std::move(actions)) {
    // The call stands here because a base constructor could not reach this class's buildMenu()
    // through a virtual call.
    init();
}

std::unique_ptr<QMenu> MemberListMenuController::buildMenu() {
    auto menu = std::make_unique<QMenu>();
    const auto add = [&menu](const QString& key, int64_t tag) {
        addContextMenu(menu.get(), ui::localized(key), tag);
    };
    add(QStringLiteral("global_Reply"), Reply);
    add(QStringLiteral("topicMemberMenuController_SendMsg"), SendMsg);
    addContextMenu(menu.get(), QStringLiteral("@TA"), AtTa);
    add(QStringLiteral("topicMemberMenuController_Recall"), Recall);
    add(QStringLiteral("topicMemberMenuController_ViewData"), ViewData);
    add(QStringLiteral("topicMemberMenuController_RemoveDiscussGroup"), RemoveDiscussGroup);
    add(QStringLiteral("topicMemberMenuController_AddContacts"), AddContacts);
    add(QStringLiteral("topicMemberMenuController_SetAdmin"), SetAdmin);
    add(QStringLiteral("topicMemberMenuController_RemoveFromGroup"), RemoveFromGroup);
    return menu;
}

std::shared_ptr<ZuBMBaseCharacter> MemberListMenuController::characterOf(
    const TableItem& data) const {
    if (!data) {
        return nullptr;
    }
    // Without characterFromData the item is cast to a character unchecked, so a list whose items
    // are of another type must set it before the menu is used.
    return characterFromData ? characterFromData(data) : itemCharacter(data);
}

void MemberListMenuController::processMenuItem(QAction* item, const TableItem& data) {
    MenuController::processMenuItem(item, data);
    // The shared pointer returned by characterOf() lives until the end of this statement, which
    // keeps the raw pointer valid during the call.
    processMenuItem(item, characterOf(data).get());
}

void MemberListMenuController::processMenuItem(QAction* item,
                                               const ZuBMBaseCharacter* character) {
    const ItemState state = defaultState(tagOf(item), character);
    item->setVisible(state.visible);
    item->setEnabled(state.enabled);
}

MemberListMenuController::ItemState MemberListMenuController::defaultState(
    int64_t tag, const ZuBMBaseCharacter* character) {
    ItemState state;
    // With no character the item stays hidden, whatever its tag.
    if (character == nullptr) {
        return state;
    }
    const bool pub = asPublicAccount(character) != nullptr;
    switch (tag) {
        case ViewData:
            state.visible = !pub;
            break;
        case AddContacts: {
            // A stranger can be added only while the user is online: for relation 1 and an offline
            // user the item is visible but greyed out. For a contact or the user's own entry it is
            // hidden.
            const bool hidden = isContact(character);
            state.visible = !hidden;
            state.enabled = hidden || ListSession::current().isUserOnline();
            break;
        }
        case SendMsg:
            state.visible = !pub && !isPersonMyself(character);
            break;
        default:
            break;
    }
    return state;
}

void MemberListMenuController::defaultMenuItemOperation(QAction* item, const TableItem& data) {
    MenuController::defaultMenuItemOperation(item, data);
    if (auto character = characterOf(data)) {
        processMenuOperation(tagOf(item), character);
    }
}

void MemberListMenuController::processMenuOperation(
    int64_t tag, const std::shared_ptr<ZuBMBaseCharacter>& character) {
    defaultOperation(actions_, tag, character);
}

void MemberListMenuController::defaultOperation(
    const CharacterMenuActions& actions, int64_t tag,
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    if (!character) {
        return;
    }
    switch (tag) {
        case SendMsg:
            // An action the owner left unset makes the item do nothing; calling the empty function
            // would throw.
            if (actions.startChat) {
                actions.startChat(character);
            }
            break;
        case AddContacts:
            if (actions.showAddFriendWindow) {
                actions.showAddFriendWindow(character);
            }
            break;
        case ViewData:
            // Public accounts are handled first, then persons; a character that is neither opens
            // no window.
            if (auto pub = asPublicAccount(character)) {
                if (actions.showPubInfoWindow) {
                    actions.showPubInfoWindow(pub);
                }
            } else if (asPerson(character.get()) != nullptr) {
                if (isPersonMyself(character.get())) {
                    if (actions.showUserInfoWindow) {
                        // The window gets the session's own user object, not the clicked
                        // character, which only has the same uid.
                        actions.showUserInfoWindow(ListSession::current().user());
                    }
                } else if (actions.showPersonInfoWindow) {
                    actions.showPersonInfoWindow(character);
                }
            }
            break;
        default:
            break;
    }
}

bool MemberListMenuController::isPersonMyself(const ZuBMBaseCharacter* character) {
    return character != nullptr && character->uid() == ListSession::current().userUid();
}

// The user's own uid counts as a contact too, which keeps the add item off the user's own entry.
bool MemberListMenuController::isContact(const ZuBMBaseCharacter* character) {
    if (character == nullptr) {
        return false;
    }
    return character->relation() == 2 || character->relation() == 3 ||
           character->uid() == ListSession::current().userUid();
}

}  // namespace quenda::app
