/*
 * Runs one TCP connection to the server on an I/O thread of its own, from choosing the host
 * through the handshake to keep-alives and tear-down. Calls such as connect and disconnect only
 * post work to that thread, and outcomes come back through the delegate. Received bytes go to
 * WireSession::feed, and the session answers through the listener callbacks, which queue frames,
 * set read time-outs, close the connection or hand payloads on. Outgoing frames share one queue
 * with a single write in flight. commonInit must come before addDelegate, because it clears the
 * delegate, and commonDeinit must stop the thread before the objects its handlers use are freed.
 */
#include "core/engine/ZuSocket.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <ctime>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/engine/DataCenter.h"
#include "core/engine/IMRSA.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/WireFrame.h"
#include "core/engine/WireSession.h"
#include "core/engine/ZuCoreConfig.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda::engine {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

namespace {

// Size of one socket read, not a limit on a frame: a longer frame arrives over several reads and
// the session puts it together from successive feed calls.
constexpr int32_t kReadChunk = 1024;
// Counted in units of timing_.second, like the write and read time-outs, so a shorter unit shrinks
// them together: with a unit of 10 ms the connect limit is 150 ms.
constexpr int32_t kConnectTimeout = 15;
constexpr int32_t kKeepAliveWriteTimeout = 10;
// Used when no server host name is configured at all.
constexpr const char* kDefaultServerHost = "localhost";

// Called from the I/O thread and from callers' threads, hence localtime_r with a local buffer
// instead of localtime's shared one. The format yields 19 characters, which fit in the 32 with
// their terminator.
std::string socketLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

}  // namespace

// Holds the state behind ZuSocket and acts as the session's listener. Its handlers run on the I/O
// thread and capture a plain pointer to it, so it has to outlive that thread's work.
struct ZuSocket::Impl final : WireSessionListener {
    // One queued write.
    struct AsyncWritePacket {
        // Has to stay unmoved until the write completes, since asio only refers to the buffer. The
        // completion handler therefore holds a shared pointer to the packet.
        std::vector<uint8_t> bytes;
        uint32_t length = 0;
        int32_t timeoutSeconds = 0;
        int32_t carried = 0;
    };

    // A timer whose handler can tell a late expiry after a cancel: every arm and cancel moves the
    // generation on, and a handler of an older generation counts as cancelled.
    struct Timer {
        explicit Timer(asio::io_context& io) : timer(io) {}
        asio::steady_timer timer;
        uint64_t generation = 0;
    };

    Impl(ZuSocket& owner, DataCenter& dataCenter, ZuCoreConfig& config, ZuSocketTiming timing)
        : owner_(owner), dataCenter_(dataCenter), config_(config), timing_(timing) {}

    ZuSocket& owner_;
    DataCenter& dataCenter_;
    ZuCoreConfig& config_;
    ZuSocketTiming timing_;

    // The presence of io_ doubles as the set-up mark that inited() tests. The socket and the
    // timers are bound to it, so it is created before them and destroyed after them.
    std::unique_ptr<asio::io_context> io_;
    // Keeps run() from returning while no operation is pending, for instance between commonInit
    // and the first connect.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    // Becomes ready when run() has returned. std::thread::join has no time limit, so commonDeinit
    // waits on this future first and joins only once the thread is known to be finishing.
    std::future<void> threadDone_;
    std::unique_ptr<tcp::socket> socket_;
    std::unique_ptr<IMRSA> rsa_;
    std::unique_ptr<WireSession> session_;
    std::unique_ptr<Timer> keepAliveTimer_, echoTimer_, writeTimer_, readTimer_, connectTimer_;
    // Atomic because addDelegate stores it from a caller's thread while I/O handlers load it. Each
    // use loads it once into a local and tests that, so a concurrent clear cannot fall between
    // test and call.
    std::atomic<ZuSocketDelegate*> delegate_{nullptr};

    // Guards host_ and port_, which the I/O thread writes on each attempt while relocate_ip and
    // dumpSelf read them from other threads.
    mutable std::mutex hostMutex_;
    std::string host_;
    uint32_t port_ = 0;
    int32_t mode_ = 0;

    // I/O thread only.
    std::array<uint8_t, kReadChunk> readBuffer_{};
    // True from the start of a read until its handler runs. wireReadTimeout uses it to decide
    // between arming the timer for the running read and leaving the value for the next one.
    bool readPending_ = false;
    int32_t nextReadTimeout_ = 0;
    uint64_t connection_ = 0;  // moves on at every disconnect
    Clock::time_point lastKeepAlive_{};
    std::atomic<int64_t> lastSendSeconds_{0};
    std::atomic<int64_t> lastRecvSeconds_{0};
    // When bytes last came in (only a read moves it): the echo check counts from the later of it
    // and the keep-alive that waits for its echo.
    Clock::time_point lastRecv_{};
    RecordedBlock pendingCookie_;
    int32_t pendingCookieLength_ = 0;

    // Guards queue_ and current_. A non-empty current_ means a write is in flight and the frames
    // in queue_ have to wait for its completion.
    std::mutex queueMutex_;
    std::deque<std::shared_ptr<AsyncWritePacket>> queue_;
    std::shared_ptr<AsyncWritePacket> current_;

    // Guards the connect statistics: statPending_ is the entry of the running attempt, statText_
    // collects finished entries, and statOut_ backs the pointer last handed to a caller.
    std::mutex statMutex_;
    std::string statText_;
    std::string statPending_;
    std::string statOut_;
    bool statRecording_ = false;
    Clock::time_point statStart_{};

