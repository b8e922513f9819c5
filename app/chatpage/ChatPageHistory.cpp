// The chat page's history: the first page of a chat, the older pages the page asks for when the
// user scrolls up, and the reload from a page the server synchronised.

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"

namespace quenda::app {

// One first-page request: its first answer counts it down.
struct V2ChatMessageViewController::FirstPageRequest {
    bool firstAnswer = true;
};

int64_t V2ChatMessageViewController::messageLoadingCount() const {
    std::lock_guard lock(messageLoadingCountLock_);
    return messageLoadingCount_;
}

void V2ChatMessageViewController::loadMessagesFromServer(int32_t loadWay,
                                                         const std::optional<MessageList>& list) {
    if (list) {
        QUENDA_LOG(1, "loadMessagesFromServer is called with loadWay:%d, data_count:%ld", loadWay,
                   static_cast<long>(list->size()));
    }
    setMessagesByDOM({}, false);
    pageBlank_ = true;
    {
        std::lock_guard lock(messageLoadingCountLock_);
        messageLoadingCount_ = 0;
    }
    // Asked of the session now: what is stored from here on may be in its answer or not. A
    // message the store never kept is in no answer: it stays, to be drawn again with it.
    if (!list)
        std::erase_if(liveSinceFirstPageAsked_,
                      [](const ZuBMMessagePtr& line) { return !line || !line->isUnstored(); });
    if (context_)
        loadMessagesFromServer(nullptr, kFirstPageCount, loadWay, list, context_);
}

void V2ChatMessageViewController::loadMessagesFromServer(
    const ZuBMMessagePtr& base, int64_t count, int32_t loadWay,
    const std::optional<MessageList>& list, const std::shared_ptr<ChatPageContext>& context) {
    {
        std::lock_guard lock(messageLoadingCountLock_);
        ++messageLoadingCount_;
    }
    auto request = std::make_shared<FirstPageRequest>();
    if (list) {
        onFirstPageAnswer(request, *list, context_, nullptr);
        return;
    }
    if (!context || !context->services) {
        onFirstPageAnswer(request, {}, nullptr,
                          makeError("org.quenda.chatpage", -1, "the chat has no session"));
        return;
    }
    QPointer<V2ChatMessageViewController> weak(this);
    // A request that is never answered (the chat manager stands a synchronised page in for it,
    // or the core drops it) reports "lost" and still counts down, so live lines do not wait for
    // ever.
    context->services->historyPage(
        base, count, loadWay,
        ui::guarded<MessageList>(this, [weak, request, context](MessageList result, ErrorPtr error) {
            if (weak)
                weak->onFirstPageAnswer(request, result, context, error);
        }));
}

bool V2ChatMessageViewController::uploadStillRunning(const MessageUIObjPtr& entry) const {
    auto services = context_ ? context_->services : nullptr;
    auto files = services ? services->cloudFileManager() : nullptr;
    if (!files)
        return true;
    auto request = files->getRequestById(entry->s_basemsgid(), CloudFileManager::Kind::Upload);
    return !request || request->status() != kCloudFileDone;
}

void V2ChatMessageViewController::onFirstPageAnswer(const std::shared_ptr<FirstPageRequest>& request,
                                                    const MessageList& result,
                                                    const std::shared_ptr<ChatPageContext>& context,
                                                    const ErrorPtr& error) {
    // The live lines of the chat added since the first page was asked.
    auto liveLines = [this] {
        MessageList lines;
        const int64_t target = context_->target ? context_->target->uid() : context_->uid;
        for (const auto& line : liveSinceFirstPageAsked_) {
            if (uidOf(line->opposite()) == target)
                lines.push_back(line);
        }
        return lines;
    };
    if (error) {
        QUENDA_LOG(2, "A first history page failed: %s", error->description.c_str());
        // A start again whose request failed (refused while a load of the chat still ran,
        // whose page may have come before the start) leaves the page as it was, not blank: the
        // cache and the live lines since. A lost request waits for the synchronised page that
        // stands in for it.
        const bool lost =
            error->domain == kCompletionDomain && error->code == kCompletionLostCode;
        if (!lost && request->firstAnswer && pageBlank_ && context && context == context_) {
            insertMessagesToCache(processNewMessages(liveLines()));
            setMessagesByDOM(cache(), false);
            pageBlank_ = false;
        }
    } else if (context && context == context_) {
        std::vector<MessageUIObjPtr> kept;
        for (const auto& entry : cache()) {
            if (entry->type() == MessageUIObj::Information ||
                (entry->type() == MessageUIObj::FileToUpload && uploadStillRunning(entry)))
                kept.push_back(entry);
        }
        cache().clear();
        // The live lines the answer may have been read without stay (a line that is in it
        // too is kept once, the answer's).
        MessageList lines = result;
        for (const auto& line : liveLines())
            lines.push_back(line);
        const auto touched = insertMessagesToCache(processNewMessages(lines));
        for (const auto& entry : kept)
            insertFileElementToCache(entry, cache());
        if ((request->firstAnswer || !touched.empty()) && context == context_) {
            setMessagesByDOM(cache(), !request->firstAnswer);
            pageBlank_ = false;
        }
    }
    if (request->firstAnswer) {
        std::lock_guard lock(messageLoadingCountLock_);
        --messageLoadingCount_;
    }
    request->firstAnswer = false;
}

nlohmann::json V2ChatMessageViewController::loadChatList(const nlohmann::json& param) {
    if (!context_)
        return param;
    QUENDA_LOG(1,
               "Load More History messages request from webview.uid=%lld, chatType=%d, "
               "startTime=%lld, lastUpdateTime=%lld",
               static_cast<long long>(context_->uid), static_cast<int>(context_->chatType), 0LL,
               0LL);
    const auto& entries = cache();
    ZuBMMessagePtr base;
    ZuBMMessagePtr newestVisited;
    int64_t withoutServerId = 0;
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        const auto& entry = *it;
        if (entry->type() != MessageUIObj::CoreMessage || !entry->message())
            continue;
        newestVisited = entry->message();
        if (entry->message()->s_msgid2() != 0) {
            base = entry->message();
            break;
        }
        ++withoutServerId;
    }
    if (!base)
        base = newestVisited;
    if (!base) {
        prependMessagesByDOM({});
        return param;
    }
    auto services = context_->services;
    if (!services)
        return param;
    QPointer<V2ChatMessageViewController> weak(this);
    auto context = context_;
    services->historyPage(
        base, kOlderPageCount + withoutServerId, kLoadWayOlder,
        ui::guarded<MessageList>(this, [weak, context](MessageList result, ErrorPtr error) {
            if (!weak || context != weak->context_)
                return;
            if (error)
                QUENDA_LOG(2, "An older history page failed: %s", error->description.c_str());
            weak->onOlderPageAnswer(result, context);
        }));
    return param;
}

