// The service-account messages fetched after the second login, and the click events sent to
// service accounts.
#include <algorithm>
#include <condition_variable>

#include "model/entity/ZuBMUser.h"
#include "model/message/MsgRequestFields.h"
#include "model/message/ZuBMMessage.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/publicaccount/PublicAccountManager.h"
#include "model/publicaccount/PublicAccountSeviceAgent.h"
#include "model/session/MsgNotifyFieldsOf.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

namespace {

// The whole text must be one number: "42" gives 42, while "42x" gives nullopt because stoll used 2
// of 3 characters. Empty text and values beyond the int64 range make stoll throw, which also ends
// as nullopt.
std::optional<int64_t> int64Of(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used);
        return used == text.size() ? std::optional<int64_t>(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// A message built from the page, the id of the other side of its chat, and whether the message
// service confirmed storing it. The flag stays false until the wait for the service is over.
struct Handed {
    std::shared_ptr<ZuBMMessage> message;
    int64_t opposite = 0;
    bool stored = false;
};

}  // namespace

// Retrieval starts one past the recorded id: with 41 recorded, the first request asks from 42.
void PublicAccountManager::getPublicOfflineMsg(Completion<void> callback) {
    const int64_t mid = getPublicMid();
    LogHelper::logWithLevelAndFormat(0, "离线请求,服务号mid : %lld", static_cast<long long>(mid));
    LogHelper::logWithLevelAndFormat(0, "getPublicOfflineMsg start mid = %lld",
                                     static_cast<long long>(mid));
    loadPublicOfflineMsgFromMId(mid + 1, std::move(callback));
}

// Requests a single page of at most 20 entries; processOfflinePage calls back into this method for
// the next page, so the callback travels along the chain of pages. The closures hold the manager
// weakly: once it is gone the chain ends and the callback is not called.
void PublicAccountManager::loadPublicOfflineMsgFromMId(int64_t mid, Completion<void> callback) {
    ZuIMSGetPublicOfflineMsgRequest request;
    request.type = 1;
    request.chatId = 0;
    request.startMId = mid;
    request.orderType = 1;
    request.size = 20;
    std::weak_ptr<BaseManager> weak = shared_from_this();
    serviceAgent_->loadPublicOfflineMsgWithParam(
        request,
        [weak, callback = std::move(callback)](
            std::shared_ptr<ZuIMSGetPublicOfflineMsgResult> page, ErrorPtr error) mutable {
            auto self = std::static_pointer_cast<PublicAccountManager>(weak.lock());
            if (!self)
                return;
            // A reply without error and without page still counts as a failure, so the callback
            // gets an error in both cases.
            if (error || !page) {
                if (callback)
                    callback(error ? error : makeError(kLibraryErrorDomain, -1, "no page"));
                return;
            }
            // The page waits for the message service; that wait belongs on the manager's own
            // queue, never on the client's.
            self->queue_->async([weak, page, callback = std::move(callback)]() mutable {
                // The manager may have gone away between the reply and this task, so the weak
                // pointer is locked a second time.
                if (auto strong = std::static_pointer_cast<PublicAccountManager>(weak.lock())) {
                    strong->processOfflinePage(page, std::move(callback));
                }
            });
        });
}

// Handles one page in a fixed order: build the messages, mark the seen ones, store them, run the
// event requests, then record the ids. It blocks its thread for up to waitBound().
void PublicAccountManager::processOfflinePage(
    const std::shared_ptr<ZuIMSGetPublicOfflineMsgResult>& page, Completion<void> callback) {
    LogHelper::logWithLevelAndFormat(0, "服务号离线消息结果返回");
    auto current = user();
    const int64_t me = current ? current->uid() : 0;

    // Messages first, built but not yet handed over.
    std::vector<Handed> handed;
    for (const auto& entry : page->data) {
        // An entry without a message packet is passed over and adds no id to the progress recorded
        // at the end.
        if (!entry.message || !entry.message->imPacket)
            continue;
        ZUIMSMsgNotifyObject notice;
        notice.updateMsgNotifyFromOffliePacket(*entry.message->imPacket);
        const MsgNotifyFields fields = msgNotifyFieldsOf(notice);
        auto message = std::make_shared<ZuBMMessage>();
        (void)message->updateWithMsgNotify(fields);
        message->setStatus(ZuBMMessageStatus::Received);
        // The opposite side is the receiver of my own messages and the sender of all others. With
        // me = 7, both 7 to 900 and 900 to 7 give 900.
        handed.push_back({message, fields.from == me ? fields.to : fields.from, false});
    }

    // Events next: "seen" reports mark the page's messages before anyone sees them; every
    // request then takes the live road once the messages are stored.
    std::vector<ZUIMSEventRequestObject> requests;
    std::vector<int64_t> eventMids;
    for (const auto& entry : page->data) {
        if (!entry.event)
            continue;
        LogHelper::logWithLevelAndFormat(1, "公众账号 拉离线消息，返回 数据event.function : %s",
                                         entry.event->function().c_str());
        // Other event functions are only logged; they are not run and their ids are not recorded.
        if (entry.event->function() != "event_request")
            continue;
        // The pointer form of any_cast yields null for data of another type instead of throwing,
        // so such an entry is skipped.
        const auto* packet = std::any_cast<ZUIMSPacketPtr>(&entry.event->data());
        if (packet == nullptr || !*packet)
            continue;
        ZUIMSEventRequestObject request;
        request.updateEventRequestFromPacket(**packet);
        // The second part of the key names the account and the third the last message seen. For
        // "a,900,55" the messages with opposite 900 and a base id up to 55 are marked, on this
        // page only. A key without exactly three parts, or with a part that is no number, marks
        // nothing, but the request is still run below.
        if (request.source == "pachat" && request.type == "seen" && request.key) {
            const auto parts = splitPublicText(*request.key, ',');
            if (parts.size() == 3) {
                const auto account = int64Of(parts[1]);
                const auto seen = int64Of(parts[2]);
                if (account && seen) {
                    for (auto& item : handed) {
                        if (item.opposite == *account &&
                            item.message->s_basemsgid() <= static_cast<uint64_t>(*seen)) {
                            item.message->setIsReadPubOffline(true);
                        }
                    }
                }
            }
        }
        // A request without a positive id is run all the same; it just cannot move the recorded
        // id.
        if (request.mid > 0)
            eventMids.push_back(request.mid);
        requests.push_back(std::move(request));
    }

    // Hand the messages over and wait (bounded) until the message service has stored them.
    auto sink = links().messageSink;
    struct Pending {
        std::mutex mutex;
        std::condition_variable condition;
        size_t answered = 0;
        std::vector<bool> stored;
    };
    // Shared with the completions, because one may answer after the wait has timed out and this
    // method has returned.
    auto pending = std::make_shared<Pending>();
    pending->stored.assign(handed.size(), false);
    for (size_t i = 0; i < handed.size(); ++i) {
        auto done = [pending, i](bool stored) {
            std::lock_guard lock(pending->mutex);
            pending->stored[i] = stored;
            ++pending->answered;
            pending->condition.notify_all();
        };
        // Without a sink each message counts as not stored, so progress stops at the first one
        // with a positive id.
        if (!sink) {
            done(false);
        } else if (handed[i].message->unReceived() != 0) {
            sink->receivedMessage(handed[i].message, done);
        } else {
            sink->syncMessage(handed[i].message, done);
        }
    }
    {
        std::unique_lock lock(pending->mutex);
        // The predicate covers answers that came before the wait began, and a page without
        // messages, where 0 == 0 ends the wait at once. A message unanswered at the time limit
        // keeps stored = false.
        pending->condition.wait_for(lock, waitBound(),
                                    [&] { return pending->answered == handed.size(); });
        // Copied under the lock, so an answer arriving later no longer changes the outcome for
        // this page.
        for (size_t i = 0; i < handed.size(); ++i)
            handed[i].stored = pending->stored[i];
    }

    // Each request as a live one: a "seen" report reads its chat up to the message it names
    // (stored before, or on this page), a "sysServer" command runs.
    for (const auto& request : requests)
        handleEventRequest(request, nullptr);

    // The public message id follows the page in mid order and stops before the first message
    // that was not stored, so the next retrieval fetches it again.
    std::vector<std::pair<int64_t, bool>> done;
    for (const auto& item : handed) {
        if (item.message->mid() > 0)
            done.emplace_back(item.message->mid(), item.stored);
    }
    // Events count as done without a storage answer. They are appended after the messages and the
    // sort is stable, so at an equal id the message is examined first.
    for (int64_t mid : eventMids)
        done.emplace_back(mid, true);
    std::stable_sort(done.begin(), done.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    bool complete = true;
    // With messages 5 (stored) and 7 (not stored) and events 6 and 8, the ids 5 and 6 are recorded
    // and the loop stops at 7. Recording 8 would skip message 7 for good.
    for (const auto& [mid, ok] : done) {
        if (!ok) {
            complete = false;
            break;
        }
        recordPublicMid(mid);
    }
    // Ids recorded before the gap stay recorded, but no further page is requested.
    if (!complete) {
        LogHelper::logWithLevelAndFormat(1, "service account messages not stored; stopping");
        if (callback)
            callback(makeError(kLibraryErrorDomain, -1, "Messages not stored"));
        return;
    }
    // The callback moves on to the next page, so it reports once for the whole chain and not once
    // per page.
    if (page->ackCode == 210 && page->nextMId > 0) {
        loadPublicOfflineMsgFromMId(page->nextMId, std::move(callback));
        return;
    }
    if (callback)
        callback(nullptr);
}

// A menu item without a key cannot be reported and fails right away with -1; a missing control is
// sent as empty text.
void PublicAccountManager::sendMenuEvent(const ZuBMMenuItem& item, PublicAccountId uid,
                                         EventResult result) {
    if (!item.key || item.key->empty()) {
        if (result)
            result(nullptr, makeError(kLibraryErrorDomain, -1));
        return;
    }
    ZuBMEventEvent event{item.control.value_or(""), *item.key, "menu"};
    serviceAgent_->sendEventEventToPubAccount(uid.value(), event, std::move(result));
}

void PublicAccountManager::sendHrefEventWithLinkId(const std::optional<std::string>& linkId,
                                                   PublicAccountId uid, EventResult result) {
    std::string key = linkId.value_or("");
    const std::string prefix = "pa:se:";
    // Searching from the start after each removal also catches a prefix formed by the removal
    // itself: "pa:pa:se:se:9" becomes "pa:se:9" and then "9". Each pass shortens the key, so the
    // loop ends.
    for (size_t at = key.find(prefix); at != std::string::npos; at = key.find(prefix)) {
        key.erase(at, prefix.size());
    }
    // Reached for a missing link id and also for one made up of prefixes alone.
    if (key.empty()) {
        if (result)
            result(nullptr, makeError(kLibraryErrorDomain, -1));
        return;
    }
    serviceAgent_->sendEventEventToPubAccount(uid.value(), ZuBMEventEvent{"click", key, "url"},
                                              std::move(result));
}

}  // namespace quenda
