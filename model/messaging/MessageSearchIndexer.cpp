#include "model/messaging/MessageSearchIndexer.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/log/LogHelper.h"
#include "model/store/MessageSearchIndex.h"
#include "model/store/ZuBMDbPorch.h"

namespace quenda {

MessageSearchIndexer::MessageSearchIndexer(std::shared_ptr<ZuBMDbPorch> porch)
    : porch_(std::move(porch)) {}

MessageSearchIndexer::~MessageSearchIndexer() {
    stop();
}

void MessageSearchIndexer::catchUp() {
    {
        std::lock_guard lock(mutex_);
        started_ = true;
    }
    request(Clock::now());
}

void MessageSearchIndexer::catchUpSoon() {
    {
        std::lock_guard lock(mutex_);
        if (!started_)
            return;
    }
    request(Clock::now() + kSoonAfter);
}

void MessageSearchIndexer::request(Clock::time_point due) {
    std::lock_guard lock(mutex_);
    if (!porch_)
        return;
    // A catching up already asked for keeps its time, the sooner of the two; one asked while
    // another runs follows it.
    due_ = asked_ ? std::min(due_, due) : due;
    asked_ = true;
    if (!thread_.joinable()) {
        stopping_ = false;
        thread_ = std::thread([this] { run(); });
    }
    wake_.notify_all();
}

void MessageSearchIndexer::stop() {
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        asked_ = false;
        started_ = false;
        thread = std::move(thread_);
        wake_.notify_all();
    }
    if (thread.joinable())
        thread.join();
}

void MessageSearchIndexer::onMessageReceived(const ZuBMMessagePtr&, const std::string&) {
    catchUpSoon();
}

void MessageSearchIndexer::onMessageSent(const ZuBMMessagePtr&) {
    catchUpSoon();
}

void MessageSearchIndexer::onMessageSynced(const ZuBMMessagePtr&, int64_t, bool) {
    catchUpSoon();
}

void MessageSearchIndexer::setBetweenSlicesForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    betweenSlices_ = std::move(hook);
}

bool MessageSearchIndexer::waitUntilIdleForTesting(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [this] { return !asked_ && !running_; });
}

void MessageSearchIndexer::run() {
    pthread_setname_np(pthread_self(), "search-index");
    // Below the threads that store and show messages.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (!asked_) {
            wake_.wait(lock);
            continue;
        }
        if (Clock::now() < due_) {
            wake_.wait_until(lock, due_);
            continue;
        }
        asked_ = false;
        running_ = true;
        lock.unlock();
        catchUpNow();
        lock.lock();
        running_ = false;
        wake_.notify_all();
    }
}

void MessageSearchIndexer::catchUpNow() {
    MessageSearchIndex index(*porch_);
    for (;;) {
        auto slice = index.catchUpSlice(work_);
        if (!slice.ok()) {
            QUENDA_LOG(1, "search index: catching up stopped: %s",
                       slice.error()->description.c_str());
            return;
        }
        // The slice's own commit is part of its hold: the work left for the next one is what
        // keeps the hold under the longest.
        const auto held = slice->held;
        if (held > kLongestHold)
            work_ = std::max<std::chrono::microseconds>(std::chrono::milliseconds(2),
                                                        work_ - (held - kLongestHold));
        else if (held < kLongestHold * 3 / 4)
            work_ = std::min<std::chrono::microseconds>(kSliceWork, work_ + std::chrono::milliseconds(1));
        if (!slice->more)
            return;
        std::function<void()> hook;
        {
            std::unique_lock lock(mutex_);
            if (stopping_)
                return;
            hook = betweenSlices_;
            // A pause with the lock free, a quarter of the hold: a writer that waited for it
            // takes it now.
            const auto pause = std::clamp<std::chrono::microseconds>(
                held / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(5));
            if (wake_.wait_for(lock, pause, [this] { return stopping_; }))
                return;
        }
        if (hook)
            hook();
    }
}

}  // namespace quenda