    bool inited() const { return io_ != nullptr; }
    ZuSocketDelegate* delegate() const { return delegate_.load(); }
    Clock::duration units(int64_t n) const { return n * timing_.second; }
    // Rounds down to whole units: 2990 ms with a unit of 1000 ms gives 2. Callers that compare
    // against an interval therefore wait slightly longer, never shorter.
    int64_t wholeUnitsSince(Clock::time_point since) const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since) /
               timing_.second;
    }

    template <typename F>
    void post(F&& work) {
        // Without a set-up the work is dropped silently, so a caller that needs to report this
        // tests inited() itself.
        if (io_) {
            asio::post(*io_, std::forward<F>(work));
        }
    }

    // Arms `timer` for n units; `fire(cancelled)` runs on expiry or cancel.
    template <typename F>
    void arm(Timer& timer, int64_t n, F fire) {
        // An expiry that is already queued can no longer be cancelled in asio and arrives without
        // an error. The number catches it: armed as 4, then cancelled to 5, the late handler finds
        // 4 != 5 and counts as cancelled. Arming again has the same effect on the previous wait.
        const uint64_t generation = ++timer.generation;
        timer.timer.expires_after(units(n));
        timer.timer.async_wait([&timer, generation, fire](const error_code& ec) {
            fire(ec == asio::error::operation_aborted || generation != timer.generation);
        });
    }
    void cancel(Timer& timer) {
        ++timer.generation;
        timer.timer.cancel();
    }

    // --- connect ---------------------------------------------------------------------------

    void connectToHost(int32_t mode) {
        mode_ = mode;
        // Set before the host is chosen, so the delegate callback that follows and any state()
        // query already see an attempt in progress.
        session_->setState(kStateConnecting);
        if (auto* d = delegate()) {
            d->socketStreamWillConnect(&owner_, 0);
        }
        std::string host;
        uint32_t port = 0;
        // Has to run before host_runout() is asked, because BestHost is what sets that flag. While
        // relocation entries remain they win; after that come the cached address, then a
        // "host.host_name_p1" name, then BestHost's own answer.
        const HostNamePort best = config_.BestHost();
        if (!config_.host_runout()) {
            host = best.ip;
            port = best.port;
        } else if (config_.isEnableCacheIp() != 0 && dataCenter_.isCacheHost() &&
                   dataCenter_.retryCacheTimes() > 0) {
            host = dataCenter_.cacheHostName();
            port =
                dataCenter_.cachePort() == DataCenter::kNoCachePort ? 0 : dataCenter_.cachePort();
            // Uses up one of the limited tries of the cached address. When none is left the next
            // attempt falls through to the configured names, and a successful connect resets the
            // count.
            dataCenter_.retryCacheTimesCountDown();
        } else if (std::string preferred = config_.hostName_p1(); !preferred.empty()) {
            host = preferred;
            port = best.port;
        } else {
            host = best.ip;
            port = best.port;
        }
        // Zero stands for no port given, either from the configuration or from a cached address
        // without a port, and becomes 1863.
        if (port == 0) {
            port = ZuCoreConfig::kDefaultPort;
        }
        if (host.empty()) {
            host = kDefaultServerHost;
        }
        {
            std::lock_guard lock(hostMutex_);
            host_ = host;
            port_ = port;
        }
        PrintLog("\n[%s]zucore connect: %s:%u\n", socketLocalTime().c_str(), host.c_str(), port);

        PrintLog("\n[%s] begin resolve ip", socketLocalTime().c_str());
        // Resolution is synchronous and blocks the I/O thread, so reads, writes and timer handlers
        // wait until it returns. The connect timer is armed only afterwards and does not cover
        // this time.
        tcp::resolver resolver(*io_);
        error_code ec;
        const auto endpoints = resolver.resolve(host, std::to_string(port & 0xFFFF),
                                                tcp::resolver::address_configured, ec);
        PrintLog("\n[%s] end resolve ip", socketLocalTime().c_str());
        if (ec || endpoints.empty()) {
            if (!ec) {
                ec = asio::error::host_not_found;
            }
            // A failed lookup can return at once. The pause of one unit keeps a caller that
            // reconnects on every failure from spinning.
            std::this_thread::sleep_for(units(1));
            session_->setState(kStateDisconnected);
            handleConnectTimeout(ec, false);
            return;
        }
        const std::string address = endpoints.begin()->endpoint().address().to_string();
        if (!address.empty()) {
            // The first resolved address is remembered before the connect has succeeded, in
            // numeric form, so a later attempt that uses the cache needs no name lookup.
            dataCenter_.setCacheHostName(address);
            dataCenter_.setCachePort(static_cast<uint16_t>(port));
        }
        {
            std::lock_guard lock(statMutex_);
            // An entry that is still open is kept, so an attempt never overwrites the start time
            // of another. The entry so far reads "|address port unixtime " and finishStatEntry
            // adds the duration and the cut-off mark.
            if (!statRecording_) {
                statStart_ = Clock::now();
                statPending_ = "|" + address + " " + std::to_string(port) + " " +
                               std::to_string(std::time(nullptr)) + " ";
                statRecording_ = true;
            }
        }
        // The handler carries the number of the connection it belongs to. If the attempt starts at
        // 7 and a disconnect moves the counter to 8, a completion carrying 7 is recognised as
        // stale and ignored.
        const uint64_t connection = connection_;
        asio::async_connect(
            *socket_, endpoints,
            [this, mode, connection](const error_code& error, const tcp::endpoint&) {
                handleConnectDone(error, mode, connection);
            });
        // Expiry passes expired = true and fails the attempt. A cancel passes false together with
        // operation_aborted, which handleConnectTimeout takes as neither a time-out nor a resolver
        // failure.
        arm(*connectTimer_, kConnectTimeout, [this](bool cancelled) {
            handleConnectTimeout(asio::error::operation_aborted, !cancelled);
        });
    }

    // Ends the connect step: a success starts the login that the mode asks for and then the read
    // loop, while a failure closes the socket and reports a code. A stale or aborted completion
    // leaves before touching the timer or the statistics, which may already serve a newer attempt.
    void handleConnectDone(const error_code& ec, int32_t mode, uint64_t connection) {
        PrintLog("\n[%s]ZuSocket::handleConnectDone", socketLocalTime().c_str());
        if (ec == asio::error::operation_aborted || connection != connection_) {
            PrintLog("\nhandleConnectDone: aborted");
            return;
        }
        cancel(*connectTimer_);
        finishStatEntry(false);
        if (!ec) {
            dataCenter_.resetRetryCacheTimes();
            if (mode == 1) {
                // Mode 1, used by startLogin2X, skips the handshake and goes straight to the
                // public account login with the parked cookie. Mode 0 starts the normal handshake.
                session_->markConnectedWithoutHandshake();
                // Taken out of the member so that it is used for one login only. The local owner
                // keeps the block alive during the call and frees it when this branch ends.
                const RecordedBlock cookie = std::exchange(pendingCookie_, nullptr);
                const int32_t length = std::exchange(pendingCookieLength_, 0);
                session_->loginToPublicAccount(cookie.get(),
                                               static_cast<uint32_t>(std::max(length, 0)));
            } else {
                session_->startLoginToserver();
            }
            doRead();
            return;
        }
        // Moves the relocation rotation on, so the next attempt tries another entry instead of
        // repeating the address that just failed.
        config_.skip_currentip();
        int32_t code = kCodeConnectError;
        if (ec == asio::error::timed_out) {
            PrintLog("\nconnect error: timeout");
            code = kCodeEngineTimeout;
        } else if (ec == asio::error::connection_refused) {
            // A refusal ends the attempt like any other connect error, so the login does not
            // wait for an answer that never comes.
            PrintLog("\nconnect error: refused");
        } else {
            PrintLog("\nconnect error: %s", ec.message().c_str());
        }
        // Closed before the report, so the delegate already finds the state disconnected when it
        // hears of the failure.
        closeSocket();
        report(code);
    }

    // The connect timer expired (`expired`), was cancelled, or name resolution failed (`ec`).
    void handleConnectTimeout(const error_code& ec, bool expired) {
        // Callers pass operation_aborted when the timer is the source, so any other code can only
        // come from name resolution.
        const bool resolverFailure = ec != asio::error::operation_aborted;
        if (expired || resolverFailure) {
            int32_t code = kCodeConnectFailure;
            if (resolverFailure && ec == asio::error::timed_out) {
                PrintLog("\nhandleConnectTimeout timeout!\r\n");
                code = kCodeEngineTimeout;
            } else {
                PrintLog("\nhandleConnectTimeout error code = %s\r\n",
                         expired ? "timer expired" : ec.message().c_str());
                config_.skip_currentip();
            }
            // Closed before the report, so a connect that completes late cannot start a
            // handshake on an attempt that was already given up.
            closeSocket();
            finishStatEntry(true);
            report(code);
            return;
        }
        finishStatEntry(false);
    }

    // Completes the entry of the running attempt. The connect handler and the connect timer may
    // both call it for one attempt; the first call clears statRecording_ and the second returns
    // without effect.
    void finishStatEntry(bool cutOff) {
        std::lock_guard lock(statMutex_);
        if (!statRecording_) {
            return;
        }
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - statStart_);
        // An attempt that took 230 ms appends "230 0", or "230 1" when it was cut off by the
        // time-out path.
        statText_ += statPending_ + std::to_string(elapsed.count()) + " " + (cutOff ? "1" : "0");
        statPending_.clear();
        statRecording_ = false;
    }

    void report(int32_t code) {
        if (auto* d = delegate()) {
            d->socketStreamDidConnect(&owner_, code, 0);
        }
    }

    void closeSocket() {
        // Moved on before the socket is closed, so completions of the old connection that run from
        // here on fail their comparison. It moves even when the socket is not open, since an
        // attempt may have ended before opening it.
        ++connection_;
        // Shutdown fails on a peer that is already gone. The error is dropped because the close
        // that follows is wanted in any case.
        error_code ignored;
        if (socket_->is_open()) {
            socket_->shutdown(tcp::socket::shutdown_both, ignored);
            socket_->close(ignored);
        }
        session_->setState(kStateDisconnected);
    }

    // Returns the socket to its idle state without telling the delegate; closeWithError adds the
    // notice. It runs on the I/O thread and also precedes each new attempt, so nothing of the old
    // connection leaks into it. The parked cookie is left alone, because startLogin2X stores it
    // just before calling this.
    void disconnectFromHost() {
        PrintLog("\n[%s] ZuSocket::disconnectFromHost()\r\n", socketLocalTime().c_str());
        {
            // Covers only the look at the state for the log line and is released before
            // closeSocket goes on to change that state.
            std::lock_guard lock(session_->stateMutex());
            if (session_->state() != kStateDisconnected) {
                PrintLog("shutdown and close socket");
            }
        }
        closeSocket();
        session_->reset();
        for (Timer* timer : {keepAliveTimer_.get(), echoTimer_.get(), writeTimer_.get(),
                             readTimer_.get(), connectTimer_.get()}) {
            cancel(*timer);
        }
        {
            std::lock_guard lock(queueMutex_);
            // Frames not yet sent are discarded, as they were built for the session that ends
            // here. A write in flight keeps its own packet alive through its handler.
            queue_.clear();
            current_.reset();
        }
        readPending_ = false;
        nextReadTimeout_ = 0;
        session_->clearKeySeed();
        PrintLog("\n[%s] disconnected", socketLocalTime().c_str());
    }

    void closeWithError(int32_t code) {
        PrintLog("\nsocket closed with error: %d", code);
        // The tear-down comes first, so the delegate sees a disconnected socket, and a connect()
        // made inside the callback is posted behind finished clean-up.
        disconnectFromHost();
        if (auto* d = delegate()) {
            d->socketStreamDidDisconnect(&owner_, code);
        }
    }

    // --- reading ---------------------------------------------------------------------------

    void doRead() {
        const int32_t state = session_->state();
        if (state == kStateDisconnected) {
            PrintLog("\nZuSocket: socket disconnected, stop read");
            return;
        }
        // The handshake keeps its time-out on every read, so a peer that stalls half-way
        // through S2 or S4 cannot hold the attempt for ever.
        int32_t timeout = nextReadTimeout_;
        if (state == kStateS1Sent || state == kStateS3Sent) {
            timeout = WireSession::kHandshakeTimeout;
        }
        // A requested time-out applies to one read only. Reads of an established connection then
        // have none, and silence is noticed by the keep-alive echo instead.
        nextReadTimeout_ = 0;
        if (timeout > 0) {
            armReadTimer(timeout);
        }
        readPending_ = true;
        // Captured so that the completion can tell whether its connection still exists;
        // readBuffer_ is shared by successive connections.
        const uint64_t connection = connection_;
        socket_->async_read_some(asio::buffer(readBuffer_),
                                 [this, connection](const error_code& ec, size_t n) {
                                     handleReadDone(ec, n, connection);
                                 });
    }

    // Expiry closes the whole connection rather than just the read. handleReadDone cancels the
    // timer, so it measures the wait for the next bytes, not for a complete frame.
    void armReadTimer(int32_t seconds) {
        arm(*readTimer_, seconds, [this](bool cancelled) {
            if (!cancelled) {
                PrintLog("\nread data timer timeout");
                closeWithError(kCodeEngineTimeout);
            }
        });
    }

    void handleReadDone(const error_code& ec, size_t n, uint64_t connection) {
        // Tested before anything else, since readPending_ and the read timer may by now belong to
        // a newer connection.
        if (connection != connection_) {
            return;  // a read of a connection that is gone
        }
        readPending_ = false;
        cancel(*readTimer_);
        if (ec == asio::error::operation_aborted) {
            PrintLog("\nhandleReadDone: aborted");
            return;
        }
        // An orderly close by the peer arrives here too, as asio's end-of-file error, and is
        // reported as kCodeConnectFailure.
        if (ec) {
            PrintLog("\nhandleReadDone: %s, bytes_transferred=%d", ec.message().c_str(),
                     static_cast<int>(n));
            closeWithError(kCodeConnectFailure);
            return;
        }
        if (n > 0) {
            lastRecv_ = Clock::now();
            lastRecvSeconds_ = std::time(nullptr);
        }
        session_->feed(readBuffer_.data(), static_cast<uint32_t>(n));
        if (connection != connection_) {
            return;  // the session closed the connection
        }
        doRead();
    }

    // --- writing ---------------------------------------------------------------------------

    void enqueueWrite(std::vector<uint8_t> frame, int32_t timeout, int32_t carried) {
        // Runs on the I/O thread. The frame is moved into a packet and goes out at once if no
        // write is running; otherwise it waits for handleWriteDone to start the next one.
        auto packet = std::make_shared<AsyncWritePacket>();
        packet->length = static_cast<uint32_t>(frame.size());
        packet->bytes = std::move(frame);
        packet->timeoutSeconds = timeout;
        packet->carried = carried;
        {
            std::lock_guard lock(queueMutex_);
            queue_.push_back(std::move(packet));
        }
        maybeDequeueWrite();
    }

    // Starts the next write if none is in flight. asio does not allow overlapping async_write
    // calls on one stream, because their bytes could interleave, so current_ acts as the gate.
    void maybeDequeueWrite() {
        std::shared_ptr<AsyncWritePacket> packet;
        {
            std::lock_guard lock(queueMutex_);
            if (current_ || queue_.empty()) {
                return;
            }
            if (queue_.size() == 1) {
                packet = std::move(queue_.front());
                queue_.pop_front();
            } else {
                PrintLog("\nuse aggregation send, count = %d", static_cast<int>(queue_.size()));
                packet = std::make_shared<AsyncWritePacket>();
                // Waiting frames are joined in queue order into one write that takes the longest
                // of their time-outs. Frames of 40, 60 and 100 bytes with time-outs 5, 10 and 0
                // become one packet of 200 bytes with time-out 10.
                for (const auto& queued : queue_) {
                    packet->bytes.insert(packet->bytes.end(), queued->bytes.begin(),
                                         queued->bytes.end());
                    packet->timeoutSeconds =
                        std::max(packet->timeoutSeconds, queued->timeoutSeconds);
                }
                packet->length = static_cast<uint32_t>(packet->bytes.size());
                queue_.clear();
            }
            current_ = packet;
        }
        // Called after the lock is released; current_ is already set, so no second write can start
        // in between.
        doWriteData(packet);
    }

    // A time-out of 0 leaves the write without a limit. The handler captures the packet, so the
    // bytes stay valid even if a disconnect empties current_ before the write has ended.
    void doWriteData(const std::shared_ptr<AsyncWritePacket>& packet) {
        if (packet->timeoutSeconds > 0) {
            arm(*writeTimer_, packet->timeoutSeconds, [this](bool cancelled) {
                if (!cancelled) {
                    PrintLog("\nwrite data timer timeout");
                    closeWithError(kCodeEngineTimeout);
                }
            });
        }
        const uint64_t connection = connection_;
        asio::async_write(*socket_, asio::buffer(packet->bytes),
                          [this, packet, connection](const error_code& ec, size_t n) {
                              handleWriteDone(ec, n, packet, connection);
                          });
    }

    void handleWriteDone(const error_code& ec, size_t n,
                         const std::shared_ptr<AsyncWritePacket>& packet, uint64_t connection) {
        {
            std::lock_guard lock(queueMutex_);
            // Compared first because a disconnect may have cleared current_ and a newer connection
            // may have set its own packet, which must stay.
            if (current_ == packet) {
                current_.reset();
            }
        }
        // Handled ahead of the connection test on purpose of order: a disconnect makes the number
        // stale, and testing it first would hide the aborted write from the delegate.
        if (ec == asio::error::operation_aborted) {
            PrintLog("\nhandleWriteDone: aborted");
            if (auto* d = delegate()) {
                d->socketReceiveNotifycation(kCodeWriteAborted);
            }
            return;
        }
        if (connection != connection_) {
            return;
        }
        cancel(*writeTimer_);
        if (ec) {
            PrintLog("\nhandleWriteDone: %s, bytes_transferred=%d", ec.message().c_str(),
                     static_cast<int>(n));
            closeWithError(kCodeConnectFailure);
            return;
        }
        lastSendSeconds_ = std::time(nullptr);
        // Picks up whatever was queued while this write ran, so the queue drains without a loop or
        // a polling timer.
        maybeDequeueWrite();
    }

    // --- keep-alive --------------------------------------------------------------------------

    void setupKeepAliveTimer(int32_t interval) {
        PrintLog("\nsetup keep alive timer: %ds\r\n", interval);
        if (session_->state() != kStateConnected) {
            return;
        }
        // The interval counts from here, that is from the connect or from the last echo. An
        // interval below 1 arms nothing, so no keep-alives are sent by the timer.
        lastKeepAlive_ = Clock::now();
        if (interval >= 1) {
            armKeepAlive(interval);
        }
    }

    void armKeepAlive(int64_t n) {
        arm(*keepAliveTimer_, n, [this](bool cancelled) { keepAliveFired(cancelled); });
    }

    // Sends one keep-alive and starts waiting for its echo. It does not arm its own timer again
    // after sending: wireEcho does that, so the timer never has two keep-alives outstanding.
    void keepAliveFired(bool cancelled) {
        if (cancelled) {
            PrintLog("\nkeep alive timer was cancelled\r\n");
            return;
        }
        PrintLog("\nkeep alive timer timeout\r\n");
        if (session_->state() != kStateConnected) {
            return;
        }
        const int32_t interval = session_->keepAliveInterval();
        const int64_t elapsed = wholeUnitsSince(lastKeepAlive_);
        // The interval may have grown since the timer was armed. With an interval of 30 and 20
        // units elapsed, the timer is armed for the remaining 10.
        if (elapsed < interval) {
            // Early: wait out the rest, still counted from the last keep-alive.
            armKeepAlive(interval - elapsed);
            return;
        }
        PrintLog("\nsend one heartbeat packet\r\n");
        enqueueWrite(session_->buildKeepAlive(), kKeepAliveWriteTimeout, 0);
        lastKeepAlive_ = Clock::now();
        setupEchoTimer(session_->echoInterval());
    }

    // Arms the echo timer. Arming it again moves neither the keep-alive's time nor the last
    // receive time: a link that took bytes once and then went silent is still given up one echo
    // interval after those bytes.
    void setupEchoTimer(int64_t interval) {
        PrintLog("\nsetup keep alive response timer\r\n");
        if (session_->state() != kStateConnected) {
            return;
        }
        if (interval >= 1) {
            arm(*echoTimer_, interval, [this](bool cancelled) { echoFired(cancelled); });
        }
    }

    // Decides whether the link is dead. It only tells the delegate and neither closes the socket
    // nor arms a timer, so what follows is up to the delegate.
    void echoFired(bool cancelled) {
        if (cancelled) {
            PrintLog("\nkeep alive echo timer was cancelled\r\n");
            return;
        }
        PrintLog("\nkeep alive echo timer timeout (state=%d)\r\n", session_->state());
        if (session_->state() != kStateConnected) {
            return;
        }
        const int32_t echo = session_->echoInterval();
        // With an echo interval of 10, a keep-alive at 0 and bytes at 4, the timer fires at 10 and
        // finds 6 elapsed, so it waits 4 more. If nothing else arrives, it finds 10 at time 14 and
        // reports the time-out.
        const int64_t elapsed = wholeUnitsSince(std::max(lastKeepAlive_, lastRecv_));
        if (elapsed >= 0 && elapsed < echo) {
            setupEchoTimer(echo - elapsed);  // bytes came in the meantime: a sign of life
            return;
        }
        if (auto* d = delegate()) {
            d->socketHeartbeatTimeOut();
        }
    }

    // --- WireSessionListener ------------------------------------------------------------------

    void wireSend(std::vector<uint8_t> frame, int32_t timeoutSeconds) override {
        enqueueWrite(std::move(frame), timeoutSeconds, 0);
    }
    // May be called while feed is still handling a read, when none is pending. The value then
    // waits in nextReadTimeout_ until doRead starts the next read.
    void wireReadTimeout(int32_t seconds) override {
        if (readPending_) {
            armReadTimer(seconds);
        } else {
            nextReadTimeout_ = seconds;
        }
    }
    void wireClose(int32_t code) override { closeWithError(code); }
    void wireConnected(int32_t fast) override {
        if (auto* d = delegate()) {
            d->socketStreamDidConnect(&owner_, kCodeOk, fast);
        }
        setupKeepAliveTimer(session_->keepAliveInterval());
    }
    void wirePayload(const uint8_t* data, uint32_t length, uint32_t payloadType) override {
        if (auto* d = delegate()) {
            d->socketStreamRecvData(data, length, payloadType);
        }
    }
    // An echo ends the wait for it and restarts the keep-alive interval, which closes the cycle
    // begun in keepAliveFired.
    void wireEcho() override {
        cancel(*echoTimer_);
        setupKeepAliveTimer(session_->keepAliveInterval());
    }
    void wireNotify(int32_t code) override {
        if (auto* d = delegate()) {
            d->socketReceiveNotifycation(code);
        }
    }

    // Missing keys yield 0, and the timer set-up functions treat an interval below 1 as switched
    // off.
    void readKeepAliveDefaults() {
        session_->setIntervals(config_.getInteger("keep_alive.default_interval", 0),
                               config_.getInteger("keep_alive.default_echo_interval", 0));
    }

    void freePendingCookie() {
        pendingCookie_.reset();
        pendingCookieLength_ = 0;
    }
};

