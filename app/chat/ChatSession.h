#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "app/chat/ChatUIContext.h"

namespace quenda {
class ZuBMBaseCharacter;
}

namespace quenda::app {

class ChatManager;

// The chat list view's side of the session: told when to redraw. The view redraws from a copy of
// the list on the GUI thread.
class ChatSessionUIDelegate {
  public:
    virtual ~ChatSessionUIDelegate() = default;
    virtual void updateChat(const ChatUIContextPtr& context) = 0;
    virtual void updateChatList(const ChatUIContextPtr& highlight, bool updateAll,
                                bool updateSilent, bool selectHighlight) = 0;
};

// The chat list in display order (pinned chats first) and the chat shown. The list and the
// shown chat are guarded by one re-entrant lock; delegate calls are made after it is released.
class ChatSession {
  public:
    // Recent chats kept beside the pinned ones.
    static constexpr size_t kRecentLimit = 100;

    explicit ChatSession(std::weak_ptr<ChatManager> manager = {});

    void setUiDelegate(std::weak_ptr<ChatSessionUIDelegate> delegate);
    std::shared_ptr<ChatSessionUIDelegate> uiDelegate() const;

    // A copy of the list.
    std::vector<ChatUIContextPtr> chatList() const;
    ChatUIContextPtr activatedChat() const;

    // Puts the chat into the list (the entry already there is used) and shows it; with
    // `bringToTop` the entry moves to the top of its block (pinned or not).
    void startChat(const ChatUIContextPtr& context, bool bringToTop);
    // Shows the chat's entry (null when the chat is not in the list).
    void activateChat(const ChatUIContextPtr& context, bool updateUI);
    // Takes a rebuilt list: entries already held stay (with their open chat, draft and cache)
    // and take the fresh conversation and target.
    void updateCachePerRecentConversations(const std::vector<ChatUIContextPtr>& fresh,
                                           const ChatUIContextPtr& highlight, bool listChanged);
    void removeChat(const ChatUIContextPtr& context);
    void removeChat(const ChatUIContextPtr& context, bool refreshRecentChats);
    void removeChatByCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character,
                               bool refreshRecentChats);
    // The first entry with unread messages, passing over groups that do not notify.
    ChatUIContextPtr getFirstContextWithUnreadMessage() const;
    // The entry of the same uid and chat type; with `willUpdateServerData` it first takes the
    // given context's conversation and target.
    ChatUIContextPtr getCachedContext(const ChatUIContextPtr& context,
                                      bool willUpdateServerData) const;
    // The first entry of that uid, whatever its kind.
    ChatUIContextPtr getCachedContext(const std::shared_ptr<ZuBMBaseCharacter>& character) const;
    bool scrollChatListToCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character);
    void updateChat(const ChatUIContextPtr& context);
    void reset();

  private:
    size_t pinnedCount() const;

    std::weak_ptr<ChatManager> manager_;
    mutable std::recursive_mutex lockHelper_;
    std::vector<ChatUIContextPtr> chatList_;
    ChatUIContextPtr activatedChat_;
    mutable std::mutex delegateMutex_;
    std::weak_ptr<ChatSessionUIDelegate> uiDelegate_;
};

}  // namespace quenda::app
