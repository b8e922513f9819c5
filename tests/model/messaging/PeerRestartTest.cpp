// The peer as a process (quenda-peer run for trying the client by hand, with its state in a
// file) stopped and started again on the same state file, with users as quenda-chat processes:
// what users made before the restart is there after it, and numbers are not handed out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "tests/model/messaging/PeerProcessFixture.h"

namespace quenda::test {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kDemoAccountId = 10001;

class PeerRestartTest : public PeerProcessFixture {
  protected:
    void SetUp() override { makeFolder("peer-restart-" + std::to_string(::getpid())); }

    // Starts the peer as scripts/run does (again on the same port and state when it ran before).
    void startPeer(const std::vector<std::string>& more = {}) {
        std::vector<std::string> arguments = {"--config", (dir_ / "zucore.cfg").string(),
                                              "--state", (dir_ / "peer.sqlite").string()};
        arguments.insert(arguments.end(), more.begin(), more.end());
        ASSERT_NO_FATAL_FAILURE(launchPeer(arguments));
        ASSERT_TRUE(peer_->waitLine("second demo account"));
    }
    void stopPeer() {
        chats_.clear();
        peer_->signal(SIGTERM);
        EXPECT_EQ(peer_->wait(), 0);
    }

    // The answer line of one command.
    static std::string ask(ChildProcess& chat, const std::string& command, const std::string& answer) {
        chat.send(command);
        return chat.waitLine(answer).value_or("(no answer)");
    }

    // What three users make on a fresh peer: wanderer and demo become friends, carol's request
    // to demo waits, demo takes a nickname and makes the group Lunch with wanderer.
    struct Made {
        ChildProcess* demo = nullptr;
        ChildProcess* wanderer = nullptr;
        ChildProcess* carol = nullptr;
        std::string demoId, wandererId, carolId;
        int64_t lunch = 0;
    };
    void makeWhatUsersMake(Made& m) {
        int64_t wanderer = 0, carol = 0;
        m.demo = &startChat("demo");
        m.wanderer = &startChat("wanderer", &wanderer);
        m.carol = &startChat("carol", &carol);
        ASSERT_GT(wanderer, 0);
        ASSERT_GT(carol, 0);
        m.demoId = std::to_string(kDemoAccountId);
        m.wandererId = std::to_string(wanderer);
        m.carolId = std::to_string(carol);
        // A friendship: wanderer asks, demo agrees.
        EXPECT_EQ(ask(*m.wanderer, "befriend " + m.demoId + " hello", "asked "),
                  "asked " + m.demoId + " 401");
        ASSERT_TRUE(m.demo->waitLine("friendrequest " + m.wandererId));
        EXPECT_EQ(ask(*m.demo, "agree " + m.wandererId, "agreed "), "agreed " + m.wandererId + " 200");
        // A request that waits for demo's answer.
        EXPECT_EQ(ask(*m.carol, "befriend " + m.demoId + " later", "asked "),
                  "asked " + m.demoId + " 401");
        ASSERT_TRUE(m.demo->waitLine("friendrequest " + m.carolId));
        // A nickname.
        EXPECT_EQ(ask(*m.demo, "nickname Dana Demo", "nickname "), "nickname 200");
        // A group with wanderer.
        const auto made = words(ask(*m.demo, "newgroup Lunch " + m.wandererId, "newgroup "));
        ASSERT_EQ(made.size(), 4u);
        EXPECT_EQ(made[2], "200");
        EXPECT_EQ(made[3], "200");
        m.lunch = std::stoll(made[1]);
    }
};

TEST_F(PeerRestartTest, WhatUsersMadeOutlivesARestartAndNumbersAreNotReused) {
    startPeer();
    Made m;
    ASSERT_NO_FATAL_FAILURE(makeWhatUsersMake(m));
    auto& demo = *m.demo;
    const std::string& demoId = m.demoId;
    const std::string& wandererId = m.wandererId;
    const std::string& carolId = m.carolId;
    const int64_t lunch = m.lunch;
    // A line in the group.
    demo.send("group " + std::to_string(lunch) + " 0 Lunch at 12?");
    ASSERT_TRUE(demo.waitLine("sent "));

    stopPeer();
    startPeer();
    auto& demoAgain = startChat("demo");
    auto& wAgain = startChat("wanderer");
    // The nickname, as anybody asks for demo's record.
    EXPECT_EQ(ask(wAgain, "person " + demoId, "person "), "person " + demoId + " Dana Demo");
    // The friendship: demo has wanderer listed, so wanderer's new request lists demo at once.
    EXPECT_EQ(ask(wAgain, "befriend " + demoId + " again", "asked "), "asked " + demoId + " 200");
    // The waiting request can still be answered.
    EXPECT_EQ(ask(demoAgain, "agree " + carolId, "agreed "), "agreed " + carolId + " 200");
    // The group still has its members: wanderer's line reaches demo.
    wAgain.send("group " + std::to_string(lunch) + " 0 Still on");
    ASSERT_TRUE(wAgain.waitLine("sent "));
    const auto heard = demoAgain.waitLine("received " + wandererId, 30s);
    ASSERT_TRUE(heard) << "the group lost its members";
    EXPECT_EQ(words(*heard).back(), "on");
    // A new group gets a number no group had before (so none of the server's lines is its).
    const auto tea = words(ask(demoAgain, "newgroup Tea " + wandererId, "newgroup "));
    ASSERT_EQ(tea.size(), 4u);
    EXPECT_EQ(tea[2], "200");
    EXPECT_GT(std::stoll(tea[1]), lunch);
}

// The peer killed at once after it answered: an account it signed in and a group it made (with
// its member) are in the state file, since every write the peer is slow to make is made before
// its answer leaves, and the group's number is never handed out again.
TEST_F(PeerRestartTest, WhatThePeerAnsweredOutlivesAKill) {
    ASSERT_NO_FATAL_FAILURE(startPeer({"--hold-state-writes", "1000"}));
    int64_t zed = 0;
    auto& demo = startChat("demo");
    auto& z = startChat("zed", &zed);
    ASSERT_GT(zed, 0);
    const auto made = words(ask(demo, "newgroup Lunch " + std::to_string(zed), "newgroup "));
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[2], "200");
    EXPECT_EQ(made[3], "200");
    const int64_t lunch = std::stoll(made[1]);
    (void)z;
    peer_->signal(SIGKILL);
    peer_->wait();
    chats_.clear();

