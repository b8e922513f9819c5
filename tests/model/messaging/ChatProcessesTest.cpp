// Two users, each a process of its own (quenda-chat), and the peer as a process (quenda-peer)
// with its state in a file: live delivery, read notices between two clients of one user,
// offline delivery across restarts, recalls, a peer and a client killed with SIGKILL, and the
// encrypted store read with the sqlcipher tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>

#include "model/store/DBCipherKeyManager.h"
#include "tests/model/messaging/PeerProcessFixture.h"
#include "tests/model/store/StoreTestSupport.h"

namespace quenda::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int64_t kAlice = 2001;
constexpr int64_t kBob = 2002;

class ChatProcessesTest : public PeerProcessFixture {
  protected:
    void SetUp() override {
        makeFolder("chat-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }

    // Starts the peer (again on the same port and state when it ran before).
    void startPeer(bool holdMessages = false) {
        std::vector<std::string> arguments = {"--state", (dir_ / "peer.sqlite").string(),
                                              "--user",  "alice=" + std::to_string(kAlice),
                                              "--user",  "bob=" + std::to_string(kBob)};
        if (holdMessages) {
            arguments.push_back("--hold-messages");
        }
        launchPeer(arguments);
    }

    void killPeer() {
        peer_->signal(SIGKILL);
        peer_->wait();
    }

    // A client of `account` whose store lives in `home`, signed in and past its offline fetch.
    ChildProcess& startChat(const std::string& name, const std::string& account) {
        auto& chat = launchChat(name, account, name);
        EXPECT_TRUE(chat.waitLine("ready"));
        return chat;
    }
    // The folder of the store in the client's home (empty when there is none).
    fs::path storeFolder(const std::string& name) const {
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / name)) {
            if (entry.path().filename() == "KorvaZuDatabaseV5.sqlite") {
                return entry.path().parent_path();
            }
        }
        return {};
    }

    void quit(const std::string& name) {
        chats_[name]->send("quit");
        EXPECT_TRUE(chats_[name]->waitLine("bye"));
        EXPECT_EQ(chats_[name]->wait(), 0);
    }

    // One sent message: its server ids (empty when it failed).
    static std::vector<std::string> sent(ChildProcess& chat) {
        const auto line = chat.waitLine("sent ");
        return line ? words(*line) : std::vector<std::string>{};
    }
};

TEST_F(ChatProcessesTest, LiveChatReadNoticesOfflineRestartsRecallsAndTheEncryptedStore) {
    startPeer();
    auto& alice = startChat("a", "alice");
    auto& bob = startChat("b1", "bob");
    auto& bobElsewhere = startChat("b2", "bob");
    bob.send("open " + std::to_string(kAlice));
    ASSERT_TRUE(bob.waitLine("opened"));

    // Live: waiting, in flight, sent with the server's ids; B's window hears of it once.
    alice.send("send " + std::to_string(kBob) + " hello");
    ASSERT_TRUE(alice.waitLine("sent "));
    const auto hello = alice.linesWith("sent ");
    ASSERT_EQ(hello.size(), 1u);
    const std::string helloId = words(hello[0])[1];
    const std::string helloId2 = words(hello[0])[2];
    std::vector<std::string> seen;
    for (const auto& line : alice.linesWith("status ")) {
        seen.push_back(words(line)[2]);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "-1", "2"}));
    ASSERT_TRUE(bob.waitLine("received " + std::to_string(kAlice) + " " + helloId + " hello"));
    ASSERT_TRUE(bobElsewhere.waitLine("received " + std::to_string(kAlice) + " " + helloId));
    ASSERT_TRUE(bob.waitLine("new hello"));
    EXPECT_EQ(bob.linesWith("new ").size(), 1u);
    EXPECT_EQ(bob.ask("list", "list", "list"),
              (std::vector<std::string>{"list 2:" + std::to_string(kAlice) + ":1"}));

    // B reads here; the other client of B hears where B has read to and clears its count.
    bob.send("read " + std::to_string(kAlice));
    ASSERT_TRUE(bob.waitLine("read 0"));
    ASSERT_TRUE(bobElsewhere.waitLine("readack " + std::to_string(kAlice) + " " + helloId2));
    EXPECT_EQ(bobElsewhere.ask("unread " + std::to_string(kAlice), "unread", "unread"),
              (std::vector<std::string>{"unread " + std::to_string(kAlice) + " 0"}));
    EXPECT_EQ(bob.ask("unread " + std::to_string(kAlice), "unread", "unread"),
              (std::vector<std::string>{"unread " + std::to_string(kAlice) + " 0"}));

    // B signs out (the process ends); A sends three; B comes back and gets them in order, once.
    quit("b1");
    quit("b2");
    std::vector<std::vector<std::string>> three;
    for (const char* text : {"x1", "x2", "x3"}) {
        alice.send("send " + std::to_string(kBob) + " " + text);
        three.push_back(sent(alice));
        ASSERT_EQ(three.back().size(), 4u);  // sent, its two server ids and the text
        EXPECT_EQ(three.back()[3], text);
    }
    auto& bobBack = startChat("b1", "bob");
    std::vector<std::string> received;
    for (const auto& line : bobBack.linesWith("received ")) {
        received.push_back(words(line)[3]);
    }
    EXPECT_EQ(received, (std::vector<std::string>{"x1", "x2", "x3"}));
    quit("b1");
    auto& bobAgain = startChat("b1", "bob");
    EXPECT_TRUE(bobAgain.linesWith("received ").empty());
    EXPECT_EQ(bobAgain.ask("rows " + std::to_string(kAlice), "row ", "end").size(), 4u);

    // A recalls x3: both stores mark it.
    alice.send("recall " + std::to_string(kBob) + " " + three[2][1] + " " + three[2][2]);
    ASSERT_TRUE(alice.waitLine("recalled 0"));
    ASSERT_TRUE(bobAgain.waitLine("recall " + std::to_string(kAlice) + " " + three[2][1]));
    for (ChildProcess* chat : {&alice, &bobAgain}) {
        const int64_t other = chat == &alice ? kBob : kAlice;
        const auto rows = chat->ask("rows " + std::to_string(other), "row ", "end");
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(words(rows[3])[1], three[2][1]);
        EXPECT_EQ(words(rows[3])[4], "1") << rows[3];
    }
    quit("b1");
    quit("a");

    // B's store, opened with the sqlcipher tool: readable with B's key, not with another.
    const fs::path folder = storeFolder("b1");
    ASSERT_FALSE(folder.empty());
    const fs::path database = folder / "KorvaZuDatabaseV5.sqlite";
    const auto readWith = [&](const std::string& key) {
        return runProcess({"sqlcipher", database.string()}, "PRAGMA key = '" + key + "';\n.dump\n")
            .output;
    };
    // B's own key where a keyring answers, else the one derived from B's id.
    const auto kept = StoreKeyring::read(kBob, folder.string());
    const std::string plain =
        readWith(kept.ok() && kept->has_value() ? **kept : databaseCipherKeyForUser(kBob));
    EXPECT_NE(plain.find("'x2'"), std::string::npos);
    const std::string refused = readWith(databaseCipherKeyForUser(kAlice));
    EXPECT_EQ(refused.find("'x2'"), std::string::npos);
    EXPECT_NE(refused.find("not a database"), std::string::npos) << refused;
}

