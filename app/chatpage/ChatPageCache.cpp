// The page model of the chat page: its cache of the chat's lines (newest first), into which
// core messages are merged, and what it is asked of them.

#include "app/chatpage/V2ChatMessageViewController.h"

#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <map>
#include <utility>
#include "app/chatpage/JavascriptNativeMethod.h"
#include "app/pagekit/PageScript.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/pagekit/WebScriptHelper.h"
#include "app/chatpage/ZuWebView.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/messageobjects/BubbleMessageWebUIObject.h"
#include "app/messageobjects/CloudMessageBubbleMessageWebUIObject.h"
#include "app/messageobjects/ContentListBubbleMessageWebUIObject.h"
#include "app/messageobjects/FileRequestBubbleMessageWebUIObject.h"
#include "app/messageobjects/MemberMenu.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "app/messageobjects/SysMessageWebUIObject.h"
#include "app/messageobjects/ZuBMMessageContentNameCardMsgWebUIObject.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/PageElement.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

// --- the message cache ------------------------------------------------------------------------

MessageUIObjPtr V2ChatMessageViewController::buildMessageUIObjFromZuBMMessage(
    const ZuBMMessagePtr& message, bool insert, std::vector<MessageUIObjPtr>& list,
    bool* merged) {
    // Set before any return, so a caller reads true only after a merge that really took place.
    if (merged != nullptr)
        *merged = false;
    if (!message)
        return nullptr;
    const int64_t me = context_ && context_->services ? context_->services->currentUserId() : 0;
    // The list must be newest first. The walk ends at the first entry older than the message,
    // whose index is then the place for it, or at the entry the message belongs to. If neither
    // turns up, the index is the list's size and the message goes last, as the oldest.
    size_t at = 0;
    int32_t way = -1;
    MessageUIObjPtr into;
    for (; at < list.size(); ++at) {
        const MessageUIObjPtr& entry = list[at];
        if (entry->type() == MessageUIObj::FileToUpload ||
            entry->type() == MessageUIObj::Information) {
            // Upload and information lines hold no core message to merge with, so they only help
            // to find the place.
            if (message->s_basemsgid() > entry->s_basemsgid())
                break;
            continue;
        }
        if (entry->type() != MessageUIObj::CoreMessage || !entry->message())
            continue;
        const ZuBMMessagePtr& held = entry->message();
        // Two stored messages with one local id are one message (0: not stored yet).
        if (message->messageId() != 0 && message->messageId() == held->messageId())
            return nullptr;
        const bool mineHasId = message->s_msgid2() != 0;
        const bool heldHasId = held->s_msgid2() != 0;
        bool compareBase = false;
        // Two ids decide alone: equal ones mean the same message, and different ones leave only
        // the order to settle, by base id.
        if (mineHasId && heldHasId) {
            if (message->s_msgid2() == held->s_msgid2()) {
                way = MessageUIObj::ByMsgId2;
                into = entry;
                break;
            }
            compareBase = true;
        } else if (mineHasId != heldHasId) {
            // With an id on one side only, the ids cannot be matched. Between two messages of the
            // current user the send time decides instead, both for identity and for order.
            const bool bothMine = uidOf(message->addresser()) == me && uidOf(held->addresser()) == me;
            if (bothMine) {
                const auto a = message->sendTime();
                const auto b = held->sendTime();
                if (a && b && *a == *b) {
                    way = MessageUIObj::BySendTime;
                    into = entry;
                    break;
                }
                // A missing time counts as the default date, and two missing times are not taken
                // as a match: the walk goes on to the next entry.
                if (a.value_or(Date{}) > b.value_or(Date{}))
                    break;
                continue;
            }
            compareBase = true;
        } else {
            if (message->s_basemsgid() == held->s_basemsgid()) {
                way = MessageUIObj::ByBaseMsgId;
                into = entry;
                break;
            }
            compareBase = true;
        }
        // With base ids 30, 20, 10 and a new 25, the walk passes 30 and stops at 20, so the
        // message goes to index 1. An equal base id does not stop it, which puts the newcomer
        // behind the entry already there.
        if (compareBase && message->s_basemsgid() > held->s_basemsgid())
            break;
    }
    if (into) {
        // The entry found takes the message in and is returned itself, so the list does not grow.
        // If it declines, the message is neither merged nor inserted and the caller gets null.
        if (into->mergeSubMessage(message, way)) {
            if (merged != nullptr)
                *merged = true;
            return into;
        }
        return nullptr;
    }
    auto entry = MessageUIObj::withMessage(message);
    // Without insert the list is only searched. addMessage uses it this way on a temporary list of
    // the shown lines, and puts the entry on the page itself.
    if (insert)
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), entry);
    return entry;
}

