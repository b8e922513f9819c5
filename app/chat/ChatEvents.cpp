#include "app/chat/ChatEvents.h"

#include <algorithm>
#include <utility>

#include "app/pagekit/MessageUIObj.h"
#include "runtime/base/AnyInteger.h"

namespace quenda::app {
namespace {

// The value under `key` as T, or T's empty value.
template <class T>
T valueOf(const Dictionary& payload, const char* key) {
    const T* value = dictionaryValue<T>(payload, key);
    return value ? *value : T();
}

}  // namespace

namespace ChatEvent {

Dictionary Activated::payload() const {
    // Starting no chat only says so: no payload.
    if (!target)
        return {};
    return {{ChatEventKey::kTarget, target}};
}

Activated Activated::from(const Dictionary& payload) {
    return {valueOf<std::shared_ptr<ZuBMBaseCharacter>>(payload, ChatEventKey::kTarget)};
}

Dictionary RecentChats::payload() const {
    return {{ChatEventKey::kList, list}, {ChatEventKey::kUnread, unread}};
}

RecentChats RecentChats::from(const Dictionary& payload) {
    return {valueOf<std::vector<ChatUIContextPtr>>(payload, ChatEventKey::kList),
            dictionaryInteger(payload, ChatEventKey::kUnread).value_or(0)};
}

Dictionary NewMessage::payload() const {
    // Each value is made in its place (a braced list would copy them: a message burst fires
    // this for every message).
    Dictionary payload;
    payload.emplace(ChatEventKey::kMessage, message);
    payload.emplace(ChatEventKey::kAfterMessageId, afterMessageId);
    payload.emplace(ChatEventKey::kSource, source);
    return payload;
}

std::optional<NewMessage> NewMessage::from(const Dictionary& payload) {
    auto message = valueOf<ZuBMMessagePtr>(payload, ChatEventKey::kMessage);
    if (!message)
        return std::nullopt;
    return NewMessage{std::move(message), valueOf<std::string>(payload, ChatEventKey::kAfterMessageId),
                      valueOf<std::string>(payload, ChatEventKey::kSource)};
}

Dictionary Sending::payload() const {
    return {{temporary ? ChatEventKey::kMessages : ChatEventKey::kMessageContents, contents},
            {ChatEventKey::kContext, context}};
}

Sending Sending::from(const Dictionary& payload) {
    Sending sending;
    sending.context = valueOf<ChatUIContextPtr>(payload, ChatEventKey::kContext);
    using Contents = std::vector<ZuBMMessageContentPtr>;
    if (const auto* contents = dictionaryValue<Contents>(payload, ChatEventKey::kMessageContents)) {
        sending.contents = *contents;
    } else if (const auto* temp = dictionaryValue<Contents>(payload, ChatEventKey::kMessages)) {
        sending.contents = *temp;
        sending.temporary = true;
    }
    return sending;
}

Dictionary Sent::payload() const {
    Dictionary payload{{ChatEventKey::kMessage, message},
                       {ChatEventKey::kSendingId, sendingId},
                       {ChatEventKey::kContext, context}};
    if (error)
        payload.emplace(ChatEventKey::kError, error);
    return payload;
}

std::optional<Sent> Sent::from(const Dictionary& payload) {
    auto message = valueOf<ZuBMMessagePtr>(payload, ChatEventKey::kMessage);
    if (!message)
        return std::nullopt;
    return Sent{std::move(message),
                static_cast<uint64_t>(dictionaryInteger(payload, ChatEventKey::kSendingId).value_or(0)),
                valueOf<ChatUIContextPtr>(payload, ChatEventKey::kContext),
                valueOf<ErrorPtr>(payload, ChatEventKey::kError)};
}

Dictionary Unread::payload() const {
    return {{ChatEventKey::kMessage, message}, {ChatEventKey::kSource, source}};
}

std::optional<Unread> Unread::from(const Dictionary& payload) {
    auto message = valueOf<ZuBMMessagePtr>(payload, ChatEventKey::kMessage);
    if (!message)
        return std::nullopt;
    return Unread{std::move(message), valueOf<std::string>(payload, ChatEventKey::kSource)};
}

Dictionary MarkedRead::payload() const {
    return {{ChatEventKey::kContext, context}};
}

MarkedRead MarkedRead::from(const Dictionary& payload) {
    return {valueOf<ChatUIContextPtr>(payload, ChatEventKey::kContext)};
}

Dictionary Script::payload() const {
    return {{ChatEventKey::kJavascript, javascript}};
}

std::optional<Script> Script::from(const Dictionary& payload) {
    const auto* javascript = dictionaryValue<std::string>(payload, ChatEventKey::kJavascript);
    if (!javascript)
        return std::nullopt;
    return Script{*javascript};
}

Dictionary PageLine::payload() const {
    return {{ChatEventKey::kMessage, line}, {ChatEventKey::kContext, context}};
}

std::optional<PageLine> PageLine::from(const Dictionary& payload) {
    auto line = valueOf<std::shared_ptr<MessageUIObj>>(payload, ChatEventKey::kMessage);
    auto context = valueOf<ChatUIContextPtr>(payload, ChatEventKey::kContext);
    if (!line || !context)
        return std::nullopt;
    return PageLine{std::move(line), std::move(context)};
}

Dictionary LastLine::payload() const {
    return {{ChatEventKey::kContext, context}};
}

LastLine LastLine::from(const Dictionary& payload) {
    return {valueOf<ChatUIContextPtr>(payload, ChatEventKey::kContext)};
}

Dictionary PageRefresh::payload() const {
    return {{ChatEventKey::kContext, chat}, {ChatEventKey::kMessageList, page}};
}

std::optional<PageRefresh> PageRefresh::from(const Dictionary& payload) {
    const auto* chat = dictionaryValue<std::shared_ptr<IChat>>(payload, ChatEventKey::kContext);
    const auto* page = dictionaryValue<ChatPage>(payload, ChatEventKey::kMessageList);
    if (!chat || !*chat || !page)
        return std::nullopt;
    return PageRefresh{*chat, *page};
}

Dictionary FilesHandedOver::payload() const {
    Dictionary payload{{"files", files}, {"context", context}};
    if (direct)
        payload.emplace("direct", true);
    return payload;
}

std::optional<FilesHandedOver> FilesHandedOver::from(const Dictionary& payload) {
    const auto* files = dictionaryValue<std::vector<std::string>>(payload, "files");
    if (!files)
        return std::nullopt;
    const auto* direct = dictionaryValue<bool>(payload, "direct");
    return FilesHandedOver{*files, valueOf<ChatUIContextPtr>(payload, "context"),
                           direct != nullptr && *direct};
}

}  // namespace ChatEvent

void ChatEventObservers::add(const std::shared_ptr<IChatEventObserver>& observer) {
    if (!observer)
        return;
    std::lock_guard lock(mutex_);
    observers_.push_back(observer);
}

void ChatEventObservers::remove(const IChatEventObserver* observer) {
    std::lock_guard lock(mutex_);
    observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                    [observer](const std::weak_ptr<IChatEventObserver>& weak) {
                                        auto held = weak.lock();
                                        return !held || held.get() == observer;
                                    }),
                     observers_.end());
}

}  // namespace quenda::app
