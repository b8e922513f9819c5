#include "model/messaging/ZuBMMsgOfflineManager.h"

#include <atomic>

#include "model/protocol/OfflineRecords.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

constexpr const char* kOfflineDomain = "ZuBMMsgOfflineManager";

}  // namespace

ZuBMMsgOfflineManager::ZuBMMsgOfflineManager(MessagingEnvironment environment, Converter convert,
                                             PageSink sink)
    : environment_(std::move(environment)), convert_(std::move(convert)), sink_(std::move(sink)) {}

void ZuBMMsgOfflineManager::fetch(Completion<void> done) {
    uint64_t chain = 0;
    ZuIMSGetOfflineMsgRequestObject start;
    {
        std::lock_guard lock(mutex_);
        waiting_.push_back(std::move(done));
        // A new connection: its requests have their own retries, its fetch its own pages.
        timeOuts_ = 0;
        pages_ = 0;
        ++link_;
        if (running_) {
            return;
        }
        running_ = true;
        chain = ++chain_;
        start = resume_.value_or(ZuIMSGetOfflineMsgRequestObject{});
    }
    ask(start, chain);
}

void ZuBMMsgOfflineManager::storeWritable() {
    uint64_t chain = 0;
    ZuIMSGetOfflineMsgRequestObject start;
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            return;
        }
        running_ = true;
        chain = ++chain_;
        start = resume_.value_or(ZuIMSGetOfflineMsgRequestObject{});
    }
    LogHelper::logWithLevel(2, "offline messages: the store takes writes again, fetching on");
    ask(start, chain);
}

void ZuBMMsgOfflineManager::ask(const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain) {
    auto client = environment_.client;
    uint64_t link = 0;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || chain != chain_) {
            return;
        }
        link = link_;
    }
    if (!client || client->getCurrentUserID() == 0) {
        fail(makeError(kOfflineDomain, -1, "not signed in"), param, chain, link, Stop::Link,
             false);
        return;
    }
    std::weak_ptr<ZuBMMsgOfflineManager> weak = weak_from_this();
    client->qureyModule().queryGetOfflienMsgWithParam(
        param, Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
                   [weak, chain, link, param](std::shared_ptr<ZuIMSGetOfflineMsgResult> reply,
                                        ErrorPtr error) {
                       auto self = weak.lock();
                       if (!self) {
                           return;
                       }
                       if (error || !reply || (reply->ackCode != 200 && reply->ackCode != 210)) {
                           self->fail(error ? error
                                            : makeError(kOfflineDomain, reply ? reply->ackCode : -1,
                                                        "the offline messages were refused"),
                                      param, chain, link, Stop::Link, isRequestTimeout(error));
                           return;
                       }
                       self->take(param, chain, link, std::move(reply));
                   }));
}