ZuSocket::ZuSocket(DataCenter& dataCenter, ZuCoreConfig& config, ZuSocketTiming timing)
    : impl_(std::make_unique<Impl>(*this, dataCenter, config, timing)) {}

ZuSocket::~ZuSocket() {
    commonDeinit();
}

// Builds the objects and starts the thread; a second call changes nothing. The thread starts last,
// so no handler can meet a half-built member.
bool ZuSocket::commonInit() {
    Impl& d = *impl_;
    if (d.inited()) {
        return true;
    }
    // Clears the delegate of an earlier set-up, so addDelegate has to be called again after each
    // commonInit.
    d.delegate_ = nullptr;
    {
        std::lock_guard lock(d.hostMutex_);
        d.host_.clear();
        d.port_ = 0;
    }
    d.io_ = std::make_unique<asio::io_context>(1);
    d.rsa_ = std::make_unique<IMRSA>(d.config_);
    // Keeps references to the RSA object and to this listener, so both have to exist before it and
    // be released after it.
    d.session_ = std::make_unique<WireSession>(d, *d.rsa_, d.dataCenter_, d.config_);
    d.session_->clearPublicAccountFlag();
    d.socket_ = std::make_unique<tcp::socket>(*d.io_);
    d.work_.emplace(asio::make_work_guard(*d.io_));
    d.readKeepAliveDefaults();
    d.keepAliveTimer_ = std::make_unique<Impl::Timer>(*d.io_);
    d.echoTimer_ = std::make_unique<Impl::Timer>(*d.io_);
    d.writeTimer_ = std::make_unique<Impl::Timer>(*d.io_);
    d.readTimer_ = std::make_unique<Impl::Timer>(*d.io_);
    d.connectTimer_ = std::make_unique<Impl::Timer>(*d.io_);
    std::promise<void> done;
    d.threadDone_ = done.get_future();
    // IOServiceThread: runs the service until it is stopped. The stopped mark is cleared here,
    // not on the thread, so a tear-down right after the set-up cannot be undone by it.
    d.io_->restart();
    d.thread_ = quenda::startThread([io = d.io_.get(), done = std::move(done)]() mutable {
        io->run();
        done.set_value();
    });
    PrintLog("\nZuSocket thread running\r\n");
    return true;
}

