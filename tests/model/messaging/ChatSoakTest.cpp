// A long run: two users (quenda-chat processes) exchange 1 000 numbered texts while the peer
// and both clients are killed with SIGKILL at random, 40 times, and started again on the same
// port, homes and state. Every text reported sent arrives exactly once; every other one arrives
// at most once and, when it did not arrive, is reported failed; none stays pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/model/messaging/ChildProcess.h"

namespace quenda::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kAlice = 2101;
constexpr int64_t kBob = 2102;
constexpr int kTexts = 1000;
constexpr int kKills = 40;

// What one program (peer or client) is, to start it again the same way.
struct Program {
    std::vector<std::string> argv;
    std::unique_ptr<ChildProcess> process;
    // The sent and failed lines of every run of the program.
    std::vector<std::string> reports;

    void keepReports() {
        if (!process) {
            return;
        }
        for (const char* prefix : {"sent ", "failed "}) {
            for (auto& line : process->linesWith(prefix)) {
                reports.push_back(std::move(line));
            }
        }
    }
    void kill() {
        if (process) {
            process->signal(SIGKILL);
            process->wait();
            keepReports();
            process.reset();
        }
    }
};

class ChatSoakTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("chat-soak-" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        clients_.clear();
        peer_.kill();
        fs::remove_all(dir_);
    }

    void startPeer() {
        if (peer_.argv.empty() || port_ == 0) {
            peer_.argv = {QUENDA_PEER_BIN, std::to_string(port_),
                          "--state",       (dir_ / "peer.sqlite").string(),
                          "--user",        "alice=" + std::to_string(kAlice),
                          "--user",        "bob=" + std::to_string(kBob)};
        }
        peer_.process = std::make_unique<ChildProcess>(peer_.argv);
        const auto port = peer_.process->waitLine("port ");
        const auto key = peer_.process->waitLine("root_key ");
        ASSERT_TRUE(port && key);
        if (port_ == 0) {
            port_ = std::stoi(words(*port)[1]);
            peer_.argv[1] = std::to_string(port_);
        }
        key_ = words(*key)[1];
    }

    // Starts (again) the client `name` of `account`; waits until it is signed in and ready.
    void startClient(const std::string& name, const std::string& account) {
        auto& client = clients_[name];
        client.argv = {QUENDA_CHAT_BIN, "--port",    std::to_string(port_),
                       "--key",         key_,        "--account",
                       account,         "--home",    (dir_ / name).string()};
        // A sign-in can meet a peer still starting: try again a few times.
        for (int attempt = 0; attempt < 10; ++attempt) {
            client.process = std::make_unique<ChildProcess>(client.argv);
            if (client.process->waitLine("ready", 60s)) {
                return;
            }
            client.kill();
            std::this_thread::sleep_for(500ms);
        }
        FAIL() << name << " does not sign in";
    }

    // The rows of a client's chat with `peer`: text -> (status, copies).
    std::map<std::string, std::pair<int, int>> rows(const std::string& name, int64_t peer) {
        return chatRows(*clients_[name].process, peer);
    }

    fs::path dir_;
    int port_ = 0;
    std::string key_;
    Program peer_;
    std::map<std::string, Program> clients_;
};

