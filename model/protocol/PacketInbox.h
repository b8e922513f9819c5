#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quenda {

class OperationQueue;
class RequestTimer;

// Carries received packets from the engine's I/O thread to the protocol client's data queue.
//
// One drain operation on the queue handles the packets in arrival order, as many as are
// waiting, so a burst costs one hand-over instead of one per packet. The inbox is bounded: a
// push that finds it full waits (the I/O thread stops reading, so the socket holds the rest)
// until the drain has taken half of it. Nothing is dropped.
//
// A handler may wait for a later packet (a synchronous request waiting for its answer). When the
// drain has started no packet for `stall` while packets wait, a second drain takes over the ones
// behind it (only then can packets be handled out of order), and a push stops waiting for room.
class PacketInbox {
  public:
    using Packet = std::vector<uint8_t>;
    using Handler = std::function<void(const Packet&)>;

    struct Options {
        size_t capacity = 4096;
        std::chrono::milliseconds stall{250};
        // Drains at most running at once, the first one included.
        int maxDrains = 16;
    };

    // `timer` watches for a stalled drain; it must outlive nothing in particular (handles are
    // released when the inbox goes).
    static std::shared_ptr<PacketInbox> create(std::shared_ptr<OperationQueue> queue,
                                               std::shared_ptr<RequestTimer> timer,
                                               Handler handler);
    static std::shared_ptr<PacketInbox> create(std::shared_ptr<OperationQueue> queue,
                                               std::shared_ptr<RequestTimer> timer, Handler handler,
                                               Options options);
    ~PacketInbox();
    PacketInbox(const PacketInbox&) = delete;
    PacketInbox& operator=(const PacketInbox&) = delete;

    // Queues one packet; may wait for room (see above).
    void push(Packet packet);
    // From now on a push never waits, and one waiting now returns. Packets still queued are
    // handled all the same.
    void close();
    // Packets queued and not yet taken by a drain.
    size_t queued() const;

    struct State;

  private:
    explicit PacketInbox(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

}  // namespace quenda
