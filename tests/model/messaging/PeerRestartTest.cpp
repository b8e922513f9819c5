// The peer as a process (quenda-peer run for trying the client by hand, with its state in a
// file) stopped and started again on the same state file, with users as quenda-chat processes:
// what users made before the restart is there after it, and numbers are not handed out again.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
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
};

TEST_F(PeerRestartTest, WhatUsersMadeOutlivesARestartAndNumbersAreNotReused) {
    startPeer();
    int64_t wanderer = 0, carol = 0;
    auto& demo = startChat("demo");
    auto& w = startChat("wanderer", &wanderer);
    auto& c = startChat("carol", &carol);
    ASSERT_GT(wanderer, 0);
    ASSERT_GT(carol, 0);
    const std::string demoId = std::to_string(kDemoAccountId);
    const std::string wandererId = std::to_string(wanderer);
    const std::string carolId = std::to_string(carol);

    // A friendship: wanderer asks, demo agrees.
    EXPECT_EQ(ask(w, "befriend " + demoId + " hello", "asked "), "asked " + demoId + " 401");
    ASSERT_TRUE(demo.waitLine("friendrequest " + wandererId));
    EXPECT_EQ(ask(demo, "agree " + wandererId, "agreed "), "agreed " + wandererId + " 200");
    // A request that waits for demo's answer.
    EXPECT_EQ(ask(c, "befriend " + demoId + " later", "asked "), "asked " + demoId + " 401");
    ASSERT_TRUE(demo.waitLine("friendrequest " + carolId));
    // A nickname.
    EXPECT_EQ(ask(demo, "nickname Dana Demo", "nickname "), "nickname 200");
    // A group with wanderer, and a line in it.
    const auto made = words(ask(demo, "newgroup Lunch " + wandererId, "newgroup "));
    ASSERT_EQ(made.size(), 4u);
    EXPECT_EQ(made[2], "200");
    EXPECT_EQ(made[3], "200");
    const int64_t lunch = std::stoll(made[1]);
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

}  // namespace
}  // namespace quenda::test
