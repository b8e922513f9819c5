/*
 * Carries a TCP client connection over two threads of control: bookkeeping and delegate calls run
 * on the delegate queue, while socket calls run on an asio strand served by a shared I/O thread. A
 * read or write becomes an operation at the back of its own deque, and pump starts the front one
 * of each direction when the connection is up and that direction is free. Completions and timers
 * return through guarded, which hops back to the queue and drops whatever belongs to an earlier
 * connection. Time-outs, network errors and disconnects end in close, which moves to the next
 * generation and empties both deques.
 */
#include "model/media/AsyncTcpSocket.h"

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <deque>
#include <thread>

#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/DispatchTimer.h"
#include "platform/foundation/Thread.h"

namespace quenda {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// One background thread runs the I/O of every socket of the process.
asio::io_context& ioContext() {
    struct IoThread {
        asio::io_context context;
        // Without the guard, run() would return as soon as no socket had pending work, the thread
        // would end, and later posts would wait forever.
        asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
        IoThread() {
            // Context and guard are members, so both are fully built before the thread starts in
            // the constructor body.
            startThread([this] { context.run(); }).detach();
        }
    };
    static auto* io = new IoThread;  // lives as long as the process: sockets may outlive statics
    return io->context;
}

// Upper bound of one receive buffer, so a long read does not allocate its whole length at once. A
// read of 150000 bytes asks for at most 65536, then 65536, then 18928.
constexpr size_t kReadChunk = 64 * 1024;

ErrorPtr socketError(int64_t code, const std::string& message) {
    return makeError(AsyncTcpSocket::kErrorDomain, code, message);
}

}  // namespace

struct AsyncTcpSocket::Impl : std::enable_shared_from_this<Impl> {
    // One queued read or write. A read ends when `done` reaches `length`; a write ends when it
    // reaches data.size().
    struct Op {
        uint64_t id = 0;
        std::vector<uint8_t> data;  // read: what arrived; write: what to send
        size_t length = 0;
        size_t done = 0;
        Duration timeout = kNoTimeout;
        // Total time granted to a write so far, its time-out plus the extensions; the delegate
        // gets it as the elapsed time.
        Duration allowed{0};
        long tag = 0;
        // Empty when the operation has no time-out, so callers test it before calling.
        std::function<void()> cancelTimer;
    };
    // connect() takes Idle to Connecting from the calling thread; close() returns to Idle, after
    // which the same object can connect again.
    enum class State { Idle, Connecting, Connected };

    Impl(std::weak_ptr<AsyncTcpSocketDelegate> d, DispatchQueuePtr q)
        : delegate(std::move(d)), queue(std::move(q)), strand(asio::make_strand(ioContext())) {}

    std::weak_ptr<AsyncTcpSocketDelegate> delegate;
    DispatchQueuePtr queue;
    Scheduler scheduler;
    asio::strand<asio::io_context::executor_type> strand;
    std::shared_ptr<tcp::socket> socket;  // used on the strand only

    // Queue-side state: touched on `queue` only, except the atomics.
    std::atomic<State> state{State::Idle};
    // Number of the current connection, raised by each effective close(). Callbacks carry the
    // value they started with, and a mismatch marks them as stale.
    std::atomic<uint64_t> generation{0};
    // Set once by the destructor; from then on target() yields no delegate.
    std::atomic<bool> detached{false};
    // Not reset by close(), so it adds up over successive connections.
    std::atomic<uint64_t> written{0};
    // While a busy flag is set, the front element is the operation in progress. New ones go to the
    // back, which leaves references to the front of a deque valid.
    std::deque<Op> reads, writes;
    bool readBusy = false, writeBusy = false;
    uint64_t nextOpId = 1;

