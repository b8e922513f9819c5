#pragma once

#include <functional>
#include <memory>

#include "app/lists/MemberListMenuController.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMUser.h"

namespace quenda::app {

// The character menus' actions in the running application: a chat through the given road; the
// profile, service-account and add windows through the UI manager's profile operations, looked
// up when an item is chosen (their families fill them as they are installed).
inline CharacterMenuActions profileMenuActions(
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat) {
    CharacterMenuActions actions;
    actions.startChat = std::move(startChat);
    actions.showAddFriendWindow = [](std::shared_ptr<ZuBMBaseCharacter> character) {
        if (auto& show = ProfileWindowOperations::shared().showAddFriendWindow)
            show(std::move(character), true);
    };
    actions.showUserInfoWindow = [](std::shared_ptr<ZuBMUser> user) {
        if (auto& show = ProfileWindowOperations::shared().showUserInfoWindow)
            show(std::move(user));
    };
    actions.showPersonInfoWindow = [](std::shared_ptr<ZuBMBaseCharacter> person) {
        if (auto& show = ProfileWindowOperations::shared().showPersonInfoWindow)
            show(std::move(person));
    };
    actions.showPubInfoWindow = [](std::shared_ptr<ZuBMPublicAccount> account) {
        if (auto& show = ProfileWindowOperations::shared().showPubInfoWindow)
            show(std::move(account));
    };
    return actions;
}

}  // namespace quenda::app
