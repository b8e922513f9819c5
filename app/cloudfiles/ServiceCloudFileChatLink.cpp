/*
 * Passes the transfers' chat requests on to the chat page's callbacks and to the chat service. The
 * page's callbacks can be replaced at run time, so they are copied under a mutex and called from
 * the copy. A message is sent by opening the chat for that one send, and a failure to open it is
 * reported through the completion.
 */
#include "app/cloudfiles/ServiceCloudFileChatLink.h"

#include <mutex>

#include "app/services/ChatService.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {

ServiceCloudFileChatLink::ServiceCloudFileChatLink(
    std::function<std::shared_ptr<IChatService>()> chats, Page page)
    : chats_(std::move(chats)), page_(std::move(page)) {}

void ServiceCloudFileChatLink::setPage(Page page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

ServiceCloudFileChatLink::Page ServiceCloudFileChatLink::page() const {
    std::lock_guard lock(mutex_);
    return page_;
}

std::shared_ptr<ZuBMMessage> ServiceCloudFileChatLink::lastMessage(const CloudFileChatPtr& chat) {
    // Works on a copy, so the mutex is free while the callback runs: a callback that calls setPage
    // does not deadlock. The same holds for the two methods below.
    const Page p = page();
    return p.lastMessage ? p.lastMessage(chat) : nullptr;
}

void ServiceCloudFileChatLink::updateLastMessage(const CloudFileChatPtr& chat) {
    const Page p = page();
    if (p.updateLastMessage)
        p.updateLastMessage(chat);
}

void ServiceCloudFileChatLink::addOnetimeMessage(const std::string& text, int32_t level,
                                                 const CloudFileChatPtr& chat) {
    const Page p = page();
    if (p.addOnetimeMessage) {
        p.addOnetimeMessage(text, level, chat);
        return;
    }
    LogHelper::logWithLevelAndFormat(2, "cloud file tip (no chat page): %s", text.c_str());
}

void ServiceCloudFileChatLink::sendMessages(
    const std::vector<std::shared_ptr<ZuBMMessageContent>>& contents, const CloudFileChatPtr& chat,
    Completion<void> callback) {
    const auto service = chats_ ? chats_() : nullptr;
    auto opened = service && chat ? service->openChat(chat->target(), {}) : nullptr;
    if (!opened) {
        // Reported on the calling thread, before sendMessages returns; callers must not rely on
        // the completion coming later.
        callback(makeError("org.quenda.cloudfile", -1, "no signed-in chat to send in"));
        return;
    }
    // The chat stays open until the server answered for the message, then closes.
    opened->send(std::vector<std::shared_ptr<ZuBMMessageContent>>(contents.begin(), contents.end()),
                 [opened, callback = std::move(callback)](ChatPage, ErrorPtr error) mutable {
                     callback(std::move(error));
                 });
}

}  // namespace quenda::app
