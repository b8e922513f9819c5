/*
 * Keeps the ordered chat list and the shown chat, and reports changes to the list view. Chats
 * enter through startChat or through a rebuilt list, and both look for an existing entry first so
 * that its object is reused. The methods that change the list do so under lockHelper_, release it,
 * and then call the delegate or the manager's refresh; reset changes it without telling the view.
 * The manager and the delegate are held weakly, so each use first locks the pointer and goes on
 * without it when it is gone.
 */
#include "app/chat/ChatSession.h"

#include <algorithm>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/services/ChatRoomService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// A null on either side matches nothing, not even another null. The type is compared too, because
// a uid alone does not tell a person from a group.
bool sameCharacter(const std::shared_ptr<ZuBMBaseCharacter>& a,
                   const std::shared_ptr<ZuBMBaseCharacter>& b) {
    return a && b && a->uid() == b->uid() && a->type() == b->type();
}

}  // namespace

ChatSession::ChatSession(std::weak_ptr<ChatManager> manager) : manager_(std::move(manager)) {}

void ChatSession::setUiDelegate(std::weak_ptr<ChatSessionUIDelegate> delegate) {
    std::lock_guard lock(delegateMutex_);
    uiDelegate_ = std::move(delegate);
}

std::shared_ptr<ChatSessionUIDelegate> ChatSession::uiDelegate() const {
    // The strong pointer returned keeps the delegate alive while the caller uses it, after this
    // mutex is released.
    std::lock_guard lock(delegateMutex_);
    return uiDelegate_.lock();
}

std::vector<ChatUIContextPtr> ChatSession::chatList() const {
    std::lock_guard lock(lockHelper_);
    return chatList_;
}

ChatUIContextPtr ChatSession::activatedChat() const {
    std::lock_guard lock(lockHelper_);
    return activatedChat_;
}

size_t ChatSession::pinnedCount() const {
    auto manager = manager_.lock();
    auto core = manager ? manager->core() : nullptr;
    // Counts 0 when the manager, the core or the room is missing; new chats then go to the very
    // front of the list.
    return core && core->room ? core->room->pinnedCount() : 0;
}

void ChatSession::startChat(const ChatUIContextPtr& context, bool bringToTop) {
    if (!context)
        return;
    ChatUIContextPtr entry;
    {
        std::lock_guard lock(lockHelper_);
        auto manager = manager_.lock();
        auto core = manager ? manager->core() : nullptr;
        auto conversations = core && core->room && core->room->hasChatList() ? core->room : nullptr;
        // Takes the lock a second time on this thread, which is why the mutex must be recursive.
        // The false leaves the entry's conversation and target as they are.
        entry = getCachedContext(context, false);
        if (entry) {
            if (bringToTop) {
                if (conversations && entry->conversation())
                    conversations->updateConversationTime(entry->conversation());
                // The top of its block; a block end past the list's end is the list's end.
                const size_t to = entry->isSticked() ? 0 : pinnedCount();
                // The entry was found under this same lock, so the search succeeds and the erase
                // is valid. With two pinned chats, [P1, P2, A, B] and B moving up, the erase
                // leaves [P1, P2, A] and the insert at 2 gives [P1, P2, B, A].
                auto it = std::find(chatList_.begin(), chatList_.end(), entry);
                chatList_.erase(it);
                chatList_.insert(chatList_.begin() +
                                     static_cast<std::ptrdiff_t>(std::min(to, chatList_.size())),
                                 entry);
            }
        } else {
            entry = context;
            if (conversations)
                entry->setConversation(conversations->openConversation(entry->target()));
            const size_t pinned = pinnedCount();
            // Makes room before inserting, so the list does not grow past the pinned count plus
            // kRecentLimit here. With 2 pinned chats and 102 entries the last one is dropped, and
            // the new one goes in at index 2.
            if (chatList_.size() >= pinned + kRecentLimit && !chatList_.empty())
                chatList_.pop_back();
            chatList_.insert(chatList_.begin() + static_cast<std::ptrdiff_t>(
                                                     std::min(pinned, chatList_.size())),
                             entry);
        }
        activatedChat_ = entry;
    }
    if (auto delegate = uiDelegate())
        delegate->updateChatList(entry, false, false, true);
}

void ChatSession::activateChat(const ChatUIContextPtr& context, bool updateUI) {
    ChatUIContextPtr found;
    {
        std::lock_guard lock(lockHelper_);
        // Activating the chat already shown returns without calling the delegate. A null context
        // passes this test, finds no entry, and so clears the shown chat.
        if (context && context == activatedChat_)
            return;
        // The entry in the list becomes the shown chat, not the object passed in, after taking
        // that object's conversation and target.
        found = getCachedContext(context, true);
        if (found != activatedChat_)
            activatedChat_ = found;
    }
    if (auto delegate = uiDelegate())
        delegate->updateChatList(found, updateUI, true, true);
}

