#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/messageobjects/ZuBMMessageBubbleMessageWebUIObject.h"
#include "model/message/ZuBMMessage.h"

namespace quenda {
class ZuBMMessageContentNameCardMsg;
}

namespace quenda::app {

// The bubble of a shared name card (a person, a group or a service account): "namecard_<base
// id>", the kind of card, the company logo for the user's own company, the portrait (a group
// without one gets a coloured square with its first character), the name and a detail line. It
// follows portrait and service-account changes and opens the character's window on a click.
// A service account not cached yet is drawn from the card's own texts and redrawn when its
// manager answers (nothing waits for it).
class ZuBMMessageContentNameCardMsgWebUIObject : public ZuBMMessageBubbleMessageWebUIObject {
  public:
    using ZuBMMessageBubbleMessageWebUIObject::ZuBMMessageBubbleMessageWebUIObject;

    static constexpr int64_t kPerson = 1;
    static constexpr int64_t kGroup = 2;
    static constexpr int64_t kServiceAccount = 7;

    // The message's first content when it is a name card.
    static std::shared_ptr<ZuBMMessageContentNameCardMsg> getNameCardMsgContentFromMessage(
        const ZuBMMessagePtr& message);
    // The colour of a group's generated avatar.
    static std::string groupAvatarColor(int64_t groupId);

    std::optional<std::string> objId() const override;
    // Page events: onOpenNameCardeClick (and the bubble's own).
    bool handleEvent(std::string_view name) override;
    void onOpenNameCardeClick();
    // A person's portrait or a service account changed.
    void onCharacterChanged(int64_t id);

    const std::optional<std::string>& portraitPath() const { return portraitPath_; }
    int64_t corpId() const { return corpId_; }

  protected:
    void preGenerateContentNode() override;
    std::unique_ptr<ui::PageElement> processBubbleNode(std::unique_ptr<ui::PageElement> bubble) override;

  private:
    void bind();
    void refreshUIbySomeThingChanged();
    std::optional<std::string> portraitOf(const std::shared_ptr<ZuBMBaseCharacter>& character) const;
    std::unique_ptr<ui::PageElement> buildNameCardMsgNode(const ZuBMMessageContentNameCardMsg& card);

    bool bound_ = false;
    std::optional<std::string> portraitPath_;
    std::optional<std::string> staffName_;
    std::optional<std::string> staffDepartmentName_;
    int64_t corpId_ = 0;
    std::shared_ptr<void> changes_;
};

}  // namespace quenda::app
