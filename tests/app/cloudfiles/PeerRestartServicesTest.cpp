// quenda-peer as a program, stopped and started again at once on its state file while a client
// runs: the client read the configuration the peer wrote once (as the application does), so
// its message search and its cloud-file downloads reach the restarted peer only where the peer
// listens as before; the peer's certificate is new, and the client trusts it all the same.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "model/messaging/HeadlessMessagingSession.h"
#include "model/messaging/MessageManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/session/CoreServiceHosts.h"
#include "peer/LocalClient.h"
#include "runtime/http/URLRequestOperation.h"
#include "tests/app/cloudfiles/CloudFilePeer.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kDemo = 10001;

std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PeerRestartServicesTest : public ::testing::Test {
  protected:
    void TearDown() override {
        if (client_)
            client_->shutdown();
        if (peer_) {
            peer_->signal(SIGTERM);
            peer_->wait();
        }
        URLRequestOperation::setExtraCaFile(std::string());
    }

    // Starts the peer as scripts/run does: on the wire port it had, with its state file.
    void startPeer() {
        peer_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            QUENDA_PEER_BIN, std::to_string(port_), "--config", config_.string(), "--state",
            (dir_.path() / "peer.sqlite").string()});
        const auto port = peer_->waitLine("port ");
        const auto key = peer_->waitLine("root_key ");
        ASSERT_TRUE(port && key);
        port_ = std::stoi(words(*port)[1]);
        key_ = words(*key)[1];
        ASSERT_TRUE(peer_->waitLine("second demo account"));
    }
    void stopPeer() {
        peer_->signal(SIGTERM);
        EXPECT_EQ(peer_->wait(), 0);
        peer_.reset();
    }

    // Signs demo in on the wire (again after a restart, as the client's reconnection does):
    // the passport the web services take.
    void signIn() {
        if (client_)
            client_->shutdown();
        client_ = ZUIMSClient::create();
        client_->setConfig(peer::localClientConfig(static_cast<uint16_t>(port_), key_));
        std::string krsid;
        ASSERT_EQ(peer::signInAndWait(*client_, "demo", 30s, &krsid), 200);
        ASSERT_FALSE(krsid.empty());
        *krsid_ = krsid;
    }

    // A search through the cloud-history service: its answer, or the error that ended it.
    std::pair<SearchAnswer, ErrorPtr> searchCloud(MessageManager& manager) {
        Collected<std::pair<SearchAnswer, ErrorPtr>> answers;
        auto into = [&answers] {
            return Completion<SearchAnswer>(
                [&answers](SearchAnswer a, ErrorPtr e) { answers.add({a, e}); });
        };
        manager.searchLimitTime(into());
        EXPECT_TRUE(answers.waitFor(1, 60s));
        manager.searchMessageFromCloud("lunch", "global", 1, 10, "time", into());
        EXPECT_TRUE(answers.waitFor(2, 60s));
        for (const auto& [answer, error] : answers.values())
            if (error || !answer)
                return {answer, error};
        return answers.values().back();
    }

    TempDir dir_{"quenda-peer-restart-services"};
    std::filesystem::path config_ = dir_.path() / "zucore.cfg";
    int port_ = 0;
    std::string key_;
    std::unique_ptr<ChildProcess> peer_;
    std::shared_ptr<ZUIMSClient> client_;
    std::shared_ptr<std::string> krsid_ = std::make_shared<std::string>();
};

TEST_F(PeerRestartServicesTest, ARunningClientSearchesAndDownloadsAfterAnImmediateRestart) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // What the client takes from the configuration, once.
    const std::string text = readText(config_);
    const auto hosts = CoreServiceHosts::fromCoreConfig(text);
    ASSERT_FALSE(hosts.searchService.empty());
    URLRequestOperation::setExtraCaFile(hosts.tlsCaFileFor(config_.string()));
    app::CloudFileAgent::Links links;
    links.endpoints = app::CloudFileEndpoints::fromCoreConfig(text);
    links.passportKrsid = [krsid = krsid_] { return *krsid; };
    links.serverTime = [] { return std::optional<Date>(); };
    auto agent = std::make_shared<app::CloudFileAgent>(links);
    HeadlessMessagingSession session(nullptr, kDemo);
    auto manager = std::make_shared<MessageManager>();
    manager->attachMessageService(session.service);
    MessageSearchLinks searchLinks;
    searchLinks.searchBaseURL = hosts.searchService + "/";
    searchLinks.signURL = [](const std::string&) { return std::string("sig"); };
    searchLinks.passportKrsid = [krsid = krsid_] { return *krsid; };
    manager->setSearchLinks(searchLinks);

    ASSERT_NO_FATAL_FAILURE(signIn());
    auto [before, searchError] = searchCloud(*manager);
    ASSERT_FALSE(searchError) << searchError->description;
    const std::string bytes = patternBytes(300000, 3);
    const auto source = dir_.path() / "notes.pdf";
    std::ofstream(source, std::ios::binary) << bytes;
    const std::string stored = agent->uploadCloudFile(source.string(), nullptr);
    ASSERT_FALSE(stored.empty());
    const auto first = dir_.path() / "first.pdf";
    ASSERT_EQ(agent->downloadCloudFile(stored, kDemo, "demo", first.string(), nullptr),
              first.string());
    const std::string firstCertificate = readText(hosts.tlsCaFileFor(config_.string()));

    stopPeer();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    EXPECT_NE(readText(hosts.tlsCaFileFor(config_.string())), firstCertificate);
    ASSERT_NO_FATAL_FAILURE(signIn());
    auto [after, againError] = searchCloud(*manager);
    ASSERT_FALSE(againError) << againError->description;
    EXPECT_EQ((*after)["source"], "cloud") << after->dump();
    const auto second = dir_.path() / "second.pdf";
    ASSERT_EQ(agent->downloadCloudFile(stored, kDemo, "demo", second.string(), nullptr),
              second.string());
    EXPECT_EQ(readText(second), bytes);
}

}  // namespace
}  // namespace quenda::test