void ZuBMMsgOfflineManager::take(const ZuIMSGetOfflineMsgRequestObject& param, uint64_t chain,
                                 uint64_t link, std::shared_ptr<ZuIMSGetOfflineMsgResult> reply) {
    // Within one mailbox the pages move on only as their last id rises; a reply may name
    // another mailbox, whose ids start afresh.
    const bool sameMailbox =
        reply->offlineType == param.offlineType && reply->offlineId == param.offlineId;
    const bool advanced = !sameMailbox || reply->lastID > param.startID;
    const bool more = reply->ackCode == 210;
    if (more && !advanced) {
        // More pages from a mark that did not move on (its time alone may have): the requests
        // that follow would go on for ever.
        fail(makeError(kOfflineDomain, -3, "the offline pages do not move on"), param, chain, link,
             Stop::Link, false);
        return;
    }
    bool overBound = false;
    {
        std::lock_guard lock(mutex_);
        if (running_ && chain == chain_) {
            timeOuts_ = 0;  // this link answers
            overBound = ++pages_ > pageBound_;
        }
    }
    if (overBound) {
        // Far more pages than any backlog fills: a server that keeps saying more follow. This
        // page is asked again at the next connection.
        fail(makeError(kOfflineDomain, -4, "more offline pages than one fetch takes"), param, chain,
             link, Stop::Link, false);
        return;
    }
    const bool carried = !reply->messageData.empty();
    // The packets are read ahead while the ones before them become messages; each is handled
    // here, in the page's order.
    std::vector<ZuBMMessagePtr> page;
    visitOfflineRecords(reply, [&](OfflineRecord& record) {
        if (!record.notice) {
            if (auto client = environment_.client) {
                client->dispatchOfflineSysMsg(record.packet);
            }
            return;
        }
        if (auto client = environment_.client) {
            ZUIMSMessageModule::noteMessageTime(*client, *record.notice);
        }
        if (auto message = convert_(*record.notice)) {
            page.push_back(std::move(message));
        }
    });
    // After the last page that carried anything, one more request from where it ended says it
    // is held (the server forgets a page only then) and comes back empty. A last page that does
    // not move on cannot be said held so: nothing follows it.
    const bool confirm = !more && carried && advanced;
    const bool hasNext = more || confirm;
    ZuIMSGetOfflineMsgRequestObject next;
    next.startTime = reply->lastTime;
    next.startID = reply->lastID;
    next.offlineType = reply->offlineType;
    next.offlineId = reply->offlineId;
    std::weak_ptr<ZuBMMsgOfflineManager> weak = weak_from_this();
    // The next page is asked for once this one is durably stored, never before, at the latest
    // when it was also told.
    auto asked = std::make_shared<std::atomic<bool>>(false);
    auto askNext = [weak, next, chain, asked, more] {
        if (asked->exchange(true)) {
            return;
        }
        if (auto self = weak.lock()) {
            if (more) {
                self->askAfterPause(next, chain);
            } else {
                self->ask(next, chain);
            }
        }
    };
    std::function<void()> stored;
    if (hasNext) {
        stored = askNext;
    }
    sink_(std::move(page), std::move(stored),
          Completion<void>([weak, param, chain, link, askNext, asked, hasNext](ErrorPtr error) {
              auto self = weak.lock();
              if (!self) {
                  return;
              }
              if (error && !asked->load()) {
                  // Not stored: asked for again from the same start once the store takes
                  // writes, or at the next connection.
                  self->fail(error, param, chain, link, Stop::Store, false);
                  return;
              }
              if (hasNext) {
                  askNext();
                  return;
              }
              self->finish(chain);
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

void ZuBMMsgOfflineManager::finish(uint64_t chain) {
    std::vector<Completion<void>> waiting;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || chain != chain_) {
            return;  // a chain that sign-out ended already
        }
        running_ = false;
        resume_.reset();
        pause_.reset();
        waiting.swap(waiting_);
    }
    for (auto& done : waiting) {
        if (done) {
            done(nullptr);
        }
    }
}

void ZuBMMsgOfflineManager::fail(ErrorPtr error, const ZuIMSGetOfflineMsgRequestObject& param,
                                 uint64_t chain, uint64_t link, Stop stop, bool timedOut) {
    std::vector<Completion<void>> waiting;
    bool again = false;
    {
        std::lock_guard lock(mutex_);
        if (!running_ || chain != chain_) {
            return;  // a chain that sign-out ended already
        }
        waiting.swap(waiting_);
        // A request of a link that was replaced meanwhile goes again on the new one.
        again = (timedOut && ++timeOuts_ <= kTimeOutRetries) ||
                (stop == Stop::Link && link != link_);
        if (!again) {
            running_ = false;
            resume_ = param;
            pause_.reset();
        }
    }
    LogHelper::logWithLevel(2, "offline messages from " + std::to_string(param.startID) + ": " +
                                   error->description +
                                   (again                     ? ", asking again"
                                    : stop == Stop::Store     ? ", asked again once the store writes"
                                                              : ", asked again at the next connection"));
    for (auto& done : waiting) {
        if (done) {
            done(error);
        }
    }
    if (again) {
        ask(param, chain);
    }
}

void ZuBMMsgOfflineManager::setPageBoundForTesting(size_t bound) {
    std::lock_guard lock(mutex_);
    pageBound_ = bound;
}

void ZuBMMsgOfflineManager::logout() {
    std::vector<Completion<void>> waiting;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        ++chain_;
        resume_.reset();
        timeOuts_ = 0;
        pages_ = 0;
        pause_.reset();
        waiting.swap(waiting_);
    }
    for (auto& done : waiting) {
        if (done) {
            done(makeError(kOfflineDomain, -1, "signed out"));
        }
    }
}

}  // namespace quenda
