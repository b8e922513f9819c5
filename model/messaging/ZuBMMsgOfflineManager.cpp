#include "model/messaging/ZuBMMsgOfflineManager.h"

#include <atomic>

#include "model/protocol/OfflineRecords.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

ZuBMMsgOfflineManager::ZuBMMsgOfflineManager(MessagingEnvironment environment, Converter convert,
                                             PageSink sink)
    : environment_(std::move(environment)), convert_(std::move(convert)), sink_(std::move(sink)) {}

void ZuBMMsgOfflineManager::fetch(Completion<void> done) {
    uint64_t chain = 0;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(done));
        if (running_) {
            return;
        }
        running_ = true;
        chain = ++chain_;
    }
    ask({}, chain);
}

bool ZuBMMsgOfflineManager::isCurrent(uint64_t chain) {
    std::lock_guard lock(mutex_);
    return running_ && chain == chain_;
}

void ZuBMMsgOfflineManager::ask(const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain) {
    auto client = environment_.client;
    if (!client || client->getCurrentUserID() == 0) {
        finish(makeError("ZuBMMsgOfflineManager", -1, "not signed in"), chain);
        return;
    }
    if (!isCurrent(chain)) {
        return;
    }
    std::weak_ptr<ZuBMMsgOfflineManager> weak = weak_from_this();
    client->qureyModule().queryGetOfflienMsgWithParam(
        param,
        Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
            [weak, chain](std::shared_ptr<ZuIMSGetOfflineMsgResult> reply, ErrorPtr error) {
                auto self = weak.lock();
                if (!self) {
                    return;
                }
                if (error || !reply || (reply->ackCode != 200 && reply->ackCode != 210)) {
                    self->finish(error ? error
                                       : makeError("ZuBMMsgOfflineManager",
                                                   reply ? reply->ackCode : -1,
                                                   "the offline messages were refused"),
                                 chain);
                    return;
                }
                const bool carried = !reply->messageData.empty();
                // The packets are read ahead while the ones before them become messages; each
                // is handled here, in the page's order.
                std::vector<ZuBMMessagePtr> page;
                visitOfflineRecords(reply, [&](OfflineRecord& record) {
                    if (!record.notice) {
                        if (auto client = self->environment_.client) {
                            client->dispatchOfflineSysMsg(record.packet);
                        }
                        return;
                    }
                    if (auto client = self->environment_.client) {
                        ZUIMSMessageModule::noteMessageTime(*client, *record.notice);
                    }
                    if (auto message = self->convert_(*record.notice)) {
                        page.push_back(std::move(message));
                    }
                });
                // After the last page that carried anything, one more request from where it
                // ended says the page is held (the server forgets a page only then); its empty
                // answer ends the fetch.
                const bool pause = reply->ackCode == 210;
                const bool more = pause || carried;
                auto next = std::make_shared<ZuIMSGetOfflineMsgRequestObject>();
                next->startTime = reply->lastTime;
                next->startID = reply->lastID;
                next->offlineType = reply->offlineType;
                next->offlineId = reply->offlineId;
                // The next page is asked for once this one is durably stored, at the latest when
                // it was also told.
                auto asked = std::make_shared<std::atomic<bool>>(false);
                auto askNext = [weak, next, chain, asked, pause] {
                    if (asked->exchange(true)) {
                        return;
                    }
                    if (auto self = weak.lock()) {
                        if (pause) {
                            self->askAfterPause(*next, chain);
                        } else {
                            self->ask(*next, chain);
                        }
                    }
                };
                std::function<void()> stored;
                if (more) {
                    stored = askNext;
                }
                self->sink_(std::move(page), std::move(stored),
                            Completion<void>([weak, more, chain, askNext](ErrorPtr error) {
                                auto self = weak.lock();
                                if (!self) {
                                    return;
                                }
                                if (error || !more) {
                                    self->finish(error, chain);
                                    return;
                                }
                                askNext();
                            }));
            }));
}

void ZuBMMsgOfflineManager::askAfterPause(const ZuIMSGetOfflineMsgRequestObject& next,
                                          uint64_t chain) {
    std::weak_ptr<ZuBMMsgOfflineManager> weak = weak_from_this();
    std::lock_guard lock(mutex_);
    if (!running_ || chain != chain_) {
        return;  // signed out meanwhile: this chain ends here
    }
    pause_ = environment_.requestTimer().after(kPagePause, [weak, next, chain] {
        if (auto again = weak.lock()) {
            again->ask(next, chain);
        }
    });
}

void ZuBMMsgOfflineManager::finish(ErrorPtr error, uint64_t chain) {
    std::vector<Completion<void>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || chain != chain_) {
            return;  // a chain that sign-out ended already
        }
        running_ = false;
        pause_.reset();
        waiting.swap(waiting_);
    }
    if (error) {
        LogHelper::logWithLevel(2, "offline messages: " + error->description);
    }
    for (auto& done : waiting) {
        if (done) {
            done(error);
        }
    }
}

void ZuBMMsgOfflineManager::logout() {
    uint64_t chain = 0;
    {
        std::lock_guard lock(mutex_);
        chain = chain_;
    }
    finish(makeError("ZuBMMsgOfflineManager", -1, "signed out"), chain);
}

}  // namespace quenda