void V2ChatMessageViewController::onOlderPageAnswer(const MessageList& result,
                                                    const std::shared_ptr<ChatPageContext>&) {
    try {
        auto& entries = cache();
        // The files and information lines below the oldest core message leave the page; they
        // come back on top with the older lines, in their order.
        size_t k = 0;
        for (size_t i = entries.size(); i > 0; --i) {
            const auto& entry = entries[i - 1];
            if (entry->type() == MessageUIObj::FileToUpload ||
                entry->type() == MessageUIObj::Information) {
                removeDuplicatedMessageObjFromPage(entry);
                continue;
            }
            if (entry->type() == MessageUIObj::CoreMessage) {
                k = i;
                break;
            }
        }
        insertMessagesToCache(processNewMessages(result));
        std::vector<MessageUIObjPtr> older(entries.begin() + static_cast<std::ptrdiff_t>(
                                                                 std::min(k, entries.size())),
                                           entries.end());
        std::stable_sort(older.begin(), older.end(),
                         [](const MessageUIObjPtr& a, const MessageUIObjPtr& b) {
                             return a->s_basemsgid() > b->s_basemsgid();
                         });
        prependMessagesByDOM(older);
    } catch (const std::exception& e) {
        QUENDA_LOG(3, "BlockOperationException: %s", e.what());
    }
}

void V2ChatMessageViewController::onChatViewNeedRefresh(const MessageList& list) {
    // A page left blank by a start again is drawn from the list even when the cache holds the
    // same messages: the first-page request it stood for gives no answer of its own.
    if (!msgDifferent(&list) && !pageBlank_)
        return;
    if (!list.empty() && context_ && context_->services)
        context_->services->updateLastMessage(list.front());
    QUENDA_LOG(1, "chatview reload since msg difference");
    loadMessagesFromServer(kLoadWayList, list);
}

}  // namespace quenda::app
