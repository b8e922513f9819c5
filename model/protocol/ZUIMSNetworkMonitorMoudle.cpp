/*
 * Watches the machine's network interfaces and tells the client when connectivity changes. A
 * background thread waits for netlink events, or wakes at an interval, recomputes one status from
 * the interface list and reports it only if it differs from the last. The monitor module filters
 * that report again against its own recorded status, then turns it into `networkChanged` calls.
 * Its mutex guards the recorded status and the running flag, and is released before the source is
 * started or stopped and before the client is called.
 */
#include "model/protocol/ZUIMSNetworkMonitorMoudle.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "model/protocol/ZUIMSClient.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Thread.h"

namespace quenda {

namespace {

// Netlink route and link events, or a poll of the interface list when netlink is refused.
class MachineReachability : public ReachabilitySource {
  public:
    explicit MachineReachability(std::chrono::milliseconds pollInterval)
        : interval_(pollInterval) {}
    // The thread uses this object's members, so it has to be joined before they are destroyed.
    ~MachineReachability() override { stop(); }

    int64_t currentStatus() override { return statusOfInterfaces(); }

    void start(std::function<void(int64_t)> onChange) override {
        // A restart ends the previous thread and closes its descriptors before new ones are made.
        stop();
        wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        socket_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (socket_ >= 0) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                                RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(socket_);
                socket_ = -1;
            }
        }
        if (socket_ < 0) {
            LogHelper::logWithLevel(1, "network monitor: no netlink, polling the interfaces");
        }
        // Taken after the socket has joined its groups, so a change from here on also queues an
        // event that wakes the thread.
        int64_t last = statusOfInterfaces();
        thread_ = startThread([this, onChange = std::move(onChange), last]() mutable {
            pollfd fds[2] = {{wake_, POLLIN, 0}, {socket_, POLLIN, 0}};
            const int count = socket_ >= 0 ? 2 : 1;
            // With netlink the wait has no limit; without it, each timeout leads to a fresh look
            // at the interfaces.
            const int timeout = socket_ >= 0 ? -1 : static_cast<int>(interval_.count());
            for (;;) {
                const int ready = poll(fds, count, timeout);
                if (ready < 0 && errno != EINTR) {
                    return;
                }
                if ((fds[0].revents & POLLIN) != 0) {
                    return;  // stop
                }
                if (count == 2 && (fds[1].revents & POLLIN) != 0) {
                    char buffer[8192];
                    // The socket is non-blocking, so `recv` fails once the queue is empty and the
                    // loop ends instead of hanging.
                    while (recv(socket_, buffer, sizeof buffer, 0) > 0) {
                        // Drain: only the fact that something changed matters.
                    }
                }
                const int64_t now = statusOfInterfaces();
                if (now != last) {
                    last = now;
                    onChange(now);
                }
            }
        });
    }

    void stop() override {
        if (thread_.joinable()) {
            const uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
            // The descriptors are closed only after the join, because the thread is still polling
            // them until then.
            thread_.join();
        }
        if (socket_ >= 0) {
            close(socket_);
            socket_ = -1;
        }
        if (wake_ >= 0) {
            close(wake_);
            wake_ = -1;
        }
    }

  private:
    std::chrono::milliseconds interval_;
    std::thread thread_;
    int socket_ = -1;
    int wake_ = -1;
};

}  // namespace

int64_t ReachabilitySource::statusOfInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return kNotDetermined;
    }
    bool reachable = false;
    // Stops at the first interface that qualifies. Entries with other address families, such as
    // link-layer ones, don't count, so an interface that is up but has no IP address leaves the
    // result at not reachable.
    for (ifaddrs* entry = list; entry != nullptr && !reachable; entry = entry->ifa_next) {
        const unsigned flags = entry->ifa_flags;
        if (entry->ifa_addr == nullptr || (flags & IFF_LOOPBACK) != 0 || (flags & IFF_UP) == 0 ||
            (flags & IFF_RUNNING) == 0) {
            continue;
        }
        const int family = entry->ifa_addr->sa_family;
        reachable = family == AF_INET || family == AF_INET6;
    }
    freeifaddrs(list);
    // The kind of network isn't examined: a usable interface gives 2, and this function never
    // returns 1.
    return reachable ? kViaWiFi : kNotReachable;
}

std::shared_ptr<ReachabilitySource> ReachabilitySource::machine(
    std::chrono::milliseconds pollInterval) {
    return std::make_shared<MachineReachability>(pollInterval);
}

ZUIMSNetworkMonitorMoudle::ZUIMSNetworkMonitorMoudle(std::weak_ptr<ZUIMSClient> client,
                                                     std::shared_ptr<ReachabilitySource> source)
    : ZUIMSMoudle(std::move(client)), source_(std::move(source)) {}

ZUIMSNetworkMonitorMoudle::~ZUIMSNetworkMonitorMoudle() {
    stopMonitor();
}

void ZUIMSNetworkMonitorMoudle::startMonitor() {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            return;
        }
        if (!source_) {
            source_ = ReachabilitySource::machine();
        }
        running_ = true;
        status_ = source_->currentStatus();
    }
    // Called without the mutex, since the source's thread takes it in `networkStatusChanged`.
    source_->start([this](int64_t status) { networkStatusChanged(status); });
}

void ZUIMSNetworkMonitorMoudle::stopMonitor() {
    std::shared_ptr<ReachabilitySource> source;
    {
        std::lock_guard lock(mutex_);
        if (!running_) {
            return;
        }
        running_ = false;
        source = source_;
    }
    // `stop` waits for the source's thread, which may itself be waiting for the mutex in
    // `networkStatusChanged`; holding it here would deadlock.
    source->stop();
}

bool ZUIMSNetworkMonitorMoudle::reachable() {
    // Asks the source afresh rather than using `status_`; without a source the answer is false.
    const int64_t now = source_ ? source_->currentStatus() : ReachabilitySource::kNotDetermined;
    return now == ReachabilitySource::kViaWWAN || now == ReachabilitySource::kViaWiFi;
}

int64_t ZUIMSNetworkMonitorMoudle::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

void ZUIMSNetworkMonitorMoudle::logStatus(const std::string& text) {
    LogHelper::logWithLevel(1, "network status change:" + text);
}

void ZUIMSNetworkMonitorMoudle::networkStatusChanged(int64_t status) {
    logStatus(std::to_string(status));
    {
        std::lock_guard lock(mutex_);
        if (status == status_) {
            return;
        }
        // Recorded even if the client turns out to be gone, so a repeat of the same status is
        // still ignored.
        status_ = status;
    }
    auto client = client_.lock();
    if (!client) {
        return;
    }
    switch (status) {
        case ReachabilitySource::kNotReachable:
            logStatus("not reachable");
            client->networkChanged(1);
            return;
        case ReachabilitySource::kViaWWAN:
            client->networkChanged(1);
            logStatus("reachable via WWAN");
            break;
        case ReachabilitySource::kViaWiFi:
            client->networkChanged(1);
            logStatus("reachable via WiFi");
            break;
        case ReachabilitySource::kNotDetermined:
            client->networkChanged(1);
            logStatus("unknown");
            break;
        default:
            client->networkChanged(1);
            break;
    }
    // Reached by every status except not reachable. Going from 2 to 0 sends just 1; going from 0
    // back to 2 sends 1 and then 0.
    client->networkChanged(0);
}

}  // namespace quenda