TEST_F(ChatProcessesTest, HomesOfOneUserSigningInAtOnceEachKeepTheirStoreKey) {
    // Clients of one user, each in a home of its own, sign in for the first time at the same
    // moment and share one keyring: no store's key is replaced by another's, so each store opens
    // again at its next sign-in.
    startPeer();
    const std::vector<std::string> homes = {"h1", "h2", "h3", "h4"};
    for (const auto& home : homes) {
        launchChat(home, "bob", home);
    }
    for (const auto& home : homes) {
        ASSERT_TRUE(chats_[home]->waitLine("ready")) << home;
    }
    for (const auto& home : homes) {
        quit(home);
    }
    if (std::getenv("QUENDA_TEST_KEYRING") != nullptr) {
        std::set<std::string> keys;
        for (const auto& home : homes) {
            const auto key = StoreKeyring::read(kBob, storeFolder(home).string());
            ASSERT_TRUE(key.ok() && key->has_value()) << home;
            keys.insert(**key);
        }
        EXPECT_EQ(keys.size(), homes.size());
    }
    for (const auto& home : homes) {
        launchChat(home, "bob", home);
    }
    for (const auto& home : homes) {
        EXPECT_TRUE(chats_[home]->waitLine("ready")) << home;
    }
    for (const auto& home : homes) {
        quit(home);
    }
}

// Another connection to the peer's state file holds its write lock for a while (as the peer's own
// state writer does while it writes a large state, or anyone reading the file): a message sent and
// an acknowledgement made meanwhile wait for the lock and then take effect, none is refused or
// dropped.
TEST_F(ChatProcessesTest, AMessageAndAnAcknowledgementWaitForTheStateFilesLock) {
    startPeer();
    auto& alice = startChat("a", "alice");
    startChat("b", "bob");
    quit("b");
    alice.send("send " + std::to_string(kBob) + " while-away");
    ASSERT_EQ(sent(alice).size(), 4u);

    // The lock: readers go on, writers wait.
    const fs::path state = dir_ / "peer.sqlite";
    ChildProcess holder({"/usr/bin/sqlite3", state.string()});
    holder.send("BEGIN IMMEDIATE;");
    holder.send("SELECT 'held';");
    ASSERT_TRUE(holder.waitLine("held"));

    // A sends another, and B comes back to fetch what waited for it (and acknowledge it).
    alice.skipAll();
    alice.send("send " + std::to_string(kBob) + " meanwhile");
    auto& bob = launchChat("b", "bob", "b");
    // The peer waits for the lock rather than refusing (a refusal comes within milliseconds).
    EXPECT_FALSE(alice.waitLine("failed ", 1500ms));
    holder.send("COMMIT;");
    holder.send("SELECT 'free';");
    ASSERT_TRUE(holder.waitLine("free"));

    EXPECT_EQ(sent(alice).size(), 4u);
    ASSERT_TRUE(bob.waitLine("ready", 40s));
    std::set<std::string> received;
    for (int i = 0; i < 2; ++i) {
        const auto line = bob.waitLine("received " + std::to_string(kAlice), 30s);
        ASSERT_TRUE(line);
        received.insert(words(*line).back());
    }
    EXPECT_EQ(received, (std::set<std::string>{"while-away", "meanwhile"}));
    // Nothing waits at the peer for B any more: both messages were acknowledged.
    std::string waiting;
    for (int i = 0; i < 300; ++i) {
        waiting = runProcess({"/usr/bin/sqlite3", "-cmd", ".timeout 10000", state.string(),
                              "SELECT count(*) FROM pending WHERE uid = " + std::to_string(kBob)},
                             "")
                      .output;
        if (waiting == "0\n") {
            break;
        }
        std::this_thread::sleep_for(100ms);  // polling the other process's file
    }
    EXPECT_EQ(waiting, "0\n");
}

