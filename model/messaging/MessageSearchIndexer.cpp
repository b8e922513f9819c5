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

void MessageSearchIndexer::start() {
    std::lock_guard lock(mutex_);
    open_ = true;
}

void MessageSearchIndexer::catchUp() {
    std::lock_guard lock(mutex_);
    if (!open_)
        return;
    started_ = true;
    request(Clock::now());
}

void MessageSearchIndexer::catchUpSoon() {
    std::lock_guard lock(mutex_);
    if (!open_ || !started_)
        return;
    request(Clock::now() + kSoonAfter);
}

void MessageSearchIndexer::request(Clock::time_point due) {
    if (!porch_)
        return;
    // A catching up already asked for keeps its time, the sooner of the two; one asked while
    // another runs follows it.
    due_ = asked_ ? std::min(due_, due) : due;
    asked_ = true;
    if (!thread_.joinable())
        thread_ = std::thread([this, generation = generation_] { run(generation); });
    wake_.notify_all();
}

void MessageSearchIndexer::stop() {
    std::thread thread;
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        // The thread sees the generation moved on whenever it next looks, whatever is asked or
        // started meanwhile: a later start makes a thread of its own.
        open_ = false;
        started_ = false;
        asked_ = false;
        ++generation_;
        thread = std::move(thread_);
        hook = whileStopping_;
        wake_.notify_all();
    }
    if (hook)
        hook();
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

void MessageSearchIndexer::setStoppingForTesting(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    whileStopping_ = std::move(hook);
}

bool MessageSearchIndexer::waitUntilIdleForTesting(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return wake_.wait_for(lock, timeout, [this] { return !asked_ && running_ == 0; });
}

void MessageSearchIndexer::run(uint64_t generation) {
    // The thread keeps the process's priority: a thread below it could be kept from the processor
    // while it holds the store's write lock, and hold up the writers waiting for it. It gives
    // way to them between slices instead.
    pthread_setname_np(pthread_self(), "search-index");
    std::unique_lock lock(mutex_);
    while (generation_ == generation) {
        if (!asked_) {
            wake_.wait(lock);
            continue;
        }
        if (Clock::now() < due_) {
            wake_.wait_until(lock, due_);
            continue;
        }
        asked_ = false;
        ++running_;
        lock.unlock();
        catchUpNow(generation);
        lock.lock();
        --running_;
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

void MessageSearchIndexer::catchUpNow(uint64_t generation) {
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
            if (generation_ != generation)
                return;
            hook = betweenSlices_;
            // A pause with the lock free, a quarter of the hold: a writer that waited for it
            // takes it now.
            const auto pause = std::clamp<std::chrono::microseconds>(
                held / 4, std::chrono::milliseconds(1), std::chrono::milliseconds(5));
            if (wake_.wait_for(lock, pause,
                               [this, generation] { return generation_ != generation; }))
                return;
        }
        if (hook) {
            hook();
            std::lock_guard lock(mutex_);
            if (generation_ != generation)
                return;
        }
    }
}

}  // namespace quenda
