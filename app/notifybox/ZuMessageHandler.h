#pragma once

#include <memory>
#include <string>

#include "app/chat/ChatSysMessageHandlers.h"

namespace quenda::app {

// The base of the chat-tip handlers: the message and the system content that chose the handler,
// and the sentence composed. The base handles nothing.
class ZuMessageHandler : public IChatSysMessageHandler {
  public:
    void setMessage(ZuBMMessagePtr message) override { message_ = std::move(message); }
    void setMessageObj(std::shared_ptr<ZuBMMessageContentSys> content) override {
        messageObj_ = std::move(content);
    }
    bool handleDictionaryMessage() override { return false; }
    bool handleMessage() override { return false; }
    const std::string& detail() const { return detail_; }

  protected:
    ZuBMMessagePtr message_;
    std::shared_ptr<ZuBMMessageContentSys> messageObj_;
    std::string detail_;
};

// Registers the fifteen tip handlers under their class names (the chat manager's table names
// them; 309's class does not exist, so its tip keeps its text).
void registerChatTipHandlers();

}  // namespace quenda::app