// Stops the thread, then frees what its handlers used. Handlers still queued are dropped unrun;
// only the one in progress finishes. Afterwards inited() is false and commonInit can build
// everything anew.
bool ZuSocket::commonDeinit() {
    Impl& d = *impl_;
    if (!d.inited()) {
        return true;
    }
    PrintLog("\nZuSocket commonDeinit()\r\n");
    d.io_->stop();
    bool joined = true;
    // These are real seconds, not timing units. A handler may be blocked in a name lookup, so the
    // wait has a limit after which the thread is detached instead of joined.
    if (d.threadDone_.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        PrintLog("\nZuSocket thread join: timeout\r\n");
        joined = false;
        d.thread_.detach();
    } else {
        d.thread_.join();
    }
    PrintLog("\nZuSocket thread terminated\r\n");
    d.delegate_ = nullptr;
    if (!joined) {
        // The thread is still inside a handler: what it uses must stay alive.
        (void)d.socket_.release();
        (void)d.session_.release();
        (void)d.rsa_.release();
        for (auto* timer :
             {&d.keepAliveTimer_, &d.echoTimer_, &d.writeTimer_, &d.readTimer_, &d.connectTimer_}) {
            (void)timer->release();
        }
        d.work_.reset();
        (void)d.io_.release();
        d.freePendingCookie();
        return true;
    }
    d.session_->reset();
    d.session_->clearPublicAccountFlag();
    {
        std::lock_guard lock(d.hostMutex_);
        d.host_.clear();
        d.port_ = 0;
    }
    {
        std::lock_guard lock(d.queueMutex_);
        d.queue_.clear();
        d.current_.reset();
    }
    d.freePendingCookie();
    // The socket and timers refer to the io_context, and the session refers to the RSA object, so
    // users go before what they use and io_ goes last.
    d.socket_.reset();
    d.keepAliveTimer_.reset();
    d.echoTimer_.reset();
    d.writeTimer_.reset();
    d.readTimer_.reset();
    d.connectTimer_.reset();
    d.work_.reset();
    d.session_.reset();
    d.rsa_.reset();
    d.io_.reset();
    return true;
}

