#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

struct ChatPageContext;

// The menu a member's portrait opens, as data: its items by tag (6 reply, 0 send a message,
// 7 "@TA", 8 recall, 1 view data, 2 remove from the discussion group, 3 add contact, 4 set
// administrator, 5 remove from the group), titles as string keys ("@TA" as it is). Opening it
// asks for the character it is about, hides every item, applies the character defaults when
// the menu uses them (send message, profile and add contact, as on every member list) and lets
// the process block decide; a click goes to the operation block and, when that leaves it, to the
// item's default operation. The host turns the shown items into a native menu.
class MemberMenu {
  public:
    struct Item {
        int tag = 0;
        std::string title;  // a string key, or the text itself for "@TA"
        bool hidden = true;
        bool enabled = true;
        bool separatorBefore = false;  // a line above the item
    };
    using Character = std::shared_ptr<ZuBMBaseCharacter>;
    using ProcessBlock = std::function<void(Item&, const Character&)>;
    using OperationBlock = std::function<bool(const Item&, const Character&)>;

    MemberMenu();

    void setClickedItemSource(std::function<Character()> source) { source_ = std::move(source); }
    void setMenuItemProcessBlock(ProcessBlock block) { process_ = std::move(block); }
    void setMenuItemOperationBlock(OperationBlock block) { operation_ = std::move(block); }
    // The member lists' own rules for a character's menu, carried out for the chat page of
    // `page`: a message through its chat services, the profile and add windows through the
    // profile windows' operations. Nothing is made until an item is chosen (a menu is made with
    // every bubble, few are opened).
    void useCharacterDefaults(std::weak_ptr<ChatPageContext> page);

    // Decides the items for the character the source names now; answers every item.
    const std::vector<Item>& open();
    const std::vector<Item>& items() const { return items_; }
    // The shown items, in menu order.
    std::vector<Item> shownItems() const;
    // A click on the item of the tag; true when the operation block handled it.
    bool click(int tag);

  private:
    std::vector<Item> items_;
    Character clicked_;
    std::function<Character()> source_;
    ProcessBlock process_;
    OperationBlock operation_;
    bool characterDefaults_ = false;
    std::weak_ptr<ChatPageContext> page_;
};

}  // namespace quenda::app
