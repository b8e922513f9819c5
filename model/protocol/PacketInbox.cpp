/*
 * Moves packets from pushing threads to a handler that runs inside drain operations on an
 * operation queue. A push appends to the deque and starts a drain when none is counted; a drain
 * takes one packet after another and ends when it finds the deque empty. Pushes, drains and the
 * timer's watch share one State under one mutex, which is released while the handler runs. Each
 * drain operation owns the State, so packets still queued are handled even after the PacketInbox
 * is gone.
 */
#include "model/protocol/PacketInbox.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "model/protocol/ZUIMSClient.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"

namespace quenda {

struct PacketInbox::State : std::enable_shared_from_this<PacketInbox::State> {
    std::shared_ptr<OperationQueue> queue;
    std::shared_ptr<RequestTimer> timer;
    Handler handler;
    Options options;

    mutable std::mutex mutex;
    std::condition_variable room;
    std::deque<Packet> packets;
    // Drains handed to the queue and not yet ended, whether running or still waiting for a thread.
    // It drops under the same lock that saw the deque empty, so a push that reads 0 must start a
    // new one.
    int drains = 0;
    // Packets taken by drains so far: the watchdog's measure of progress.
    uint64_t taken = 0;
    bool closed = false;
    // Handle of the pending watch; while it is empty, the next push that finds a drain counted
    // arms one.
    std::shared_ptr<void> watch;

    // Called with the lock held.
    void startDrain() {
        ++drains;
        // drain() locks the mutex the caller holds, so addOperation must not run the operation on
        // the spot.
        queue->addOperation([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        std::unique_lock lock(mutex);
        for (;;) {
            if (packets.empty()) {
                --drains;
                return;
            }
            Packet packet = std::move(packets.front());
            packets.pop_front();
            ++taken;
            // A waiting push goes on once half the room is free again, not at every packet.
            if (packets.size() == options.capacity / 2) {
                room.notify_all();
            }
            lock.unlock();
            try {
                handler(packet);
            } catch (...) {
                // An exception that escaped would skip the decrement of drains, and later pushes
                // would rely on a drain that is gone.
                reportUncaughtException(std::current_exception(), "received packet");
            }
            packet = Packet();
            lock.lock();
        }
    }

    // Called with the lock held, while a drain runs and packets wait.
    void armWatch() {
        // Weak, so that a pending watch does not keep the State alive.
        std::weak_ptr<State> weak = weak_from_this();
        const uint64_t seen = taken;
        watch = timer->after(options.stall, [weak, seen] {
            if (auto self = weak.lock()) {
                self->onWatch(seen);
            }
        });
    }

    void onWatch(uint64_t seen) {
        std::lock_guard lock(mutex);
        if (packets.empty() || drains == 0) {
            watch.reset();
            return;
        }
        // An unchanged count means no packet was taken since the watch was armed. One drain is
        // added per watch: with the default options, blocked handlers gain at most one helper from
        // it every 250 ms.
        if (taken == seen && drains < options.maxDrains) {
            startDrain();
        }
        armWatch();
    }
};

std::shared_ptr<PacketInbox> PacketInbox::create(std::shared_ptr<OperationQueue> queue,
                                                 std::shared_ptr<RequestTimer> timer,
                                                 Handler handler) {
    return create(std::move(queue), std::move(timer), std::move(handler), Options{});
}

std::shared_ptr<PacketInbox> PacketInbox::create(std::shared_ptr<OperationQueue> queue,
                                                 std::shared_ptr<RequestTimer> timer,
                                                 Handler handler, Options options) {
    auto state = std::make_shared<State>();
    state->queue = std::move(queue);
    state->timer = std::move(timer);
    state->handler = std::move(handler);
    // With capacity 0 a push would find even an empty inbox full.
    options.capacity = std::max<size_t>(options.capacity, 1);
    options.maxDrains = std::max(options.maxDrains, 1);
    state->options = options;
    return std::shared_ptr<PacketInbox>(new PacketInbox(std::move(state)));
}

PacketInbox::PacketInbox(std::shared_ptr<State> state) : state_(std::move(state)) {}

PacketInbox::~PacketInbox() {
    close();
    std::lock_guard lock(state_->mutex);
    state_->watch.reset();
}

void PacketInbox::push(Packet packet) {
    State& s = *state_;
    std::unique_lock lock(s.mutex);
    // Back-pressure: wait for room while the drains make progress.
    while (s.packets.size() >= s.options.capacity && !s.closed) {
        const uint64_t before = s.taken;
        s.room.wait_for(lock, s.options.stall);
        if (s.taken == before && s.packets.size() >= s.options.capacity && !s.closed) {
            // Stalled: a handler waits, perhaps for a packet still in the socket.
            if (s.drains < s.options.maxDrains) {
                s.startDrain();
            }
            // The packet is then queued beyond capacity, since waiting longer could block the very
            // answer a handler waits for.
            break;
        }
    }
    s.packets.push_back(std::move(packet));
    if (s.drains == 0) {
        s.startDrain();
    } else if (!s.watch) {
        s.armWatch();
    }
}

void PacketInbox::close() {
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
    }
    state_->room.notify_all();
}

size_t PacketInbox::queued() const {
    std::lock_guard lock(state_->mutex);
    return state_->packets.size();
}

}  // namespace quenda