    // Work asked from the queue itself, such as from a delegate callback, runs before the call
    // returns; from elsewhere it is posted.
    void onQueue(std::function<void()> work) {
        if (queue->isCurrent()) {
            work();
        } else {
            queue->async(std::move(work));
        }
    }
    // Runs `work` on the queue if the socket still lives there under the same connection.
    template <class F>
    auto guarded(uint64_t gen, F work) {
        // Wraps a one-shot callback: `work` is moved out when it is called. The first lock only
        // serves to find the queue.
        return [weak = weak_from_this(), gen, work = std::move(work)](auto&&... args) mutable {
            auto self = weak.lock();
            if (!self)
                return;
            self->queue->async(
                [weak, gen, work = std::move(work),
                 args = std::make_tuple(std::forward<decltype(args)>(args)...)]() mutable {
                    // Checked again here because a close may have run while this block waited: a
                    // completion started under generation 3 is dropped once disconnect has made it
                    // 4. The lock also keeps the Impl alive while `work` uses its raw `this`.
                    auto self = weak.lock();
                    if (!self || self->detached || self->generation != gen)
                        return;
                    std::apply(work, std::move(args));
                });
        };
    }
    // Returns the function that cancels the timer. Both kinds of timer pass through guarded, so
    // even a scheduler that fires inline reaches `fire` by way of the queue.
    std::function<void()> schedule(Duration delay, uint64_t gen, std::function<void()> fire) {
        auto wrapped = guarded(gen, std::move(fire));
        if (scheduler)
            return scheduler(delay, std::move(wrapped));
        auto timer = DispatchTimer::after(queue, delay, std::move(wrapped));
        return [timer] { timer->cancel(); };
    }
    std::shared_ptr<AsyncTcpSocketDelegate> target() const {
        return detached ? nullptr : delegate.lock();
    }

    void connected(uint64_t gen, boost::system::error_code ec) {
        (void)gen;
        if (ec) {
            close(socketError(kNetwork, ec.message()));
            return;
        }
        // Set before the callback, so that isConnected() is already true there and operations
        // asked in it can start.
        state = State::Connected;
        if (auto d = target())
            d->socketDidConnect();
        // Starts what was queued before the connection stood. If the delegate disconnected in the
        // callback, the state check in pump stops here.
        pump();
    }

    void pump() {
        if (state != State::Connected || detached)
            return;
        if (!readBusy && !reads.empty())
            startRead();
        // The state is read again because a zero-length read finishes inside startRead, and its
        // callback may have closed the connection.
        if (state == State::Connected && !writeBusy && !writes.empty())
            startWrite();
    }

    void startRead() {
        readBusy = true;
        Op& op = reads.front();
        const uint64_t gen = generation, id = op.id;
        // A negative duration such as kNoTimeout arms no timer; zero does arm one.
        if (op.timeout >= Duration::zero()) {
            op.cancelTimer = schedule(op.timeout, gen, [this, id] {
                // A timer that has already fired may be waiting on the queue when its read
                // finishes, too late to cancel. The id keeps it from closing the connection on
                // behalf of the next read.
                if (readBusy && !reads.empty() && reads.front().id == id) {
                    close(socketError(kReadTimeout, "read timed out"));
                }
            });
        }
        continueRead();
    }
    void continueRead() {
        Op& op = reads.front();
        // Also ends a zero-length read at once, without touching the socket.
        if (op.done >= op.length) {
            finishRead();
            return;
        }
        // Asks for no more than the operation still lacks, so bytes of the next read stay in the
        // socket. If 25 of 40 bytes have arrived, the next buffer holds 15.
        auto buffer =
            std::make_shared<std::vector<uint8_t>>(std::min(op.length - op.done, kReadChunk));
        const uint64_t gen = generation;
        auto handler = guarded(gen, [this, buffer, gen](boost::system::error_code ec, size_t n) {
            if (ec) {
                close(ec == asio::error::eof ? socketError(kClosedByPeer, "closed by peer")
                                             : socketError(kNetwork, ec.message()));
                return;
            }
            // Still the operation that started this receive: one receive is in flight at a time,
            // and a close would have changed the generation.
            Op& op = reads.front();
            op.data.insert(op.data.end(), buffer->begin(), buffer->begin() + static_cast<long>(n));
            op.done += n;
            if (op.done < op.length) {
                const long tag = op.tag;
                if (auto d = target())
                    d->socketDidReadPartialData(n, tag);
                // The callback may have closed the connection or destroyed the socket, in which
                // case the front operation is gone.
                if (generation != gen || detached)
                    return;
                continueRead();
            } else {
                // The last piece is not announced as partial: 100 bytes arriving as 60 and 40 give
                // one partial call of 60, then the full data.
                finishRead();
            }
        });
        // The posted block holds its own pointer to the socket, so a close on the queue cannot
        // free it in between. The handler holds the buffer until the receive completes.
        asio::post(strand, [sock = socket, buffer, handler = std::move(handler),
                            strand = strand]() mutable {
            if (!sock)
                return;
            sock->async_read_some(asio::buffer(*buffer),
                                  asio::bind_executor(strand, std::move(handler)));
        });
    }
    void finishRead() {
        // Taken out and marked free before the callback, so a read asked inside it can start the
        // next operation right away.
        Op op = std::move(reads.front());
        reads.pop_front();
        readBusy = false;
        if (op.cancelTimer)
            op.cancelTimer();
        const uint64_t gen = generation;
        if (auto d = target())
            d->socketDidReadData(std::move(op.data), op.tag);
        // After a close in the callback there is nothing to start; a new connection pumps for
        // itself in connected().
        if (generation == gen)
            pump();
    }

