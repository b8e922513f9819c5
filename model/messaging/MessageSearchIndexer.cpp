#include "model/messaging/MessageSearchIndexer.h"

#include <pthread.h>

#include <algorithm>

#include "model/store/MessageSearchIndex.h"
#include "model/store/ZuBMDbPorch.h"
#include "runtime/log/LogHelper.h"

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
    // The thread keeps the process's priority: a thread below it could be kept from the processor
    // while it holds the store's write lock, and hold up the writers waiting for it. It gives
    // way to them between slices instead.
    pthread_setname_np(pthread_self(), "search-index");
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

MessageSearchIndexer::Figures MessageSearchIndexer::figures() {
    std::lock_guard lock(mutex_);
    return figures_;
}

std::chrono::microseconds MessageSearchIndexer::sliceWork(std::chrono::microseconds commit) {
    return std::clamp<std::chrono::microseconds>(kLongestHold - commit,
                                                 std::chrono::milliseconds(2), kSliceWork);
}

void MessageSearchIndexer::catchUpNow() {
    MessageSearchIndex index(*porch_);
    const Figures before = figures();
    bool lastMerged = false;  // the last slice merged parts of the index rather than index rows
    for (;;) {
        // A slice's finish after its work, like the last ones of its kind: merging writes far
        // more pages at the commit than indexing.
        auto slice =
            index.catchUpSlice(sliceWork(lastMerged ? mergeFinishEstimate_ : finishEstimate_));
        if (!slice.ok()) {
            QUENDA_LOG(2, "search index: catching up stopped: %s",
                       slice.error()->description.c_str());
            return;
        }
        const auto held = slice->held;
        // The finish's processor time, the thread's own work: the disk's sync at the commit is
        // paid by every write of the store, a single message's too, and shrinking the slices for
        // it would only make more of them, each paying it again. A running average.
        auto& estimate = slice->merged ? mergeFinishEstimate_ : finishEstimate_;
        estimate = (estimate * 3 + slice->commitCpu) / 4;
        lastMerged = slice->merged;
        std::function<void()> hook;
        {
            std::unique_lock lock(mutex_);
            ++figures_.slices;
            figures_.rows += slice->rows;
            if (held > figures_.longestHold) {
                figures_.longestHold = held;
                figures_.longestHoldCpu = slice->cpu;
                figures_.longestHoldCommit = slice->commit;
                figures_.longestHoldCommitCpu = slice->commitCpu;
            }
            figures_.mostCpu = std::max(figures_.mostCpu, slice->cpu);
            if (!slice->more) {
                QUENDA_LOG(1, "search index: caught up, %lld rows in %lld slices",
                           static_cast<long long>(figures_.rows - before.rows),
                           static_cast<long long>(figures_.slices - before.slices));
                return;
            }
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