TEST_F(ChatSoakTest, ThousandTextsThroughFortyRandomKills) {
    startPeer();
    startClient("a", "alice");
    startClient("b", "bob");
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> victimOf(0, 2);
    std::uniform_int_distribution<int> pauseOf(0, 4);
    // The kills fall at random texts, 40 of them.
    std::vector<int> killAt(kTexts);
    for (int i = 0; i < kTexts; ++i) {
        killAt[i] = i;
    }
    std::shuffle(killAt.begin(), killAt.end(), random);
    killAt.resize(kKills);
    std::sort(killAt.begin(), killAt.end());
    size_t nextKill = 0;
    std::map<std::string, int> kills;
    for (int i = 0; i < kTexts; ++i) {
        const bool fromAlice = i % 2 == 0;
        const std::string text = "t" + std::to_string(i);
        clients_[fromAlice ? "a" : "b"].process->send(
            "send " + std::to_string(fromAlice ? kBob : kAlice) + " " + text);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseOf(random)));
        while (nextKill < killAt.size() && killAt[nextKill] == i) {
            ++nextKill;
            switch (victimOf(random)) {
                case 0:
                    ++kills["peer"];
                    peer_.kill();
                    ASSERT_NO_FATAL_FAILURE(startPeer());
                    break;
                case 1:
                    ++kills["alice"];
                    clients_["a"].kill();
                    ASSERT_NO_FATAL_FAILURE(startClient("a", "alice"));
                    break;
                default:
                    ++kills["bob"];
                    clients_["b"].kill();
                    ASSERT_NO_FATAL_FAILURE(startClient("b", "bob"));
                    break;
            }
        }
    }

    // Quiet: every text the senders stored ends, sent or failed.
    auto settled = [&](const std::string& name, int64_t peer) {
        for (const auto& [text, entry] : rows(name, peer)) {
            if (entry.first == 1 || entry.first == -1) {
                return false;
            }
        }
        return true;
    };
    const auto until = std::chrono::steady_clock::now() + 300s;
    while (!(settled("a", kBob) && settled("b", kAlice))) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "texts stay pending";
        std::this_thread::sleep_for(500ms);
    }
    // What was sent has had its time to arrive (the receivers fetch on their own).
    std::this_thread::sleep_for(3s);
    for (auto& [name, client] : clients_) {
        client.keepReports();
    }

    struct Outcome {
        std::set<std::string> sent;
        std::set<std::string> failed;
    };
    auto outcomeOf = [&](const std::string& name, int64_t peer) {
        Outcome o;
        for (const auto& line : clients_[name].reports) {
            const auto w = words(line);
            if (w[0] == "sent" && w.size() >= 4) {
                o.sent.insert(w[3]);
            } else if (w[0] == "failed" && w.size() >= 3) {
                o.failed.insert(w[2]);
            }
        }
        // The sender's store has the last word on texts a restart sent again.
        for (const auto& [text, entry] : rows(name, peer)) {
            if (entry.first == 2) {
                o.sent.insert(text);
            } else if (entry.first == 3) {
                o.failed.insert(text);
            }
        }
        return o;
    };
    int reportedSent = 0, reportedFailed = 0, neverStored = 0, failedButArrived = 0;
    for (const bool fromAlice : {true, false}) {
        const std::string sender = fromAlice ? "a" : "b";
        const std::string receiver = fromAlice ? "b" : "a";
        const auto outcome = outcomeOf(sender, fromAlice ? kBob : kAlice);
        const auto arrived = rows(receiver, fromAlice ? kAlice : kBob);
        const auto stored = rows(sender, fromAlice ? kBob : kAlice);
        for (int i = fromAlice ? 0 : 1; i < kTexts; i += 2) {
            const std::string text = "t" + std::to_string(i);
            const auto at = arrived.find(text);
            const int copies = at == arrived.end() ? 0 : at->second.second;
            EXPECT_LE(copies, 1) << text << " arrived more than once";
            if (outcome.sent.contains(text)) {
                ++reportedSent;
                EXPECT_EQ(copies, 1) << text << " was reported sent";
                EXPECT_EQ(stored.contains(text) ? stored.at(text).second : 0, 1) << text;
            } else if (outcome.failed.contains(text)) {
                ++reportedFailed;
                failedButArrived += copies;
            } else {
                // Typed into a client that was killed before it stored the text.
                EXPECT_FALSE(stored.contains(text)) << text;
                EXPECT_EQ(copies, 0) << text << " arrived without a report";
                ++neverStored;
            }
        }
    }
    std::printf(
        "soak: %d texts, kills peer %d alice %d bob %d; reported sent %d, failed %d (of which "
        "arrived %d), never stored by a killed client %d\n",
        kTexts, kills["peer"], kills["alice"], kills["bob"], reportedSent, reportedFailed,
        failedButArrived, neverStored);
}

}  // namespace
}  // namespace quenda::test