// A null pointer is ignored and does not remove the current delegate; only commonInit and
// commonDeinit clear it.
void ZuSocket::addDelegate(ZuSocketDelegate* delegate) {
    if (delegate != nullptr) {
        impl_->delegate_ = delegate;
    }
}

// Posts a disconnect and then an attempt; one thread runs them in that order. The return value
// says nothing about the outcome, which arrives through socketStreamDidConnect.
bool ZuSocket::connect() {
    Impl& d = *impl_;
    d.post([&d] { d.disconnectFromHost(); });
    d.post([&d] { d.connectToHost(0); });
    return true;
}

void ZuSocket::disconnect() {
    Impl& d = *impl_;
    d.post([&d] { d.disconnectFromHost(); });
}

// Encodes on the caller's thread and leaves the sending to the I/O thread. True means that the
// frame was encoded and posted, not that it was sent.
bool ZuSocket::writeCompressionData(const uint8_t* payload, uint32_t length, uint32_t channel,
                                    int32_t timeoutSeconds, int32_t carried, int32_t destination,
                                    int32_t payloadType) {
    Impl& d = *impl_;
    if (!d.inited()) {
        return false;
    }
    std::vector<uint8_t> frame;
    int32_t result = 0;
    {
        std::lock_guard lock(d.session_->stateMutex());
        result = d.session_->encodeData(payload, length, channel, destination, payloadType, frame);
        if (result == 0) {
            // Posted while the state lock is still held, so frames of concurrent callers reach the
            // queue in the order in which they were encoded.
            d.post([&d, frame = std::move(frame), timeoutSeconds, carried]() mutable {
                d.enqueueWrite(std::move(frame), timeoutSeconds, carried);
            });
        }
    }
    // Reported on the caller's thread and outside the lock, so the delegate may call back into the
    // socket without meeting a mutex that this thread holds.
    if (result == kCodeSendRefused) {
        if (auto* delegate = d.delegate()) {
            delegate->socketReceiveNotifycation(kCodeSendRefused);
        }
    }
    return result == 0;
}

