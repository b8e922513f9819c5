#pragma once

#include <memory>

#include "app/messageobjects/DOMElementWebUIObject.h"

namespace quenda::app {

// The root of the objects of one content of a message, made by class name with no arguments
// and then given the chat, the record, the content and the host, in that order.
class BaseZuBMMessageContentWebUIObject : public DOMElementWebUIObject,
                                          public IZuBMMessageContentWebUIObject {
  public:
    void processBubbleNode(ui::PageElement& bubble) override;
    void setContext(std::shared_ptr<ChatPageContext> context) override {
        context_ = std::move(context);
    }
    void setMessage(std::shared_ptr<MessageUIObj> message) override {
        message_ = std::move(message);
    }
    void setContent(std::shared_ptr<ZuBMMessageContent> content) override {
        content_ = std::move(content);
    }
    const std::shared_ptr<ChatPageContext>& context() const { return context_; }
    const std::shared_ptr<MessageUIObj>& message() const { return message_; }
    const std::shared_ptr<ZuBMMessageContent>& content() const { return content_; }

  private:
    std::shared_ptr<ChatPageContext> context_;
    std::shared_ptr<MessageUIObj> message_;
    std::shared_ptr<ZuBMMessageContent> content_;
};

}  // namespace quenda::app
