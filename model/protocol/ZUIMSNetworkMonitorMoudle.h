#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "model/protocol/ZUIMSMoudle.h"

namespace quenda {

// Where the machine's network reachability comes from. Statuses: -1 not determined, 0 not
// reachable, 1 reachable through a mobile network, 2 reachable through a local network.
class ReachabilitySource {
  public:
    static constexpr int64_t kNotDetermined = -1;
    static constexpr int64_t kNotReachable = 0;
    static constexpr int64_t kViaWWAN = 1;
    static constexpr int64_t kViaWiFi = 2;

    virtual ~ReachabilitySource() = default;
    virtual int64_t currentStatus() = 0;
    // Reports every change of the status through `onChange`, on a thread of the source's own,
    // until stop (which waits for a report in progress).
    virtual void start(std::function<void(int64_t)> onChange) = 0;
    virtual void stop() = 0;

    // The machine's: route and link events from netlink, or a poll of the interface list every
    // `pollInterval` where netlink is not available.
    static std::shared_ptr<ReachabilitySource> machine(
        std::chrono::milliseconds pollInterval = std::chrono::seconds(2));
    // The status an interface list gives: reachable when an interface other than loopback is up
    // and running with an address.
    static int64_t statusOfInterfaces();
};

// Tells the engine when the network goes away and when it comes back, so that a dead connection
// is dropped at once and a fresh one made on the new network.
class ZUIMSNetworkMonitorMoudle : public ZUIMSMoudle {
  public:
    ZUIMSNetworkMonitorMoudle(std::weak_ptr<ZUIMSClient> client,
                              std::shared_ptr<ReachabilitySource> source);
    ~ZUIMSNetworkMonitorMoudle() override;

    void startMonitor();
    void stopMonitor();
    bool reachable();
    int64_t status() const;
    // A new status: nothing when it is the one seen last; otherwise the engine hears "gone"
    // (1) and, unless the network is now unreachable, "back" (0).
    void networkStatusChanged(int64_t status);

  private:
    void logStatus(const std::string& text);

    std::shared_ptr<ReachabilitySource> source_;
    mutable std::mutex mutex_;
    int64_t status_ = ReachabilitySource::kNotDetermined;
    bool running_ = false;
};

}  // namespace quenda