// Sends an extra keep-alive on request. Neither timer is armed for it and lastKeepAlive_ stays, so
// the regular cycle continues until an echo restarts it.
void ZuSocket::notifiedSendKeepAlive() {
    Impl& d = *impl_;
    if (!d.inited()) {
        return;
    }
    d.post([&d, frame = d.session_->buildKeepAlive()]() mutable {
        d.enqueueWrite(std::move(frame), kKeepAliveWriteTimeout, 0);
    });
}

// Stores the pushed list and returns 1 when the caller should reconnect, else 0. An empty list or
// a socket without a host also gives 1.
int32_t ZuSocket::relocate_ip(const std::string& json) {
    Impl& d = *impl_;
    d.config_.saveRelocateCfg(json);
    const std::vector<HostNamePort> list = d.config_.getRelocateIpList();
    std::string host;
    {
        std::lock_guard lock(d.hostMutex_);
        host = d.host_;
    }
    // host_ is the text chosen for the attempt, not the resolved address. A connection made by
    // host name therefore differs from a numeric first entry even if both lead to the same
    // machine.
    if (host.empty() || list.empty() || list.front().ip != host) {
        PrintLog("\n[%s] need relocate ip", socketLocalTime().c_str());
        return 1;
    }
    return 0;
}

// Writes 16 bytes, so the caller's buffer must have that much room. Without a session the bytes
// are zeros.
void ZuSocket::getKeySeed(uint8_t* out) {
    if (out == nullptr) {
        return;
    }
    std::array<uint8_t, 16> seed{};
    if (impl_->session_) {
        seed = impl_->session_->keySeed();
    }
    std::memcpy(out, seed.data(), seed.size());
}