    void startWrite() {
        writeBusy = true;
        Op& op = writes.front();
        const uint64_t gen = generation, id = op.id;
        if (op.timeout >= Duration::zero()) {
            op.allowed = op.timeout;
            armWriteTimer(gen, id, op.timeout);
        }
        continueWrite();
    }
    // Each expiry asks the delegate for more time. With a time-out of 30000 ms and an extension of
    // 10000, the delegate is first told 30000, a 10000 ms timer follows, and the next call tells
    // 40000.
    void armWriteTimer(uint64_t gen, uint64_t id, Duration delay) {
        writes.front().cancelTimer = schedule(delay, gen, [this, id, gen] {
            if (!writeBusy || writes.empty() || writes.front().id != id)
                return;
            Op& op = writes.front();
            Duration extension{0};
            if (auto d = target())
                extension = d->shouldTimeoutWrite(op.tag, op.allowed, op.done);
            // The delegate may have disconnected while answering, which removes the operation.
            if (generation != gen || writes.empty() || writes.front().id != id)
                return;
            if (extension > Duration::zero()) {
                writes.front().allowed += extension;
                armWriteTimer(gen, id, extension);
            } else {
                close(socketError(kWriteTimeout, "write timed out"));
            }
        });
    }
    void continueWrite() {
        Op& op = writes.front();
        if (op.done >= op.data.size()) {
            finishWrite();
            return;
        }
        // A copy of the unsent rest, because close() may clear the deque while the strand still
        // sends from it. After 70 of 100 bytes, it holds the last 30.
        auto bytes = std::make_shared<std::vector<uint8_t>>(
            op.data.begin() + static_cast<long>(op.done), op.data.end());
        const uint64_t gen = generation;
        auto handler = guarded(gen, [this, gen](boost::system::error_code ec, size_t n) {
            if (ec) {
                close(socketError(kNetwork, ec.message()));
                return;
            }
            Op& op = writes.front();
            op.done += n;
            // Counts bytes accepted by the local system, which does not mean that the peer has
            // received them.
            written += n;
            if (op.done < op.data.size()) {
                const long tag = op.tag;
                if (auto d = target())
                    d->socketDidWritePartialData(n, tag);
                if (generation != gen || detached)
                    return;
                continueWrite();
            } else {
                finishWrite();
            }
        });
        asio::post(strand,
                   [sock = socket, bytes, handler = std::move(handler), strand = strand]() mutable {
                       if (!sock)
                           return;
                       // One call may take only part of the bytes; continueWrite then sends the
                       // rest. The completion handler holds `bytes` until then.
                       sock->async_write_some(
                           asio::buffer(*bytes),
                           asio::bind_executor(strand, [bytes, handler = std::move(handler)](
                                                           boost::system::error_code ec,
                                                           size_t n) mutable { handler(ec, n); }));
                   });
    }
    void finishWrite() {
        Op op = std::move(writes.front());
        writes.pop_front();
        writeBusy = false;
        if (op.cancelTimer)
            op.cancelTimer();
        const uint64_t gen = generation;
        if (auto d = target())
            d->socketDidWriteData(op.tag);
        if (generation == gen)
            pump();
    }

    // Ends the connection: drops every queued read and write and tells the delegate.
    void close(ErrorPtr error, bool notify = true) {
        // Makes a second close a no-op, so the delegate hears of each connection's end at most
        // once.
        if (state == State::Idle)
            return;
        state = State::Idle;
        // Completions and timers still on their way from the old connection now fail the check in
        // guarded.
        ++generation;
        for (auto* ops : {&reads, &writes}) {
            for (auto& op : *ops) {
                if (op.cancelTimer)
                    op.cancelTimer();
            }
            ops->clear();
        }
        readBusy = writeBusy = false;
        // Closing on the strand keeps it from running at the same moment as another call on this
        // socket. Pending operations then complete with an error that guarded drops.
        asio::post(strand, [sock = std::move(socket)] {
            if (!sock)
                return;
            boost::system::error_code ignored;
            sock->shutdown(tcp::socket::shutdown_both, ignored);
            sock->close(ignored);
        });
        socket.reset();
        // Told last, with the state already Idle and the deques empty, so the delegate can connect
        // again from this callback.
        if (notify) {
            if (auto d = target())
                d->socketDidDisconnect(std::move(error));
        }
    }
};

