#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>

#include "runtime/base/ChatTypes.h"

namespace quenda {
class IConversationMessage;
class ZuBMBaseCharacter;
class ZuBMConversation;
}  // namespace quenda

namespace quenda::app {

class ChatServices;
class IChat;
class MessageUIObj;

// The messages and one-time lines cached for a chat's page, newest first. The chat page changes
// it on the GUI thread; the chat manager holds `mutex` while it inserts a one-time line.
struct ChatMessageCache {
    std::recursive_mutex mutex;
    std::vector<std::shared_ptr<MessageUIObj>> items;
};

// One chat as the application sees it: the character chatted with, its recent conversation, the
// open chat while it is shown, the draft and the page's cache. Two contexts are the same chat
// when uid and chat type agree. Shared between threads: every field has its own guard.
class ChatUIContext {
  public:
    // The uid of the file-transfer assistant, whose chat is always in any-chat mode.
    static constexpr int64_t kFileAssistantUid = 2248282820;

    // `core` answers `target()` with the freshest cached character of the same kind; without
    // it (or once it is gone) the character as given is the target.
    explicit ChatUIContext(std::shared_ptr<ZuBMBaseCharacter> target,
                           std::weak_ptr<const ChatServices> core = {});

    // The character: the freshest cached one of the given kind and uid, else the one given.
    std::shared_ptr<ZuBMBaseCharacter> target() const;
    void setTarget(std::shared_ptr<ZuBMBaseCharacter> target);
    std::shared_ptr<ZuBMBaseCharacter> locktarget() const;

    int64_t uid() const;
    ZUBMChatType chatType() const;
    static ZUBMChatType getChatTypeByChatCharacterType(ZuBMCharacterType type);

    std::shared_ptr<ZuBMConversation> conversation() const;
    void setConversation(std::shared_ptr<ZuBMConversation> conversation);
    // The open chat (the core's chat context) while the chat is shown, else null.
    std::shared_ptr<IChat> rawContext() const;
    void setRawContext(std::shared_ptr<IChat> chat);

    uint64_t startTime() const { return startTime_; }
    // The compose area's draft (rich text as HTML).
    QString editingText() const;
    void setEditingText(QString text);
    const std::shared_ptr<ChatMessageCache>& cachedMessages() const { return cache_; }
    bool isAnyChatModeEnabled() const;
    void setIsAnyChatModeEnabled(bool enabled);

    bool isSticked() const;
    std::shared_ptr<IConversationMessage> getThelastMsg() const;
    // For ordering: the last message's server id (a topic's order value × 2^20 for a topic);
    // `startTime` without a conversation.
    uint64_t lastUpdateTime() const;

    bool isEqualContext(const ChatUIContext* other) const;
    // Takes the other context's conversation and target.
    void updateServerData(const ChatUIContext& other);

  private:
    mutable std::mutex mutex_;
    std::weak_ptr<const ChatServices> core_;
    std::shared_ptr<ZuBMBaseCharacter> locktarget_;
    std::shared_ptr<ZuBMConversation> conversation_;
    std::shared_ptr<IChat> rawContext_;
    QString editingText_;
    bool anyChat_ = false;
    const uint64_t startTime_ = 0;
    const std::shared_ptr<ChatMessageCache> cache_ = std::make_shared<ChatMessageCache>();
};

using ChatUIContextPtr = std::shared_ptr<ChatUIContext>;

}  // namespace quenda::app