    ASSERT_NO_FATAL_FAILURE(startPeer());
    // A newcomer gets a number of its own, and zed signs in with the one it had.
    int64_t newcomer = 0, zedAgain = 0;
    startChat("yan", &newcomer);
    auto& zAgain = startChat("zed", &zedAgain);
    EXPECT_NE(newcomer, zed);
    EXPECT_EQ(zedAgain, zed);
    // The group is there with its member, and a new one gets a number of its own.
    auto& demoAgain = startChat("demo");
    demoAgain.send("group " + std::to_string(lunch) + " 0 Lunch at 12?");
    ASSERT_TRUE(demoAgain.waitLine("sent "));
    EXPECT_TRUE(zAgain.waitLine("received " + std::to_string(kDemoAccountId), 30s))
        << "the group lost its member";
    const auto tea = words(ask(demoAgain, "newgroup Tea " + std::to_string(zed), "newgroup "));
    ASSERT_EQ(tea.size(), 4u);
    EXPECT_GT(std::stoll(tea[1]), lunch);
}

// A state file an older peer wrote (each part of the state one document) is read, and what it
// held stays: the account keeps its number, the group its members, and its numbers stay taken.
TEST_F(PeerRestartTest, AnOlderStateFileIsReadAndKept) {
    {
        SqliteDatabase db((dir_ / "peer.sqlite").string());
        ASSERT_TRUE(db.open());
        ASSERT_TRUE(db.executeUpdate(
            "CREATE TABLE kept (part TEXT PRIMARY KEY, body TEXT NOT NULL)"));
        ASSERT_TRUE(db.executeUpdate("INSERT INTO kept VALUES ('accounts', ?), ('social', ?)",
                                     {std::string(R"({"zed": "20077"})"),
                                      std::string(R"({"groups": [{"gid": 300050, "name": "Old",
                                          "owner": 10001, "members": [10001, 20077]}],
                                          "nextGroupId": 300051})")}));
    }
    for (int start = 0; start < 2; ++start) {  // read from the older form, then from its own
        ASSERT_NO_FATAL_FAILURE(startPeer());
        int64_t zed = 0;
        auto& demo = startChat("demo");
        auto& z = startChat("zed", &zed);
        EXPECT_EQ(zed, 20077) << start;
        demo.send("group 300050 0 Still here " + std::to_string(start));
        ASSERT_TRUE(demo.waitLine("sent "));
        EXPECT_TRUE(z.waitLine("received " + std::to_string(kDemoAccountId), 30s)) << start;
        const auto made = words(ask(demo, "newgroup New 20077", "newgroup "));
        ASSERT_EQ(made.size(), 4u);
        EXPECT_EQ(std::stoll(made[1]), 300051 + start);
        stopPeer();
    }
}

