#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "model/message/MessageChange.h"
#include "model/message/MsgRequestFields.h"
#include "model/message/ZuBMMessage.h"
#include "model/messaging/MessagingEnvironment.h"
#include "runtime/base/ChatKey.h"
#include "platform/foundation/Completion.h"

namespace quenda {

// Sends the user's messages: one message per peer at a time, from a loop that looks at the
// queues every 60 ms while any message waits. While the connection is down a message stays in
// its queue; it goes once the user is signed in again. A message whose request got no answer
// (the reply time-out, or the connection went) or which the engine refused for want of a
// connection goes back to the head of its queue and is sent again with the same client ids,
// which the server answers as a resend: at once while the connection is up, else after the
// next sign-in. A message the server refuses (any code but 200) fails; the next message to the
// same peer goes all the same. A stored message is held at most once, queued or in flight.
//
// A message that never went out fails once it waited 600 s since it was queued, and at
// sign-out. One that went out may be held by the server already, so only the server's answer
// to it (or to its resend, with the ids it gave first) decides it: it never fails for want of
// an answer, by the 600 s or at sign-out. Once it waited 600 s it leaves the head of its queue,
// so that the messages behind it go, and waits aside, in flight, until the next connection
// (resumeAside), when it goes again with a fresh 600 s. At sign-out it is let go undecided: its
// answer is the error kUndecidedCode and its row stays in flight, which the next sign-in sends
// again.
//
// From the moment a message is queued, the manager alone writes its send status and its
// server ids: waiting (1) when queued, in flight (-1) once when it first goes out (it stays so
// while it goes again, also when a later sign-in queues it again), then sent (2, the server's
// ids adopted) or failed (3), once. Every change is reported once.
class ZuBMMsgSendManager : public std::enable_shared_from_this<ZuBMMsgSendManager> {
  public:
    static constexpr std::chrono::milliseconds kTick{60};
    static constexpr double kMaxWaitSeconds = 600;
    // The code of the answer of a message let go at sign-out after it went out: no failure, it
    // stays in flight and goes again at the next sign-in.
    static constexpr int64_t kUndecidedCode = -4;
    static bool isUndecided(const ErrorPtr& error);

    // A status change of a queued message (-1 when it goes out, 2 or 3 at the end), with the
    // values of that moment, reported on the thread that made it and before the message's
    // completion runs.
    using StatusBlock =
        std::function<void(const ZuBMMessagePtr& message, const MessageChange& change)>;

    explicit ZuBMMsgSendManager(MessagingEnvironment environment, StatusBlock onStatus = {});
    ~ZuBMMsgSendManager();

    // Queues a message, waiting (1); `queuedAt` (seconds since 1970) is when it started to wait
    // (a message taken back from the store after a restart keeps its own send time). A message
    // that reads in flight (-1: taken back from the store, it went out before) stays so and
    // starts its wait now. A stored message (its row id set) that is already queued, in flight
    // or aside is not queued again: false, and its answer reports error code -3.
    bool enqueue(ZuBMMessagePtr message, std::optional<SecurityVerification> verification,
                 Completion<MsgRequestAck> answer, std::optional<double> queuedAt = std::nullopt);
    // A new connection: the messages set aside after their 600 s go back to the head of their
    // queues, each with a fresh 600 s.
    void resumeAside();
    // Fails everything queued that never went out (error code -1), lets go of what went out
    // (kUndecidedCode) and stops the loop: the end of one sign-in. The manager takes messages
    // again afterwards, for the next sign-in.
    void logout();
    size_t queuedCount() const;

    // A stored message as the manager knows it: its chat and its row id.
    struct HeldKey {
        ChatKey chat;
        int64_t rowId = 0;
        friend auto operator<=>(const HeldKey&, const HeldKey&) = default;
    };
    static HeldKey heldKeyOf(const ZuBMMessage& message);
    // The stored messages queued or in flight now.
    std::set<HeldKey> heldMessages() const;

    // One turn of the loop (the timer calls it; tests may too).
    void tick();

  private:
    struct Pending {
        ZuBMMessagePtr message;
        std::optional<SecurityVerification> verification;
        Completion<MsgRequestAck> answer;
        double queuedAt = 0;
        // It went out once at least: the server may hold it.
        bool wentOut = false;
    };
    void scheduleLocked();
    // Puts a message whose turn came while the connection was down back at the head of its
    // queue.
    void requeue(Pending pending, ChatKey chat);
    void send(Pending pending, ChatKey chat);
    // `chat`: the queue whose turn the message had (none for one that never went out).
    void finish(Pending& pending, std::optional<ChatKey> chat, MsgRequestAck ack, ErrorPtr error);
    // Lets go of a message that went out without an answer that decides it: its status stays,
    // its answer is kUndecidedCode.
    void letGo(Pending& pending, std::optional<ChatKey> chat, const std::string& why);

    MessagingEnvironment environment_;
    StatusBlock onStatus_;
    mutable std::mutex mutex_;
    std::map<ChatKey, std::deque<Pending>> queues_;
    std::set<ChatKey> inFlight_;
    // Went out, waited 600 s: out of their queues until the next connection, in order.
    std::vector<std::pair<ChatKey, Pending>> aside_;
    std::set<HeldKey> held_;
    std::shared_ptr<void> tickHandle_;
    const std::chrono::steady_clock::time_point loopStart_ = std::chrono::steady_clock::now();
};

}  // namespace quenda
