#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/cloudfiles/CloudFileChat.h"

namespace quenda::app {

class IChatService;

// The chats of the signed-in user for the transfers: a cloud-file message goes out through the
// chat service (a chat opened for the send is closed again once it went out); the chat page's
// parts (the chat list's last line, one-time tip lines) come from the chat window once it is
// there, and until then a tip line is only logged.
class ServiceCloudFileChatLink : public ICloudFileChatLink {
  public:
    struct Page {
        std::function<std::shared_ptr<ZuBMMessage>(const CloudFileChatPtr&)> lastMessage;
        std::function<void(const CloudFileChatPtr&)> updateLastMessage;
        std::function<void(const std::string&, int32_t, const CloudFileChatPtr&)> addOnetimeMessage;
    };

    explicit ServiceCloudFileChatLink(std::function<std::shared_ptr<IChatService>()> chats,
                                      Page page = {});
    void setPage(Page page);

    std::shared_ptr<ZuBMMessage> lastMessage(const CloudFileChatPtr& chat) override;
    void updateLastMessage(const CloudFileChatPtr& chat) override;
    void addOnetimeMessage(const std::string& text, int32_t level,
                           const CloudFileChatPtr& chat) override;
    void sendMessages(const std::vector<std::shared_ptr<ZuBMMessageContent>>& contents,
                      const CloudFileChatPtr& chat, Completion<void> callback) override;

  private:
    Page page() const;
    std::function<std::shared_ptr<IChatService>()> chats_;
    mutable std::mutex mutex_;
    Page page_;
};

}  // namespace quenda::app
