#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "model/messaging/MessagingEnvironment.h"

namespace quenda {

class ZuBMDbPorch;

// Keeps the message search index caught up with the store, away from the message service's
// queue: a thread of its own runs slices of catching up (MessageSearchIndex), each holding the
// store's write lock for a short while, and pauses between them so that the store's other
// writers (received messages, send statuses) take the lock in between: it gives way to them.
//
// Each sign-in opens it (start) and, once the sign-in's own work is done, catches up (catchUp);
// after that, messages stored are caught up soon after (catchUpSoon, a burst taken in one go).
// Storing a message does no index work itself. Sign-out closes it (stop): what is asked after
// that, a sign-in's catching up that comes late or a message stored meanwhile, does nothing until
// the next sign-in opens it again.
class MessageSearchIndexer : public IMessageListener {
  public:
    // How long one slice works before it commits, and the longest it may hold the write lock.
    static constexpr std::chrono::milliseconds kSliceWork{12};
    static constexpr std::chrono::milliseconds kLongestHold{20};
    // How long after a message is stored its catching up starts.
    static constexpr std::chrono::milliseconds kSoonAfter{1000};

    explicit MessageSearchIndexer(std::shared_ptr<ZuBMDbPorch> porch);
    ~MessageSearchIndexer() override;
    MessageSearchIndexer(const MessageSearchIndexer&) = delete;
    MessageSearchIndexer& operator=(const MessageSearchIndexer&) = delete;

    // At sign-in: catchUp works from now until stop.
    void start();
    // Catches the index up now, and from now on soon after messages are stored; nothing unless
    // started.
    void catchUp();
    // Catches up a little later; nothing before the first catchUp since start.
    void catchUpSoon();
    // Closes the indexer (at sign-out and quit): stops the thread after the slice in hand and
    // waits for it; nothing asked after this starts a thread until start.
    void stop();

    // IMessageListener: each message stored.
    void onMessageReceived(const ZuBMMessagePtr& message, const std::string& source) override;
    void onMessageSent(const ZuBMMessagePtr& message) override;
    void onMessageSynced(const ZuBMMessagePtr& message, int64_t unreadCount,
                         bool background) override;

    // What the catching up did since the indexer was made: slices run, rows indexed, the longest
    // hold of the write lock and what it was made of, and the most processor time a slice used
    // under the lock.
    struct Figures {
        int64_t slices = 0;
        int64_t rows = 0;
        std::chrono::microseconds longestHold{0};
        // Of the longest hold: the thread's processor time, the time after the slice's work was
        // up (the runs counted and the commit), and of that the processor time.
        std::chrono::microseconds longestHoldCpu{0};
        std::chrono::microseconds longestHoldCommit{0};
        std::chrono::microseconds longestHoldCommitCpu{0};
        std::chrono::microseconds mostCpu{0};
    };
    Figures figures();

    // How long a slice works: what is left of kLongestHold after its finish (the runs counted
    // and the commit), as long as the processor took for the finishes of its kind (indexing
    // rows, or merging the index's parts) lately (`commit`, a running average), between 2 ms and
    // kSliceWork.
    static std::chrono::microseconds sliceWork(std::chrono::microseconds commit);

    // Tests: runs on the indexer's thread between two slices (with the write lock free); it may
    // wait there as long as it likes.
    void setBetweenSlicesForTesting(std::function<void()> hook);
    // Tests: runs in stop() once the thread is told to stop, before stop waits for it.
    void setStoppingForTesting(std::function<void()> hook);
    // Tests: waits until nothing is asked and no slice runs; false when `timeout` passed first.
    bool waitUntilIdleForTesting(std::chrono::milliseconds timeout);

  private:
    using Clock = std::chrono::steady_clock;
    // With mutex_ held.
    void request(Clock::time_point due);
    // The thread of one opening: it ends when stop moves generation_ on.
    void run(uint64_t generation);
    // The slices of one catching up, until nothing is left or the indexer stops.
    void catchUpNow(uint64_t generation);

    const std::shared_ptr<ZuBMDbPorch> porch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool open_ = false;        // start was called, stop not since
    bool started_ = false;     // catchUp was called since start
    bool asked_ = false;       // a catching up is due at due_
    int running_ = 0;          // catching ups that run (an old thread may finish its slice)
    uint64_t generation_ = 0;  // moved on by each stop: the threads of before end
    Clock::time_point due_{};
    std::function<void()> betweenSlices_;
    std::function<void()> whileStopping_;
    std::chrono::microseconds finishEstimate_{std::chrono::milliseconds(5)};
    std::chrono::microseconds mergeFinishEstimate_{std::chrono::milliseconds(5)};
    Figures figures_;
};

}  // namespace quenda
