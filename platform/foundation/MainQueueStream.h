#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace quenda {

namespace detail {

// A run of one stream's entries that sits in the main queue as one item. The queue calls both
// on the main thread: take under its lock, deliverTaken without it.
class MainQueueRun {
  public:
    virtual ~MainQueueRun() = default;
    // Moves the next entry aside for deliverTaken and answers true; with none left, closes the
    // run (it takes no more entries) and answers false: the queue lets it go.
    virtual bool take() = 0;
    // Delivers the entry take moved aside.
    virtual void deliverTaken() = 0;
};

// Takes a lock held only for a few instructions at a time, trying for a moment before
// sleeping on it: a thread put to sleep behind the other costs both a system call.
void lockBriefly(std::mutex& mutex);

// The stamp of the queue's last item (each item appended gets a new one); read without the
// queue's lock.
uint64_t mainQueueTailStamp();
// Appends `run`, already holding an entry, as the queue's last item and calls
// `queued(context, its stamp)` under the queue's lock; wakes the host as MainQueue::post does.
void postMainQueueRun(std::shared_ptr<MainQueueRun> run,
                      void (*queued)(void* context, uint64_t stamp), void* context);

}  // namespace detail

// Entries told on any thread and delivered to one handler on the main thread, in the order they
// were told and in order with all other work posted to MainQueue, as if each entry were posted
// by itself (the host may end a slice between two entries). What it saves: an entry told while
// this stream's run is the queue's last item joins that run, under the stream's own lock, so a
// burst costs one queue item and at most one wake-up, and the teller does not contend for the
// queue's lock with the main thread taking the burst.
// A cache line's size, for the fields one thread writes while another reads its own.
inline constexpr std::size_t kMainQueueStreamLine = 64;

template <class Entry>
class MainQueueStream {
  public:
    using Handler = std::function<void(Entry&)>;
    explicit MainQueueStream(Handler handler)
        : shared_(std::make_shared<Shared>(std::move(handler))) {}
    MainQueueStream(const MainQueueStream&) = delete;
    MainQueueStream& operator=(const MainQueueStream&) = delete;
    // Entries still queued are delivered after the stream object goes (the handler guards what
    // it touches, as any posted work does).
    ~MainQueueStream() {
        std::shared_ptr<Run> spare;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->gone = true;
            spare = std::move(shared_->spare);
        }
    }

    void post(Entry entry) {
        {
            detail::lockBriefly(shared_->mutex);
            std::lock_guard lock(shared_->mutex, std::adopt_lock);
            // The open run is still the last item: nothing was queued after it.
            if (shared_->open != nullptr && shared_->openStamp == detail::mainQueueTailStamp()) {
                shared_->open->incoming_.push_back(std::move(entry));
                return;
            }
        }
        std::shared_ptr<Run> run;
        {
            detail::lockBriefly(shared_->mutex);
            std::lock_guard lock(shared_->mutex, std::adopt_lock);
            run = std::move(shared_->spare);
        }
        // A closed run is used again (a teller that the main thread keeps up with starts a run
        // for almost every entry); the run is this teller's alone until it is queued.
        if (run == nullptr)
            run = std::make_shared<Run>(shared_);
        run->incoming_.push_back(std::move(entry));
        Run* made = run.get();
        struct Queued {
            Shared* shared;
            Run* run;
        } queued{shared_.get(), made};
        detail::postMainQueueRun(
            std::move(run),
            [](void* context, uint64_t stamp) {
                // Under the queue's lock (taken before the stream's, never after it).
                auto* q = static_cast<Queued*>(context);
                detail::lockBriefly(q->shared->mutex);
                std::lock_guard lock(q->shared->mutex, std::adopt_lock);
                q->shared->open = q->run;
                q->shared->openStamp = stamp;
            },
            &queued);
    }

  private:
    class Run;
    // What the stream's runs share with it: the lock over the open run's incoming entries.
    // The tellers' fields and the main thread's sit on cache lines of their own: a teller
    // writing while the main thread delivers would otherwise move the line to and fro with
    // every entry.
    struct Shared {
        explicit Shared(Handler h) : handler(std::move(h)) {}
        alignas(kMainQueueStreamLine) std::mutex mutex;
        // The run entries join while it is the queue's last item; null once it is closed.
        Run* open = nullptr;
        uint64_t openStamp = 0;
        // The last run closed, kept for the next burst; none once the stream is gone (the run
        // holds this).
        std::shared_ptr<Run> spare;
        bool gone = false;
        alignas(kMainQueueStreamLine) const Handler handler;
    };

    class Run final : public detail::MainQueueRun, public std::enable_shared_from_this<Run> {
      public:
        explicit Run(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
            incoming_.reserve(kFirstRoom);
        }
        bool take() override {
            if (next_ == outgoing_.size()) {
                // What joined since the last look, taken in one go under the stream's lock.
                outgoing_.clear();
                next_ = 0;
                detail::lockBriefly(shared_->mutex);
                std::lock_guard lock(shared_->mutex, std::adopt_lock);
                outgoing_.swap(incoming_);
                if (outgoing_.empty()) {
                    if (shared_->open == this)
                        shared_->open = nullptr;
                    if (!shared_->gone && shared_->spare == nullptr)
                        shared_->spare = this->shared_from_this();
                    return false;
                }
            }
            taken_ = std::move(outgoing_[next_]);
            ++next_;
            return true;
        }
        void deliverTaken() override {
            Entry entry = std::move(taken_);
            taken_ = Entry();
            shared_->handler(entry);
        }

        // Under the stream's lock.
        alignas(kMainQueueStreamLine) std::vector<Entry> incoming_;

      private:
        static constexpr std::size_t kFirstRoom = 16;
        // The main thread's own: what take hands out, in order.
        alignas(kMainQueueStreamLine) std::shared_ptr<Shared> shared_;
        std::vector<Entry> outgoing_;
        std::size_t next_ = 0;
        Entry taken_{};
    };

    std::shared_ptr<Shared> shared_;
};

}  // namespace quenda