std::shared_ptr<AsyncTcpSocket> AsyncTcpSocket::create(
    std::weak_ptr<AsyncTcpSocketDelegate> delegate, std::shared_ptr<DispatchQueue> delegateQueue) {
    // The constructor is private, which rules out make_shared here.
    std::shared_ptr<AsyncTcpSocket> socket(new AsyncTcpSocket);
    socket->impl_ = std::make_shared<Impl>(std::move(delegate), std::move(delegateQueue));
    return socket;
}

AsyncTcpSocket::~AsyncTcpSocket() {
    // Set at once on the destroying thread, ahead of the close that may have to wait for the
    // queue. The captured Impl outlives this object until that close has run.
    impl_->detached = true;
    impl_->onQueue([impl = impl_] { impl->close(nullptr, false); });
}

void AsyncTcpSocket::setScheduler(Scheduler scheduler) {
    impl_->onQueue([impl = impl_, scheduler = std::move(scheduler)]() mutable {
        // Applies to timers armed from now on; an empty scheduler brings back the real timers.
        impl->scheduler = std::move(scheduler);
    });
}

ErrorPtr AsyncTcpSocket::connect(const std::string& host, uint16_t port) {
    boost::system::error_code ec;
    // Parses numeric addresses only, with no name lookup: "localhost" gives kBadAddress.
    const auto address = asio::ip::make_address(host, ec);
    if (ec || port == 0)
        return socketError(kBadAddress, "not an address: " + host);
    auto expected = Impl::State::Idle;
    // The atomic exchange lets exactly one of several simultaneous calls proceed. Failures after
    // this point reach the delegate through socketDidDisconnect.
    if (!impl_->state.compare_exchange_strong(expected, Impl::State::Connecting)) {
        return socketError(kAlreadyConnected, "already connected");
    }
    const uint64_t gen = impl_->generation;
    impl_->onQueue([impl = impl_, gen, endpoint = tcp::endpoint(address, port)] {
        // A disconnect that ran on the queue first has raised the generation, so this attempt is
        // dropped.
        if (impl->generation != gen)
            return;
        // Built on the strand, which therefore is the default executor of its completions.
        auto sock = std::make_shared<tcp::socket>(impl->strand);
        impl->socket = sock;
        auto handler = impl->guarded(gen, [raw = impl.get(), gen](boost::system::error_code ec) {
            raw->connected(gen, ec);
        });
        asio::post(impl->strand, [sock, endpoint, handler = std::move(handler)]() mutable {
            sock->async_connect(endpoint, std::move(handler));
        });
    });
    return nullptr;
}

void AsyncTcpSocket::writeData(std::vector<uint8_t> data, Duration timeout, long tag) {
    impl_->onQueue([impl = impl_, data = std::move(data), timeout, tag]() mutable {
        Impl::Op op;
        op.id = impl->nextOpId++;
        op.length = data.size();
        op.data = std::move(data);
        op.timeout = timeout;
        op.tag = tag;
        impl->writes.push_back(std::move(op));
        impl->pump();
    });
}

void AsyncTcpSocket::readDataToLength(size_t length, Duration timeout, long tag) {
    impl_->onQueue([impl = impl_, length, timeout, tag] {
        Impl::Op op;
        op.id = impl->nextOpId++;
        op.length = length;
        op.timeout = timeout;
        op.tag = tag;
        impl->reads.push_back(std::move(op));
        impl->pump();
    });
}

void AsyncTcpSocket::disconnect() {
    // A null error tells the delegate that the close was asked for. Unfinished writes are dropped,
    // not flushed.
    impl_->onQueue([impl = impl_] { impl->close(nullptr); });
}

uint64_t AsyncTcpSocket::bytesWritten() const {
    return impl_->written;
}

bool AsyncTcpSocket::isConnected() const {
    return impl_->state == Impl::State::Connected;
}

}  // namespace quenda
