#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "model/message/MsgRequestFields.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/MessagingEnvironment.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// Sends the user's messages: one message per peer at a time, from a loop that looks at the
// queues every 60 ms while any message waits. A message that waited 600 s in its queue fails
// without being sent; a message the server does not accept (any code but 200, or the reply
// time-out) fails; the next message to the same peer goes all the same.
class ZuBMMsgSendManager : public std::enable_shared_from_this<ZuBMMsgSendManager> {
  public:
    static constexpr std::chrono::milliseconds kTick{60};
    static constexpr double kMaxWaitSeconds = 600;

    // The status changes of a queued message (-1 when it goes out, 2 or 3 at the end), before
    // its completion runs.
    using StatusBlock = std::function<void(const ZuBMMessagePtr& message)>;

    explicit ZuBMMsgSendManager(MessagingEnvironment environment, StatusBlock onStatus = {});
    ~ZuBMMsgSendManager();

    // Queues a message; `queuedAt` (seconds since 1970) is when it started to wait (a message
    // taken back from the store after a restart keeps its own send time).
    void enqueue(ZuBMMessagePtr message, std::optional<SecurityVerification> verification,
                 Completion<MsgRequestAck> answer, std::optional<double> queuedAt = std::nullopt);
    // Fails everything queued (error code -1) and stops the loop.
    void logout();
    size_t queuedCount() const;

    // One turn of the loop (the timer calls it; tests may too).
    void tick();

  private:
    struct Pending {
        ZuBMMessagePtr message;
        std::optional<SecurityVerification> verification;
        std::shared_ptr<Completion<MsgRequestAck>> answer;
        double queuedAt = 0;
    };
    using PeerKey = std::pair<int32_t, int64_t>;

    void scheduleLocked();
    void send(Pending pending, PeerKey key);
    void finish(Pending& pending, PeerKey key, MsgRequestAck ack, ErrorPtr error);

    MessagingEnvironment environment_;
    StatusBlock onStatus_;
    mutable std::mutex mutex_;
    std::map<PeerKey, std::deque<Pending>> queues_;
    std::set<PeerKey> inFlight_;
    std::shared_ptr<void> tickHandle_;
    const std::chrono::steady_clock::time_point loopStart_ = std::chrono::steady_clock::now();
    bool loggedOut_ = false;
};

}  // namespace quenda