// Hands out the finished entries and empties the collection, so each is returned once. The pointer
// stays valid until the next call replaces statOut_; an attempt still running appears in a later
// result.
const char* ZuSocket::get_connection_stat_info() {
    Impl& d = *impl_;
    std::lock_guard lock(d.statMutex_);
    d.statOut_ = std::move(d.statText_);
    d.statText_.clear();
    return d.statOut_.c_str();
}

void ZuSocket::dumpSelf() {
    Impl& d = *impl_;
    std::string host;
    uint32_t port = 0;
    {
        std::lock_guard lock(d.hostMutex_);
        host = d.host_;
        port = d.port_;
    }
    size_t queued = 0;
    bool writing = false;
    {
        std::lock_guard lock(d.queueMutex_);
        queued = d.queue_.size();
        writing = d.current_ != nullptr;
    }
    // The receive buffer belongs to the I/O thread: read it there.
    int32_t room = 0;
    int32_t received = 0;
    if (d.session_ != nullptr) {
        // Shared with the posted handler, which may run after the wait below has been given up and
        // must not write into a dead stack frame. Atomic because the values may be read here at
        // that same moment.
        auto values = std::make_shared<std::pair<std::atomic<int32_t>, std::atomic<int32_t>>>();
        auto read = [&d, values] {
            values->first = static_cast<int32_t>(d.session_->receiveRoom() / 1024);
            values->second = static_cast<int32_t>(d.session_->receivedLength());
        };
        // Waiting on the I/O thread for work posted to itself could only time out, so there the
        // values are read directly.
        if (d.thread_.get_id() == std::this_thread::get_id()) {
            read();
        } else {
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> ready = done->get_future();
            d.post([read, done] {
                // If this does not run within a second, the dump goes on and prints 0 for both
                // values.
                read();
                done->set_value();
            });
            (void)ready.wait_for(std::chrono::seconds(1));
        }
        room = values->first;
        received = values->second;
    }
    PrintLog("\nZuSocket ");
    PrintLog("\n--state: %d", state());
    PrintLog("\n--state x: %d", publicAccountState());
    PrintLog("\n--current host: %s", host.c_str());
    PrintLog("\n--current port: %d", static_cast<int>(port));
    PrintLog("\n--last send t: %d", static_cast<int>(d.lastSendSeconds_.load()));
    PrintLog("\n--last recv t: %d", static_cast<int>(d.lastRecvSeconds_.load()));
    PrintLog("\n--rx socket buf len: %d", kReadChunk);
    PrintLog("\n--send zip buf len: %d", static_cast<int>(kSendBufferSize));
    PrintLog("\n--recv zip buf len: %d", static_cast<int>(kMaxFrameBody));
    PrintLog("\n--send encrypt buf len: %d", static_cast<int>(kSendBufferSize));
    PrintLog("\n--recv decrypt buf len: %d", static_cast<int>(kMaxFrameBody));
    PrintLog("\n--receive buf space: %d kb", room);
    PrintLog("\n--receive data len: %d", received);
    PrintLog("\n--current write: %d", writing ? 1 : 0);
    PrintLog("\n--write q cnt: %d", static_cast<int>(queued));
}