// Merges a rebuilt list into the held one in the fresh order. Held entries missing from the fresh
// list drop out, while activatedChat_ is left alone. The delegate is called even when nothing
// changed, with the flag telling it so.
void ChatSession::updateCachePerRecentConversations(const std::vector<ChatUIContextPtr>& fresh,
                                                    const ChatUIContextPtr& highlight,
                                                    bool listChanged) {
    bool changed = listChanged;
    {
        std::lock_guard lock(lockHelper_);
        changed = changed || fresh.size() != chatList_.size();
        std::vector<ChatUIContextPtr> kept;
        kept.reserve(fresh.size());
        size_t position = 0;
        for (const ChatUIContextPtr& f : fresh) {
            if (!f)
                continue;
            ChatUIContextPtr cached = getCachedContext(f, true);
            if (cached) {
                if (!changed) {
                    // Compares by position to notice a new order: with [A, B] held and [B, A]
                    // fresh, B is compared with A. Once a change is known the comparing stops, but
                    // the merge goes on for the remaining entries.
                    const ChatUIContext* old =
                        position < chatList_.size() ? chatList_[position].get() : nullptr;
                    if (!cached->isEqualContext(old))
                        changed = true;
                }
                ++position;
                kept.push_back(cached);
            } else {
                kept.push_back(f);
                changed = true;
            }
        }
        // Replaced only after the loop, because both the lookup and the comparison above read the
        // old list.
        chatList_ = std::move(kept);
        if (!listChanged && changed)
            LogHelper::log("check chatlist has already changed!!!!");
    }
    if (auto delegate = uiDelegate())
        delegate->updateChatList(highlight, changed, true, false);
}

void ChatSession::removeChat(const ChatUIContextPtr& context) {
    removeChat(context, true);
}

void ChatSession::removeChat(const ChatUIContextPtr& context, bool refreshRecentChats) {
    if (!context)
        return;
    auto manager = manager_.lock();
    auto core = manager ? manager->core() : nullptr;
    if (auto conversation = context->conversation()) {
        // The pin is taken off while the conversation still exists, before the room deletes it.
        // These calls run before lockHelper_ is taken.
        if (conversation->isTop() && manager)
            manager->setChatStick(context, false, false);
        if (core && core->room)
            core->room->deleteConversation(conversation);
    }
    {
        std::lock_guard lock(lockHelper_);
        const auto target = context->target();
        // Matches by target and not by pointer, so the caller may pass a different context object
        // for the same chat.
        std::erase_if(chatList_, [&](const ChatUIContextPtr& entry) {
            return entry && sameCharacter(entry->target(), target);
        });
        if (activatedChat_ && sameCharacter(activatedChat_->target(), target))
            activatedChat_ = nullptr;
    }
    // After the lock: the refresh calls the list view, which must not run under it.
    if (refreshRecentChats && manager)
        manager->refreshRecentChats();
}

void ChatSession::removeChatByCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character,
                                        bool refreshRecentChats) {
    if (!character)
        return;
    // Walks a copy, so removeChat can erase from the real list during the loop. One call is
    // enough, since it erases every entry with that uid and type.
    for (const ChatUIContextPtr& entry : chatList()) {
        if (entry && sameCharacter(entry->target(), character)) {
            removeChat(entry, refreshRecentChats);
            return;
        }
    }
}

ChatUIContextPtr ChatSession::getFirstContextWithUnreadMessage() const {
    std::lock_guard lock(lockHelper_);
    for (const ChatUIContextPtr& entry : chatList_) {
        auto conversation = entry ? entry->conversation() : nullptr;
        if (!conversation || conversation->unReadCount() <= 0)
            continue;
        // A group counts only when its scheme is 1; a target that is not a group is passed over as
        // well. Other chat types need only an unread count above 0.
        if (entry->chatType() == ZUBMChatType::Group) {
            auto group = asGroup(entry->target());
            if (!group || group->scheme() != 1)
                continue;
        }
        return entry;
    }
    return nullptr;
}

ChatUIContextPtr ChatSession::getCachedContext(const ChatUIContextPtr& context,
                                               bool willUpdateServerData) const {
    if (!context)
        return nullptr;
    std::lock_guard lock(lockHelper_);
    for (const ChatUIContextPtr& entry : chatList_) {
        if (entry && entry->chatType() == context->chatType() && entry->uid() == context->uid()) {
            // The method is const, yet this changes the entry itself, which is shared with the
            // list and with copies from chatList().
            if (willUpdateServerData)
                entry->updateServerData(*context);
            return entry;
        }
    }
    return nullptr;
}

ChatUIContextPtr ChatSession::getCachedContext(
    const std::shared_ptr<ZuBMBaseCharacter>& character) const {
    if (!character)
        return nullptr;
    std::lock_guard lock(lockHelper_);
    for (const ChatUIContextPtr& entry : chatList_) {
        // Compares the uid only, so if a person and a group share one, the entry higher in the
        // list is returned.
        if (entry && entry->uid() == character->uid())
            return entry;
    }
    return nullptr;
}

bool ChatSession::scrollChatListToCharacter(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // Asks for a redraw only when the character's entry is the chat now shown.
    auto cached = getCachedContext(character);
    if (cached && cached == activatedChat())
        updateChat(cached);
    return true;
}

void ChatSession::updateChat(const ChatUIContextPtr& context) {
    if (auto delegate = uiDelegate())
        delegate->updateChatList(context, false, true, false);
}

void ChatSession::reset() {
    std::lock_guard lock(lockHelper_);
    chatList_.clear();
    activatedChat_ = nullptr;
}

}  // namespace quenda::app
