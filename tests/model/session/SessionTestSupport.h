#pragma once

// A whole client signing in through the facade's login manager against the wire peer over TCP,
// with the user's real encrypted database in the test's own data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include "model/protocol/ZUIMSPacket.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuServerManager.h"
#include "model/store/SqliteDatabase.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/session/ServerManagerPeer.h"
#include "tests/support/TempDir.h"

namespace quenda {

// A failed expectation on a reported error says the error, not the pointer's address.
inline void PrintTo(const ErrorPtr& error, std::ostream* out) {
    if (!error)
        *out << "no error";
    else
        *out << error->domain << " " << error->code << ": " << error->description;
}

}  // namespace quenda

namespace quenda::test {

struct SignInOutcome {
    ZuServerLoginReply reply;
    ErrorPtr error;
};

// The text requests of one family and method the peer received (the user family included).
inline std::vector<std::string> requestsOf(peer::WirePeer& peer, const std::string& family,
                                           const std::string& method) {
    std::vector<std::string> found;
    for (const auto& text : peer.texts()) {
        ZUIMSPacket packet;
        if (packet.parseFromBuffer(text) && packet.wsCmd == family &&
            packet.getStringHeader("method", "") == method) {
            found.push_back(text);
        }
    }
    return found;
}

class SessionFixture : public testing::Test {
  protected:
    void SetUp() override {
        // No Secret Service here: saving the password fails and the sign-in goes on. (The bus
        // variables are cleared so a developer's own keyring is never reached.)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        // Text packets: the peer then sees every request as the client wrote it.
        core.startPeer(true, false);
    }
    void TearDown() override {
        stopFacade();
        core.stop();
    }

    // One client at a time: the engine allows one connection manager per process.
    void startFacade() {
        facade = std::make_shared<BizFacadeImp>();
        facade->load();
        logins = std::make_shared<Collected<int>>();
        auto counted = logins;
        login()->onLogin()->addEventListener(Block_IEventListener::create(
            [counted](const EventObject&, const std::any&) { counted->add(1); }));
    }
    // Ends the client as the application does at sign-out: the session cleared, then signed
    // out, which closes the user's store before this returns. Released without the sign-out,
    // the store would close only when the last holder of the server manager lets go of it (a
    // manager's task or a callback may still hold it), on that holder's thread and possibly
    // after this returns, taking down the pool that the test or the next client has taken
    // from the pool table for the same file meanwhile.
    void stopFacade() {
        if (!facade)
            return;
        auto manager = server();
        manager->managerQueue()->sync([] {});
        if (auto client = manager->zuIMSServer())
            client->shutdown();
        login()->managerQueue()->sync([] {});
        facade->clearSession();
        login()->logout();
        facade.reset();
    }

    std::shared_ptr<ZuServerManager> server() const { return facade->zuServerManager(); }
    std::shared_ptr<LoginManager> login() const {
        return std::static_pointer_cast<LoginManager>(facade->loginManager());
    }
    std::shared_ptr<UtilityManager> utilityManager() const {
        return std::dynamic_pointer_cast<UtilityManager>(facade->utilityManager());
    }

    std::optional<SignInOutcome> signIn(const LoginInfo& info) {
        auto outcome = std::make_shared<Collected<SignInOutcome>>();
        login()->login(info, ZuServerManager::LoginCompletion(
                                 [outcome](ZuServerLoginReply reply, ErrorPtr error) {
                                     outcome->add({std::move(reply), std::move(error)});
                                 }));
        // A sign-in always answers: its own time-outs bound it. On a busy disk a first sign-in's
        // thirty-odd synced commits (the new store's tables and settings) take well over ten
        // seconds, so the wait is only a backstop far above that.
        if (!outcome->waitFor(1, std::chrono::seconds(90)))
            return std::nullopt;
        // The account is saved after the sign-in, on a queue of its own.
        ZuServerManager::savedAccountQueue()->sync([] {});
        return outcome->values().front();
    }

    // The user id the peer signs the next client in as (each test its own user and database).
    void useUser(int64_t uid) {
        peer::PeerLoginScript script;
        script.imid = std::to_string(uid);
        peer.setLoginScript(script);
    }

    // Waits (bounded) until the condition holds; for what the client does on its own threads.
    template <class F>
    static bool eventually(F&& condition, std::chrono::seconds limit = std::chrono::seconds(15)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    static LoginInfo alice(const std::string& password) { return aliceSignIn(password); }

    static std::filesystem::path userFolder(int64_t uid) {
        return std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Quenda" / "User" /
               std::to_string(uid);
    }

    std::vector<std::string> loginReadyPcCodes() {
        std::vector<std::string> codes;
        for (const auto& text : requestsOf(peer, "user", "login_ready")) {
            std::smatch match;
            if (std::regex_search(text, match, std::regex("pc_code=\"([^\"]*)\"")))
                codes.push_back(match[1]);
        }
        return codes;
    }

    ServerManagerPeer core;
    peer::WirePeer& peer = core.peer;
    peer::PeerHttpServer& http = core.http;
    TempDir& dir = core.dir;
    std::shared_ptr<ManualRequestTimer>& timer = core.timer;
    std::shared_ptr<BizFacadeImp> facade;
    std::shared_ptr<Collected<int>> logins;
};

// A session fixture whose clients reach the throwaway Secret Service of scripts/with-test-keyring
// (the plain fixture clears the bus, so that a developer's own keyring is never reached).
class KeyringSessionFixture : public SessionFixture {
  protected:
    void SetUp() override {
        if (std::getenv("QUENDA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "no test Secret Service: run this test through "
                            "scripts/with-test-keyring (ctest does) after scripts/setup";
        }
        const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const std::string busAddress = bus ? bus : "";
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string runtimeDir = runtime ? runtime : "";
        SessionFixture::SetUp();
        if (!busAddress.empty())
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
        if (!runtimeDir.empty())
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    }
};

// A session fixture on the bus of scripts/with-test-keyring --no-secret-service: nothing on it
// owns or can start the Secret Service until the test puts one there.
class NoSecretServiceFixture : public KeyringSessionFixture {
  protected:
    void SetUp() override {
        if (std::getenv("QUENDA_TEST_NO_SECRET_SERVICE") == nullptr) {
            GTEST_FAIL() << "run this test through scripts/with-test-keyring --no-secret-service "
                            "(ctest does)";
        }
        KeyringSessionFixture::SetUp();
    }
};

// Every file of a folder with its bytes, by name.
inline std::map<std::string, std::string> filesIn(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// Re-keys a store from one key to another (`newKeyLiteral` as SQL writes it: '<passphrase>', or
// "x'<hex>'" for a raw key), its write-ahead log folded in first.
inline ::testing::AssertionResult rekeyStore(const std::string& path, const std::string& key,
                                             const std::string& newKeyLiteral) {
    SqliteDatabase db(path);
    db.setCipherKeyValue(key);
    // The ended session's pool may still be closing the file.
    db.setBusyTimeout(std::chrono::seconds(10));
    if (!db.open() || !db.goodConnection())
        return ::testing::AssertionFailure() << "the store does not open: " << db.lastErrorMessage();
    if (auto rs = db.executeQuery("PRAGMA journal_mode = DELETE")) {
        (void)rs->next();
        rs->close();
    }
    if (!db.executeUpdate("PRAGMA rekey = " + newKeyLiteral))
        return ::testing::AssertionFailure() << "the re-key failed: " << db.lastErrorMessage();
    return ::testing::AssertionSuccess();
}

}  // namespace quenda::test
