/*
 * Keeps one chat's changeable state behind a single mutex and derives the chat's identity, type
 * and sort key from its target and conversation. Derived answers work on a copy of the shared
 * pointer taken under the lock, after the lock is released. The mutex is not recursive, so a
 * method must not call another locking method while holding it.
 */
#include "app/chat/ChatUIContext.h"

#include "app/chat/ChatServices.h"
#include "app/services/ChatService.h"
#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMTopic.h"
#include "model/message/ZuBMMessage.h"

namespace quenda::app {

ChatUIContext::ChatUIContext(std::shared_ptr<ZuBMBaseCharacter> target,
                             std::weak_ptr<const ChatServices> core)
    : core_(std::move(core)), locktarget_(std::move(target)) {
    // Reads the member because the parameter has been moved from. Only a Person with the
    // assistant's uid starts in any-chat mode; setTarget() does not work it out again.
    anyChat_ = locktarget_ && locktarget_->type() == ZuBMCharacterType::Person &&
               locktarget_->uid() == kFileAssistantUid;
}

std::shared_ptr<ZuBMBaseCharacter> ChatUIContext::target() const {
    auto given = locktarget();
    if (!given)
        return nullptr;
    // Our own lock is already released while the core is asked. The given character serves when
    // the core is gone or has none cached.
    if (auto core = core_.lock()) {
        if (auto cached = core->cachedCharacter(given->type(), given->uid()))
            return cached;
    }
    return given;
}

void ChatUIContext::setTarget(std::shared_ptr<ZuBMBaseCharacter> target) {
    std::lock_guard lock(mutex_);
    locktarget_ = std::move(target);
}

std::shared_ptr<ZuBMBaseCharacter> ChatUIContext::locktarget() const {
    std::lock_guard lock(mutex_);
    return locktarget_;
}

int64_t ChatUIContext::uid() const {
    auto given = locktarget();
    return given ? given->uid() : 0;
}

ZUBMChatType ChatUIContext::chatType() const {
    auto given = locktarget();
    return given ? getChatTypeByChatCharacterType(given->type()) : ZUBMChatType::None;
}

ZUBMChatType ChatUIContext::getChatTypeByChatCharacterType(ZuBMCharacterType type) {
    // The core's table, except that the two notify boxes have no chat type of their own here.
    if (type == ZuBMCharacterType::GroupNotifyBox || type == ZuBMCharacterType::FriendNotifyBox)
        return ZUBMChatType::None;
    return ChatTypeCodes::getChatTypeByChatCharacterType(type);
}

std::shared_ptr<ZuBMConversation> ChatUIContext::conversation() const {
    std::lock_guard lock(mutex_);
    return conversation_;
}

void ChatUIContext::setConversation(std::shared_ptr<ZuBMConversation> conversation) {
    std::lock_guard lock(mutex_);
    conversation_ = std::move(conversation);
}

std::shared_ptr<IChat> ChatUIContext::rawContext() const {
    std::lock_guard lock(mutex_);
    return rawContext_;
}

void ChatUIContext::setRawContext(std::shared_ptr<IChat> chat) {
    std::shared_ptr<IChat> previous;
    {
        std::lock_guard lock(mutex_);
        // Swapping instead of assigning keeps the old chat alive past the lock; a destructor that
        // called back into this context would otherwise deadlock.
        previous = std::exchange(rawContext_, std::move(chat));
    }
    // `previous` closes here, outside the lock.
}

QString ChatUIContext::editingText() const {
    std::lock_guard lock(mutex_);
    return editingText_;
}

void ChatUIContext::setEditingText(QString text) {
    std::lock_guard lock(mutex_);
    editingText_ = std::move(text);
}

bool ChatUIContext::isAnyChatModeEnabled() const {
    std::lock_guard lock(mutex_);
    return anyChat_;
}

void ChatUIContext::setIsAnyChatModeEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    anyChat_ = enabled;
}

bool ChatUIContext::isSticked() const {
    auto c = conversation();
    return c && c->isTop();
}

std::shared_ptr<IConversationMessage> ChatUIContext::getThelastMsg() const {
    auto c = conversation();
    return c ? c->lastMessage() : nullptr;
}

uint64_t ChatUIContext::lastUpdateTime() const {
    auto c = conversation();
    if (!c)
        return startTime_;
    auto last = c->lastMessage();
    if (!last)
        return 0;
    if (auto message = std::dynamic_pointer_cast<ZuBMMessage>(last)) {
        // A topic sorts by its order value: 3 gives 3 << 20 = 3145728. The cast comes first so
        // that the shift is done in 64 bits.
        if (auto topic = asTopic(message->opposite()))
            return static_cast<uint64_t>(topic->orderValue()) << 20;
    }
    return last->s_basemsgid();
}

bool ChatUIContext::isEqualContext(const ChatUIContext* other) const {
    if (!other)
        return false;
    if (other == this)
        return true;
    // Two contexts without a target also match, with uid 0 and type None on both sides.
    return uid() == other->uid() && chatType() == other->chatType();
}

void ChatUIContext::updateServerData(const ChatUIContext& other) {
    if (&other == this)
        return;
    // Both values are read before our lock is taken, so two contexts updating from each other
    // cannot deadlock. target() gives the cached character where there is one; the draft, open
    // chat and any-chat mode stay as they are.
    auto conversation = other.conversation();
    auto target = other.target();
    std::lock_guard lock(mutex_);
    conversation_ = std::move(conversation);
    locktarget_ = std::move(target);
}

}  // namespace quenda::app