TEST_F(ChatProcessesTest, KilledPeerAndKilledClientLoseNothingAndDeliverOnce) {
    startPeer();
    auto& alice = startChat("a", "alice");
    auto& bob = startChat("b", "bob");

    // The peer dies with SIGKILL while A sends; it comes back on the same port and state.
    constexpr int kCount = 12;
    for (int i = 0; i < kCount; ++i) {
        alice.send("send " + std::to_string(kBob) + " burst" + std::to_string(i));
    }
    ASSERT_TRUE(alice.waitLine("sent "));
    killPeer();
    startPeer();
    ASSERT_TRUE(alice.waitLine("reconnected", 30s));
    ASSERT_TRUE(bob.waitLine("reconnected", 30s));
    // Every message ends, sent or failed; none stays pending.
    for (int ended = 0; ended < kCount;) {
        const size_t before = alice.linesWith("sent ").size() + alice.linesWith("failed ").size();
        ended = static_cast<int>(before);
        if (ended < kCount) {
            ASSERT_TRUE(alice.waitLine("", 30s));
        }
    }
    // The client is back: a new message goes through.
    alice.send("send " + std::to_string(kBob) + " after");
    std::set<std::string> acknowledged;
    for (const auto& line : alice.linesWith("sent ")) {
        acknowledged.insert(words(line)[1]);
    }
    ASSERT_TRUE(bob.waitLine("received " + std::to_string(kAlice), 30s));
    std::optional<std::string> after;
    for (int i = 0; i < 60 && !after; ++i) {
        for (const auto& line : bob.linesWith("received ")) {
            if (words(line).back() == "after") {
                after = line;
            }
        }
        if (!after) {
            bob.waitLine("received ", 1s);
        }
    }
    ASSERT_TRUE(after);
    // B has every message A saw acknowledged, and nothing twice.
    std::multiset<std::string> delivered;
    for (const auto& line : bob.linesWith("received ")) {
        delivered.insert(words(line)[2]);
    }
    for (const auto& id : delivered) {
        EXPECT_EQ(delivered.count(id), 1u) << id;
    }
    for (const auto& line : alice.linesWith("sent ")) {
        EXPECT_EQ(delivered.count(words(line)[1]), 1u) << line;
    }

    // A dies with SIGKILL right after a message went out unanswered; after its restart the
    // message goes again and is delivered once.
    killPeer();
    startPeer(/*holdMessages=*/true);
    ASSERT_TRUE(alice.waitLine("reconnected", 30s));
    alice.skipAll();
    alice.send("send " + std::to_string(kBob) + " held");
    ASSERT_TRUE(alice.waitLine("status ", 30s));  // waiting
    std::optional<std::string> inFlight;
    while (!inFlight) {
        auto line = alice.waitLine("status ", 30s);
        ASSERT_TRUE(line);
        if (words(*line)[2] == "-1") {
            inFlight = line;
        }
    }
    chats_["a"]->signal(SIGKILL);
    chats_["a"]->wait();
    killPeer();
    startPeer();
    auto& aliceBack = startChat("a", "alice");
    std::optional<std::string> heldRow;
    std::vector<std::string> lastRows;
    for (int i = 0; i < 100 && !heldRow; ++i) {
        lastRows = aliceBack.ask("rows " + std::to_string(kBob), "row ", "end");
        for (const auto& row : lastRows) {
            if (words(row).back() == "held" && words(row)[3] != "1" && words(row)[3] != "-1") {
                heldRow = row;
            }
        }
        if (!heldRow) {
            std::this_thread::sleep_for(100ms);  // polling the other process's store
        }
    }
    ASSERT_TRUE(heldRow) << ::testing::PrintToString(lastRows);
    EXPECT_EQ(words(*heldRow)[3], "2") << *heldRow;
    ASSERT_TRUE(bob.waitLine("received " + std::to_string(kAlice) + " " + words(*heldRow)[1], 30s));
    size_t heldCount = 0;
    for (const auto& line : bob.linesWith("received ")) {
        heldCount += words(line).back() == "held" ? 1 : 0;
    }
    EXPECT_EQ(heldCount, 1u);
}

}  // namespace
}  // namespace quenda::test