// Gives the entry that now holds the message, new or merged, without telling which. Null means the
// cache took nothing in.
MessageUIObjPtr V2ChatMessageViewController::insertMessageToCache(const ZuBMMessagePtr& message) {
    return buildMessageUIObjFromZuBMMessage(message, true, cache(), nullptr);
}

std::vector<MessageUIObjPtr> V2ChatMessageViewController::insertMessagesToCache(
    const std::vector<ZuBMMessagePtr>& messages) {
    std::vector<MessageUIObjPtr> entries;
    for (const auto& message : messages) {
        auto entry = insertMessageToCache(message);
        // Several messages can merge into one entry, which is listed once: three messages, the
        // second merging into the first one's entry, give two entries. They come in the order of
        // the input, not of the cache.
        if (entry && std::find(entries.begin(), entries.end(), entry) == entries.end())
            entries.push_back(entry);
    }
    return entries;
}

// Puts a batch in the cache's order, newest first and then by higher sub id, and drops null and
// repeated messages.
std::vector<ZuBMMessagePtr> V2ChatMessageViewController::processNewMessages(
    const std::vector<ZuBMMessagePtr>& messages) {
    std::vector<ZuBMMessagePtr> sorted;
    for (const auto& message : messages) {
        if (message)
            sorted.push_back(message);
    }
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const ZuBMMessagePtr& a, const ZuBMMessagePtr& b) {
                         if (a->s_basemsgid() != b->s_basemsgid())
                             return a->s_basemsgid() > b->s_basemsgid();
                         return a->subId() > b->subId();
                     });
    std::vector<ZuBMMessagePtr> kept;
    for (const auto& message : sorted) {
        // Sorting has put equal pairs side by side, so a look at the last kept one is enough.
        // Pairs (5,1), (7,0), (5,1), (5,2) become (7,0), (5,2), (5,1); the stable sort makes the
        // copy that came first the one that stays.
        if (!kept.empty() && kept.back()->s_basemsgid() == message->s_basemsgid() &&
            kept.back()->subId() == message->subId()) {
            QUENDA_LOG(2, "Duplicated msg found (same s_basemsgid and same subId): %lld & %lld.",
                       static_cast<long long>(kept.back()->s_basemsgid()),
                       static_cast<long long>(kept.back()->subId()));
            continue;
        }
        kept.push_back(message);
    }
    return kept;
}

void V2ChatMessageViewController::insertFileElementToCache(const MessageUIObjPtr& entry,
                                                           std::vector<MessageUIObjPtr>& list) {
    if (!entry)
        return;
    // The first strictly older entry marks the place, so a line with an equal base id goes behind
    // those already there, and one older than all goes to the end. This holds only while the list
    // is newest first.
    auto at = std::find_if(list.begin(), list.end(), [&](const MessageUIObjPtr& held) {
        return held->s_basemsgid() < entry->s_basemsgid();
    });
    list.insert(at, entry);
}

ZuBMMessagePtr V2ChatMessageViewController::getCachedMessageById(uint64_t s_basemsgid) const {
    if (!context_ || !context_->cachedMessages)
        return nullptr;
    for (const auto& entry : *context_->cachedMessages) {
        // An upload or information line can have the same base id, so only core messages are
        // considered.
        if (entry->type() == MessageUIObj::CoreMessage && entry->message() &&
            entry->message()->s_basemsgid() == s_basemsgid)
            return entry->message();
    }
    return nullptr;
}

// Compares base ids position by position, so the messages must be in the cache's order. The same
// messages in another order count as different, while a change inside a message with an unchanged
// id does not.
bool V2ChatMessageViewController::msgDifferent(const std::vector<ZuBMMessagePtr>* messages) const {
    if (messages == nullptr)
        return false;
    // Every cached entry counts, upload and information lines too: two messages against a cache of
    // two messages and one upload differ by size alone. A missing context or cache counts as 0,
    // which also keeps the loop below from reaching into it.
    const size_t cached = context_ && context_->cachedMessages ? context_->cachedMessages->size() : 0;
    if (messages->size() != cached)
        return true;
    for (size_t i = 0; i < cached; ++i) {
        if (!(*messages)[i] ||
            (*messages)[i]->s_basemsgid() != (*context_->cachedMessages)[i]->s_basemsgid())
            return true;
    }
    return false;
}

}  // namespace quenda::app
