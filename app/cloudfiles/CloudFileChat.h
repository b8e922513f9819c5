#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/base/ChatTypes.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {
class ZuBMBaseCharacter;
class ZuBMMessage;
class ZuBMMessageContent;
}  // namespace quenda

namespace quenda::app {

// The chat a transfer belongs to: the peer's, group's or topic's id, the chat type (2 person,
// 3 group, 4 topic) and the chat's character.
class CloudFileChat {
  public:
    CloudFileChat(int64_t uid, ZUBMChatType chatType, std::shared_ptr<ZuBMBaseCharacter> target)
        : uid_(uid), chatType_(chatType), target_(std::move(target)) {}

    int64_t uid() const { return uid_; }
    ZUBMChatType chatType() const { return chatType_; }
    int32_t chatTypeCode() const { return typeCode(chatType_); }
    const std::shared_ptr<ZuBMBaseCharacter>& target() const { return target_; }
    bool targetIsTopic() const;
    bool targetIsGroup() const;
    // The same object, or the same peer id and chat type.
    bool isEqualContext(const CloudFileChat& other) const {
        return this == &other || (uid_ == other.uid_ && chatType_ == other.chatType_);
    }

  private:
    int64_t uid_;
    ZUBMChatType chatType_;
    std::shared_ptr<ZuBMBaseCharacter> target_;
};

using CloudFileChatPtr = std::shared_ptr<CloudFileChat>;

// What the transfers need of the application's chats: the chat list's last line, one-time tip
// lines in the page, and sending a message (the callback comes once, on any thread, with null
// on success).
class ICloudFileChatLink {
  public:
    virtual ~ICloudFileChatLink() = default;
    virtual std::shared_ptr<ZuBMMessage> lastMessage(const CloudFileChatPtr& chat) = 0;
    virtual void updateLastMessage(const CloudFileChatPtr& chat) = 0;
    virtual void addOnetimeMessage(const std::string& text, int32_t level,
                                   const CloudFileChatPtr& chat) = 0;
    virtual void sendMessages(const std::vector<std::shared_ptr<ZuBMMessageContent>>& contents,
                              const CloudFileChatPtr& chat, Completion<void> callback) = 0;
};

}  // namespace quenda::app
