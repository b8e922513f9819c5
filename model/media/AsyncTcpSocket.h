#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace quenda {

class DispatchQueue;

// What an AsyncTcpSocket reports. Every call arrives on the socket's delegate queue.
class AsyncTcpSocketDelegate {
  public:
    virtual ~AsyncTcpSocketDelegate() = default;
    virtual void socketDidConnect() {}
    virtual void socketDidReadData(std::vector<uint8_t> data, long tag) { (void)data, (void)tag; }
    virtual void socketDidReadPartialData(size_t length, long tag) { (void)length, (void)tag; }
    virtual void socketDidWriteData(long tag) { (void)tag; }
    virtual void socketDidWritePartialData(size_t length, long tag) { (void)length, (void)tag; }
    // A write has not finished in time: answers the extension; zero or less lets the time-out
    // close the connection. `elapsed` counts from the start of the write.
    virtual std::chrono::milliseconds shouldTimeoutWrite(long tag,
                                                         std::chrono::milliseconds elapsed,
                                                         size_t bytesDone) {
        (void)tag, (void)elapsed, (void)bytesDone;
        return std::chrono::milliseconds::zero();
    }
    virtual void socketDidDisconnect(ErrorPtr error) { (void)error; }
};

// A TCP client socket that runs its I/O on a shared background thread and calls its delegate on a
// given queue. Reads (exactly N bytes) and writes are queued and run one at a time each, in the
// order asked, each with an optional time-out and a tag; writes asked before the connection is
// established wait for it. A time-out closes the connection. Time-outs run on a scheduler that
// tests can replace with their own clock.
class AsyncTcpSocket : public std::enable_shared_from_this<AsyncTcpSocket> {
  public:
    using Duration = std::chrono::milliseconds;
    // Runs `fire` once after `delay` unless the returned cancel function is called first.
    using Scheduler =
        std::function<std::function<void()>(Duration delay, std::function<void()> fire)>;
    static constexpr Duration kNoTimeout = Duration(-1);

    // Error domain and codes of the closes the socket itself causes.
    static constexpr const char* kErrorDomain = "quenda.AsyncTcpSocket";
    enum ErrorCode : int64_t {
        kBadAddress = 1,
        kAlreadyConnected = 2,
        kReadTimeout = 3,
        kWriteTimeout = 4,
        kClosedByPeer = 5,
        kNetwork = 6
    };

    static std::shared_ptr<AsyncTcpSocket> create(std::weak_ptr<AsyncTcpSocketDelegate> delegate,
                                                  std::shared_ptr<DispatchQueue> delegateQueue);
    ~AsyncTcpSocket();

    // Replaces the time-out scheduler (the default runs real timers).
    void setScheduler(Scheduler scheduler);

    // Starts connecting to an IPv4 or IPv6 address. An unusable address, or a socket that is
    // already connecting or connected, is refused at once with the error returned.
    ErrorPtr connect(const std::string& host, uint16_t port);
    void writeData(std::vector<uint8_t> data, Duration timeout, long tag);
    void readDataToLength(size_t length, Duration timeout, long tag);
    // Closes the connection; the delegate hears of it unless the socket is being destroyed.
    void disconnect();
    bool isConnected() const;
    // Bytes handed to the connection so far (over all its writes).
    uint64_t bytesWritten() const;

    struct Impl;

  private:
    AsyncTcpSocket() = default;
    std::shared_ptr<Impl> impl_;
};

}  // namespace quenda
