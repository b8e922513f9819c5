#pragma once

#include <memory>

#include "app/messageobjects/BubbleMessageWebUIObject.h"

namespace quenda::app {

// The bubble of a core message: fills the bubble's fields from the message and the signed-in
// user before every build, carries the id "msg_<base id>", keeps the portrait current and turns
// into the recalled line when the message's recall arrives.
class ZuBMMessageBubbleMessageWebUIObject : public BubbleMessageWebUIObject,
                                            public IHaveMessageObj {
  public:
    ZuBMMessageBubbleMessageWebUIObject(std::shared_ptr<MessageUIObj> message,
                                        std::shared_ptr<ChatPageContext> context);
    // Made and set up (menu, time label); use it, not the constructor.
    template <class T>
    static std::shared_ptr<T> create(std::shared_ptr<MessageUIObj> message,
                                     std::shared_ptr<ChatPageContext> context) {
        auto bubble = std::make_shared<T>(std::move(message), std::move(context));
        bubble->setupMenu();
        return bubble;
    }

    std::optional<std::string> objId() const override;
    // Page events: onPortraitClick, onPortraitDoubleClick, onSendAgainClick (the failed mark
    // of a message the store never kept).
    bool handleEvent(std::string_view name) override;
    // Whether the record can be sent again from its bubble: a message of the user's (`me`), every
    // part failed because the store refused to keep it, not recalled, and made only of what the
    // compose area sends (text, emoticons, pictures, links, replies, mentions).
    static bool canSendAgain(const MessageUIObj& record, int64_t me);
    const std::shared_ptr<MessageUIObj>& message() const override { return message_; }
    void setMessage(std::shared_ptr<MessageUIObj> message) override {
        message_ = std::move(message);
    }
    bool isMe() const { return isMe_; }
    bool isShowDisplayName() const { return isShowDisplayName_; }

    void onPortraitDoubleClick();
    // A person's portrait changed (GUI thread): the sender's picture follows in the page.
    void onPersonChanged(int64_t personId);
    // A recall arrived (GUI thread): when the ids name this message, the bubble becomes the
    // recalled line.
    virtual void onRecallReceived(int32_t chatType, int64_t chatId, uint64_t sBasemsgid,
                                  uint64_t sMsgid2);

  protected:
    void preGenerateContentNode() override;

  private:
    bool isMe_ = false;
    bool isShowDisplayName_ = false;
};

}  // namespace quenda::app