// The state file refuses writes as a full disk does while a group is made: the creation is
// answered with an error, and once writes are allowed again (no restart) the group is nowhere
// and its number is not in the file; a restarted peer hands the next number out once.
TEST_F(PeerRestartTest, AChangeTheFileCouldNotTakeIsAnsweredAsAnErrorAndUndone) {
    ASSERT_NO_FATAL_FAILURE(startPeer({"--refusable-state"}));
    int64_t zed = 0;
    auto& demo = startChat("demo");
    startChat("zed", &zed);
    ASSERT_GT(zed, 0);
    const std::string zedId = std::to_string(zed);
    const auto lunch = words(ask(demo, "newgroup Lunch " + zedId, "newgroup "));
    ASSERT_EQ(lunch.size(), 4u);
    ASSERT_EQ(lunch[2], "200");
    const int64_t kept = std::stoll(lunch[1]);

    peer_->signal(SIGUSR1);
    ASSERT_TRUE(peer_->waitLine("state writes refused"));
    const auto refused = words(ask(demo, "newgroup Tea " + zedId, "newgroup "));
    ASSERT_EQ(refused.size(), 4u);
    EXPECT_NE(refused[2], "200") << "a creation the file did not take was answered as done";
    peer_->signal(SIGUSR2);
    ASSERT_TRUE(peer_->waitLine("state writes allowed"));

    // Another change is written; the refused group is not written with it.
    EXPECT_EQ(ask(demo, "nickname Dana", "nickname "), "nickname 200");
    const auto groups = keptRows(dir_ / "peer.sqlite", "social.groups");
    EXPECT_TRUE(groups.contains(std::to_string(kept)));
    EXPECT_FALSE(groups.contains(std::to_string(kept + 1))) << "the refused group was written later";
    const auto counters = keptRows(dir_ / "peer.sqlite", "social.counters");
    ASSERT_TRUE(counters.contains(""));
    EXPECT_NE(counters.at("").find("\"nextGroupId\":" + std::to_string(kept + 1)), std::string::npos)
        << counters.at("");

    stopPeer();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    auto& demoAgain = startChat("demo");
    const auto first = words(ask(demoAgain, "newgroup Tea " + zedId, "newgroup "));
    const auto second = words(ask(demoAgain, "newgroup Cake " + zedId, "newgroup "));
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    EXPECT_EQ(first[2], "200");
    EXPECT_EQ(std::stoll(first[1]), kept + 1);
    EXPECT_EQ(std::stoll(second[1]), kept + 2);
}

// A peer started again while its disk is full writes nothing it need not: it starts, and a
// known user signs in (a new account, which must be written, is refused).
TEST_F(PeerRestartTest, APeerRestartedOnAFullDiskLetsKnownUsersIn) {
    ASSERT_NO_FATAL_FAILURE(startPeer({"--refusable-state"}));
    int64_t zed = 0;
    startChat("zed", &zed);
    ASSERT_GT(zed, 0);
    stopPeer();
    // Nothing can be written beside the state file any more (the ports' partial file can't be
    // made), and the state file refuses writes from the start.
    std::filesystem::create_directories(dir_ / "peer.sqlite.ports.partial");
    ASSERT_NO_FATAL_FAILURE(startPeer({"--refusable-state"}));
    peer_->signal(SIGUSR1);
    ASSERT_TRUE(peer_->waitLine("state writes refused"));
    int64_t zedAgain = 0;
    startChat("zed", &zedAgain);
    EXPECT_EQ(zedAgain, zed);
    auto& newcomer = launchChat("yan", "yan", "home-yan");
    const auto failed = newcomer.waitLine("signin-failed ");
    ASSERT_TRUE(failed) << "an account the file could not take was signed in";
    EXPECT_NE(words(*failed)[1], "100001") << "the peer did not let anyone connect";
}

