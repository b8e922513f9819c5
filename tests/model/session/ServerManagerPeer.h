#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "model/session/LoginInfo.h"
#include "model/session/ZuServerManager.h"
#include "peer/PeerHttpServer.h"
#include "peer/WirePeer.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda::test {

// The peer's demo account, busy (2), password saved.
inline LoginInfo aliceSignIn(const std::string& password) {
    LoginInfo info;
    info.loginName = "alice";
    info.loginPassword = password;
    info.userStatus = 2;
    info.isSavePassword = true;
    return info;
}

// A server manager signing in through the real protocol client and engine against the test
// peer over TCP (and its HTTP half for the address list), with the request timer and the
// reachability in the test's hands.
class ServerManagerPeer {
  public:
    // Starts the peer and makes a server manager configured for it.
    void start(bool fastLogin = true) {
        startPeer(fastLogin);
        makeServer(fastLogin);
    }

    // Starts the peer and sets what every server manager made afterwards reads (a facade makes
    // its own). `enablePb` off: requests travel as text, as the client wrote them.
    void startPeer(bool fastLogin = true, bool enablePb = true) {
        enablePb_ = enablePb;
        ASSERT_TRUE(peer.start());
        ASSERT_TRUE(http.start());
        ZuServerManager::setReachabilitySource(reachability);
        engine::IMNetManager::setSocketSecond(std::chrono::milliseconds(50));
        ZUIMSClientOptions options;
        options.timer = timer;
        options.reachability = std::make_shared<ReportedReachability>(2);
        ZuServerManager::setClientOptions(options);
        writeConfig(fastLogin);
    }

    // A new server manager in place of the running one, with fast login on or off.
    void makeServer(bool fastLogin) {
        endServer();
        writeConfig(fastLogin);
        server = std::make_shared<ZuServerManager>();
        server->initWithBizFacadeImp(nullptr);
    }

    void stop() {
        endServer();
        ZuServerManager::setClientOptions({});
        ZuServerManager::setReachabilitySource(nullptr);
        ZuServerManager::setCoreConfigPath("");
        peer.stop();
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
    }

    // The login retry intervals, in engine seconds (50 ms here), for the next server managers.
    // The default gives up after two quick retries, which some tests count on; a test that
    // restarts its peer sets a list that outlasts the restart (the application's own
    // schedule, say, which retries every 16 units once the list ends).
    void setRetryIntervals(std::string intervals) {
        retryIntervals_ = std::move(intervals);
        writeConfig(fastLogin_);
    }

    // The configuration's "app" section (a JSON object's text) for the next server managers.
    void setAppSection(std::string section) {
        appSection_ = std::move(section);
        writeConfig(fastLogin_);
    }

    std::string coreConfig(bool fastLogin = true) const {
        const std::string key = base64Der(peer.rootPublicKeyDer());
        std::string config =
            R"({"debug": {"fastlogin": )" + std::string(fastLogin ? "1" : "0") +
            R"(, "enablepb": )" + std::string(enablePb_ ? "1" : "0") +
            R"(}, "host": {"host_name": ["127.0.0.1"],)"
            R"( "host_port": [)" +
            std::to_string(peer.port()) + R"(]}, "security": {"root_key0": ")" + key +
            R"(", "root_key6": ")" + key +
            R"("}, "retry_login": {"interval": )" + retryIntervals_ +
            R"(}, "client": {"imversion": "%IM_VERSION%",)"
            R"( "client_type": "pc", "pc_code": "pc-1", "platform": "linux"},)"
            R"( "iplist": {"url": ")" +
            http.url("/zudns/") + R"("}})";
        if (!appSection_.empty()) {
            config.pop_back();
            config += R"(, "app": )" + appSection_ + "}";
        }
        return config;
    }

    peer::WirePeer peer;
    peer::PeerHttpServer http;
    std::shared_ptr<ReportedReachability> reachability = std::make_shared<ReportedReachability>(2);
    TempDir dir{"quenda-signin"};
    std::shared_ptr<ManualRequestTimer> timer = std::make_shared<ManualRequestTimer>();
    std::shared_ptr<ZuServerManager> server;

  private:
    bool enablePb_ = true;
    bool fastLogin_ = true;
    std::string appSection_;
    std::string retryIntervals_ = "[1, 1, -1]";

    void writeConfig(bool fastLogin) {
        fastLogin_ = fastLogin;
        const auto path = dir.path() / "zucore.cfg";
        std::ofstream(path) << coreConfig(fastLogin);
        ZuServerManager::setCoreConfigPath(path.string());
    }
    void endServer() {
        if (server) {
            server->managerQueue()->sync([] {});  // no step of it still running
            // The connection ends here, not whenever a task that still holds the manager lets
            // it go: the next connection must not meet this one's teardown.
            server->zuIMSServer()->shutdown();
        }
        server.reset();
    }
};

}  // namespace quenda::test