// Logs in over the connection that already exists, whereas startLogin2X opens a new one. A
// negative length counts as 0.
void ZuSocket::login_to_public_account(RecordedBlock cookie, int32_t length) {
    Impl& d = *impl_;
    if (!d.inited()) {
        return;
    }
    // The handler owns the cookie: dropped unrun when the I/O thread stops, it still frees it.
    d.post([&d, cookie = std::move(cookie), length] {
        d.session_->loginToPublicAccount(cookie.get(), static_cast<uint32_t>(std::max(length, 0)));
    });
}

void ZuSocket::startLogin2X(RecordedBlock cookie, int32_t length) {
    Impl& d = *impl_;
    if (!d.inited()) {
        return;
    }
    d.post([&d, cookie = std::move(cookie), length] {
        // One posted handler parks the cookie, drops the old connection and connects in mode 1, so
        // no other posted work can slip in between. handleConnectDone takes the cookie up after a
        // successful connect.
        d.freePendingCookie();
        d.pendingCookie_ = cookie;
        d.pendingCookieLength_ = length;
        d.disconnectFromHost();
        d.connectToHost(1);
    });
}

// Returns 0 on success, -1 for bad arguments or too small a buffer, -2 without a public account
// login, or zlib's code when compression fails. outLength carries the room of out on entry and the
// length of the result on return.
int32_t ZuSocket::aesEncrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                        uint32_t* outLength, int32_t type, int32_t compress) {
    Impl& d = *impl_;
    if (!d.inited() || out == nullptr || outLength == nullptr || (in == nullptr && length > 0)) {
        return -1;
    }
    const uint8_t* source = in;
    uint32_t sourceLength = length;
    std::vector<uint8_t> zipped;
    // Compression has to come before encryption, since encrypted bytes hardly compress. A result
    // larger than kSendBufferSize makes zlib fail with Z_BUF_ERROR, which is returned as it is.
    if (compress != 0) {
        PrintLog("\nneed compress");
        zipped.resize(kSendBufferSize);
        uLongf zippedLength = kSendBufferSize;
        const int rc = compress2(zipped.data(), &zippedLength, in, length, Z_DEFAULT_COMPRESSION);
        if (rc != Z_OK) {
            PrintLog("\ncompress error: %d", rc);
            return rc;
        }
        source = zipped.data();
        sourceLength = static_cast<uint32_t>(zippedLength);
    }
    PrintLog("\ndatalen=%u", sourceLength);
    // Held from the login check to the end of the encryption, so the two form one step for others
    // that take this mutex.
    std::lock_guard lock(d.session_->publicAccountMutex());
    if (!d.session_->publicAccountLoggedIn()) {
        PrintLog("\naesEncrptData without login to x!!!\n");
        return -2;
    }
    if (paddedLength(sourceLength) > *outLength) {
        return -1;  // the caller's buffer cannot take the result
    }
    *outLength = 0;
    d.rsa_->aesEncrptDatawithType(source, sourceLength, out, outLength, type);
    return 0;
}

// Reverses aesEncrptDatawithType: decrypts first, then inflates if asked. The return codes are the
// same, and outLength again carries the room in and the length out.
int32_t ZuSocket::aesDecrptDatawithType(const uint8_t* in, uint32_t length, uint8_t* out,
                                        uint32_t* outLength, int32_t type, int32_t compress) {
    Impl& d = *impl_;
    if (!d.inited() || out == nullptr || outLength == nullptr || (in == nullptr && length > 0)) {
        return -1;
    }
    // Bounded by the caller's real room, whatever the server sent.
    const uint32_t room = *outLength;
    std::vector<uint8_t> temporary;
    uint8_t* target = out;
    if (compress != 0) {
        // Compressed input is decrypted into a temporary buffer of this fixed size, so a longer
        // input is refused before the decryption writes anything.
        if (length > kSendBufferSize) {
            return -1;
        }
        temporary.resize(kSendBufferSize);
        target = temporary.data();
    } else if (length > room) {
        return -1;
    }
    {
        std::lock_guard lock(d.session_->publicAccountMutex());
        if (!d.session_->publicAccountLoggedIn()) {
            PrintLog("\naesDecrptData without login to x, discard data !!!\n");
            return -2;
        }
        uint32_t decrypted = 0;
        d.rsa_->aesDecrptDatawithType(in, length, target, &decrypted, type);
    }
    if (compress != 0) {
        PrintLog("\nneed uncompress");
        // Tells zlib how much it may write. With room for 4096 bytes, data that inflates to 5000
        // fails with Z_BUF_ERROR and leaves a length of 0.
        uLongf inflated = std::min<uint32_t>(room, kSendBufferSize);
        // Gets the full decrypted length, padding included. A zlib stream marks its own end, so
        // the bytes behind it are ignored.
        const int rc = uncompress(out, &inflated, target, length);
        if (rc != Z_OK) {
            PrintLog("\nuncompress error: %d", rc);
            *outLength = 0;
            return rc;
        }
        *outLength = static_cast<uint32_t>(inflated);
    } else {
        *outLength = length;
    }
    return 0;
}

// Like the getters below, answers 0 before commonInit and after commonDeinit, when there is no
// session to ask.
int32_t ZuSocket::state() const {
    return impl_->session_ ? impl_->session_->state() : 0;
}

int32_t ZuSocket::publicAccountState() const {
    return impl_->session_ ? impl_->session_->publicAccountState() : 0;
}

int32_t ZuSocket::keepAliveInterval() const {
    return impl_->session_ ? impl_->session_->keepAliveInterval() : 0;
}

int32_t ZuSocket::echoInterval() const {
    return impl_->session_ ? impl_->session_->echoInterval() : 0;
}

}  // namespace quenda::engine