// The ports a peer listens on, from its state file's ".ports" and its wire port.
std::set<int> listenedPorts(const std::filesystem::path& state, int wirePort) {
    std::set<int> ports = {wirePort};
    std::ifstream in(state.string() + ".ports");
    std::string name;
    int port = 0;
    while (in >> name >> port)
        ports.insert(port);
    return ports;
}

// While a peer is stopped, another started for the first time on a state file of its own takes
// none of the first one's ports (lowest free first, as both draw), so the first starts again
// where its clients reach it.
TEST_F(PeerRestartTest, APeerFirstStartedMeanwhileLeavesTheStoppedOnesPortsFree) {
    ASSERT_NO_FATAL_FAILURE(startPeer());
    const std::set<int> first = listenedPorts(dir_ / "peer.sqlite", port_);
    ASSERT_EQ(first.size(), 6u);  // the wire and five HTTP services
    stopPeer();

    std::filesystem::create_directories(dir_ / "other");
    ChildProcess other({QUENDA_PEER_BIN, "--config", (dir_ / "other" / "zucore.cfg").string(),
                        "--state", (dir_ / "other" / "peer.sqlite").string()});
    const auto otherPort = other.waitLine("port ");
    ASSERT_TRUE(otherPort && other.waitLine("second demo account"))
        << "the other peer never started";
    const std::set<int> second =
        listenedPorts(dir_ / "other" / "peer.sqlite", std::stoi(words(*otherPort)[1]));
    ASSERT_EQ(second.size(), 6u);
    std::vector<int> shared;
    std::set_intersection(first.begin(), first.end(), second.begin(), second.end(),
                          std::back_inserter(shared));
    EXPECT_TRUE(shared.empty()) << "the other peer took " << shared.size() << " of its ports";

    ASSERT_NO_FATAL_FAILURE(startPeer());
    EXPECT_EQ(listenedPorts(dir_ / "peer.sqlite", port_), first);
    other.signal(SIGTERM);
    EXPECT_EQ(other.wait(), 0);
}

// A peer that makes its writer wait half a second prints a wait of at least that long.
TEST_F(PeerRestartTest, ThePrintedWaitIsTheWaitMeasured) {
    ASSERT_NO_FATAL_FAILURE(startPeer({"--hold-state-writes", "500"}));
    auto& demo = startChat("demo");
    const auto made = words(ask(demo, "newgroup Lunch", "newgroup "));
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[2], "200");
    stopPeer();
    const auto held = peer_->linesWith("answers held for the state file: ");
    ASSERT_EQ(held.size(), 1u);
    const size_t at = held[0].find("p99 ");
    ASSERT_NE(at, std::string::npos) << held[0];
    EXPECT_GE(std::stod(held[0].substr(at + 4)), 500.0) << held[0];
}

// Every change a request makes is marked where it is made: after each write the peer finds no
// row that differs from the file without a mark (sign-ups and sign-ins, friend requests and
// friendships, nicknames, groups and their members, texts).
TEST_F(PeerRestartTest, EveryChangeIsMarkedForTheWriter) {
    ASSERT_NO_FATAL_FAILURE(startPeer({"--check-state-marks"}));
    Made m;
    ASSERT_NO_FATAL_FAILURE(makeWhatUsersMake(m));
    auto& demo = *m.demo;
    auto& w = *m.wanderer;
    auto& c = *m.carol;
    const std::string& demoId = m.demoId;
    const std::string& wandererId = m.wandererId;
    const std::string& carolId = m.carolId;
    const std::string lunch = std::to_string(m.lunch);
    EXPECT_EQ(ask(demo, "addmember " + lunch + " " + carolId, "addmember "),
              "addmember " + lunch + " 200");
    demo.send("group " + lunch + " 0 Lunch at 12?");
    ASSERT_TRUE(c.waitLine("received "));
    EXPECT_EQ(ask(c, "leavegroup " + lunch, "leavegroup "), "leavegroup " + lunch + " 200");
    demo.send("send " + wandererId + " hi");
    ASSERT_TRUE(w.waitLine("received " + demoId));
    stopPeer();
    EXPECT_EQ(peer_->linesWith("unmarked row "), std::vector<std::string>());
}

}  // namespace
}  // namespace quenda::test
