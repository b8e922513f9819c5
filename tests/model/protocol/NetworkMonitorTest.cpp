// The network monitor: what the engine hears for each reachability change, the engine dropping
// and re-making its connection on those changes, and the machine's own reachability source.
#include <gtest/gtest.h>

#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

TEST(NetworkMonitor, EngineHearsGoneThenBackForEveryReachableChange) {
    auto source = std::make_shared<ReportedReachability>(2);
    auto heard = std::make_shared<Collected<int32_t>>();
    ZUIMSClient::Options options;
    options.reachability = source;
    options.networkChangeTap = [heard](int32_t change) { heard->add(change); };
    auto client = ZUIMSClient::create(options);
    auto& monitor = client->networkMonitorMoudle();
    monitor.startMonitor();
    EXPECT_EQ(monitor.status(), 2);
    EXPECT_TRUE(monitor.reachable());
    // The engine hears 1 for gone and 0 for back. A change to another reachable status gives both,
    // so the connection is dropped and made again; a change to 0 gives only 1, and the same status
    // twice gives nothing. -1 counts as reachable. The status of 2 found at the start is not
    // announced, or the first step would see more than its own pair.
    const struct {
        int64_t status;
        std::vector<int32_t> heard;
    } steps[] = {
        {1, {1, 0}}, {0, {1}}, {0, {}}, {3, {1, 0}}, {-1, {1, 0}}, {2, {1, 0}}, {2, {}},
    };
    size_t before = 0;
    for (const auto& step : steps) {
        source->report(step.status);
        const auto all = heard->values();
        EXPECT_EQ(std::vector<int32_t>(all.begin() + static_cast<long>(before), all.end()),
                  step.heard)
            << "status " << step.status;
        before = all.size();
        EXPECT_EQ(monitor.status(), step.status);
    }
    monitor.stopMonitor();
    source->report(0);
    EXPECT_EQ(heard->size(), before) << "a stopped monitor reports nothing";
}

TEST(NetworkMonitor, MachineSourceStartsAndStops) {
    // Whether the machine has a network is not known here, so either status passes; each source
    // made below must then agree with it before it is started.
    const int64_t status = ReachabilitySource::statusOfInterfaces();
    EXPECT_TRUE(status == ReachabilitySource::kNotReachable ||
                status == ReachabilitySource::kViaWiFi)
        << status;
    for (auto interval : {std::chrono::milliseconds(2000), std::chrono::milliseconds(5)}) {
        auto source = ReachabilitySource::machine(interval);
        EXPECT_EQ(source->currentStatus(), status);
        source->start([](int64_t) {});
        source->stop();
        // The second stop finds nothing running and must simply return.
        source->stop();
    }
}

using NetworkMonitorClientTest = ClientTest;

TEST_F(NetworkMonitorClientTest, LostNetworkGoesOfflineAndItsReturnSignsInAgain) {
    auto states = std::make_shared<Collected<int32_t>>();
    client_->setUserStateChangeBlock(
        [states](const ZuIMSUserStateChange& change) { states->add(change.state); });
    signInOk();
    source_->report(0);
    ASSERT_TRUE(states->waitFor(1));
    // Goes through the recorded states from the first one, waiting for more when it reaches the
    // end, so states passed on the way do not matter. It gives false once a wait runs out.
    auto waitState = [&](int32_t state) {
        for (size_t seen = 0;; ++seen) {
            if (!states->waitFor(seen + 1)) {
                return false;
            }
            if (states->values()[seen] == state) {
                return true;
            }
        }
    };
    EXPECT_TRUE(waitState(4));
    EXPECT_FALSE(client_->serverConnected());
    source_->report(2);
    EXPECT_TRUE(waitState(1));
    EXPECT_TRUE(client_->serverConnected());
}

}  // namespace
}  // namespace quenda::test
