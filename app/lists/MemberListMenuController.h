#pragma once

#include <functional>
#include <memory>

#include "app/lists/MenuController.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMPublicAccount;
class ZuBMUser;
}  // namespace quenda

namespace quenda::app {

// What the character menus do, given by the window that owns them (the UI manager's and the
// chat manager's operations).
struct CharacterMenuActions {
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> startChat;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> showAddFriendWindow;
    std::function<void(std::shared_ptr<ZuBMUser>)> showUserInfoWindow;
    std::function<void(std::shared_ptr<ZuBMBaseCharacter>)> showPersonInfoWindow;
    std::function<void(std::shared_ptr<ZuBMPublicAccount>)> showPubInfoWindow;
};

// The menu on a character (a group or discussion-group member, a message's sender): reply,
// send message, @, recall, profile, remove from the discussion group, add as contact, make
// administrator, remove from the group. It shows send message, profile and add contact where
// they apply; the owner's blocks show and carry out the others.
class MemberListMenuController : public MenuController {
  public:
    enum Tag : int64_t {
        SendMsg = 0,
        ViewData = 1,
        RemoveDiscussGroup = 2,
        AddContacts = 3,
        SetAdmin = 4,
        RemoveFromGroup = 5,
        Reply = 6,
        AtTa = 7,
        Recall = 8,
    };

    explicit MemberListMenuController(CharacterMenuActions actions);

    // The character a data item stands for; by default the item itself (character lists).
    std::function<std::shared_ptr<ZuBMBaseCharacter>(const TableItem&)> characterFromData;

    void processMenuItem(QAction* item, const TableItem& data) override;
    void processMenuItem(QAction* item, const ZuBMBaseCharacter* character);
    void defaultMenuItemOperation(QAction* item, const TableItem& data) override;
    void processMenuOperation(int64_t tag, const std::shared_ptr<ZuBMBaseCharacter>& character);

    static bool isPersonMyself(const ZuBMBaseCharacter* character);
    static bool isContact(const ZuBMBaseCharacter* character);

    // What the menu shows by itself for the item of `tag` on the character (send message,
    // profile, add contact; every other item hidden), before the owner's block has its say. The
    // chat page's member menus follow the same rules.
    struct ItemState {
        bool visible = false;
        bool enabled = true;
    };
    static ItemState defaultState(int64_t tag, const ZuBMBaseCharacter* character);
    // The item's own operation on the character, through the owner's actions.
    static void defaultOperation(const CharacterMenuActions& actions, int64_t tag,
                                 const std::shared_ptr<ZuBMBaseCharacter>& character);

  protected:
    std::unique_ptr<QMenu> buildMenu() override;

  private:
    std::shared_ptr<ZuBMBaseCharacter> characterOf(const TableItem& data) const;
    CharacterMenuActions actions_;
};

}  // namespace quenda::app
