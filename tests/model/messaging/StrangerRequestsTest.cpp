// What a signed-in stranger can do with requests written by hand, through the whole road: the
// peer as a process (quenda-peer), demo and bob as quenda-chat processes, and the stranger as
// this process's own protocol client sending packets whose headers it fills in itself. The peer
// acts for the user signed in on the connection, whatever the headers name, and takes a line
// into a group, the system chat or a service account's chat only from who may write there. The
// client, for its part, drops a person's line that a server let through into those two chats.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSPacket.h"
#include "tests/model/messaging/MessagingTestSupport.h"
#include "tests/model/messaging/PeerProcessFixture.h"
#include "tests/model/messaging/WrittenRequests.h"

namespace quenda::test {
namespace {

constexpr int64_t kDemoUser = 10001;
constexpr int64_t kServiceAccount = 9001;  // the first service account --seed makes

// Wire chat types.
constexpr int kPersonChat = 1;
constexpr int kGroupChat = 2;
constexpr int kServiceAccountChat = 7;
constexpr int kSystemChat = 100;

// A request as a client that writes its own headers sends it; answered by the code and the body
// of the answer (code -1 without one).
struct RawAnswer {
    int code = -1;
    std::string body;
};

class StrangerRequestsTest : public PeerProcessFixture {
  protected:
    void SetUp() override {
        makeFolder("stranger-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // As scripts/run starts it: demo with friends in teams, groups and service accounts;
        // any other account is made on its first sign-in.
        ASSERT_NO_FATAL_FAILURE(
            launchPeer({"--config", (dir_ / "zucore.cfg").string(), "--seed", "4"}));
        ASSERT_TRUE(peer_->waitLine("second demo account"));
    }
    void TearDown() override {
        if (stranger_) {
            stranger_->shutdown();
            stranger_.reset();
        }
        PeerProcessFixture::TearDown();
    }

    // The stranger: this process's protocol client signed in as a new account, every server
    // event it hears recorded.
    void signInStranger() {
        stranger_ = ZUIMSClient::create();
        stranger_->setConfig(peer::localClientConfig(static_cast<uint16_t>(port_), key_));
        stranger_->setObserver(heard_);
        ASSERT_EQ(peer::signInAndWait(*stranger_, "mallory"), 200);
        strangerId_ = stranger_->getCurrentUserID();
        ASSERT_GT(strangerId_, 0);
    }

    RawAnswer ask(const std::string& family, const std::string& method, uint32_t version,
               const std::vector<std::pair<std::string, std::string>>& headers,
               const std::string& body = "") {
        auto packet = std::make_shared<ZUIMSPacket>();
        packet->addCmdLine(family, stranger_->getNextSeq(), false, version);
        packet->addHeader("method", method);
        for (const auto& [name, value] : headers)
            packet->addHeader(name, value);
        if (!body.empty())
            packet->addTextContent(body);
        auto answers = std::make_shared<Collected<RawAnswer>>();
        stranger_->sendPacket(
            packet, Completion<ZUIMSPacketPtr>([answers](ZUIMSPacketPtr reply, ErrorPtr error) {
                RawAnswer a;
                if (reply && !error) {
                    a.code = reply->getResponseCode();
                    a.body = reply->getTextContent().value_or("");
                }
                answers->add(a);
            }));
        EXPECT_TRUE(answers->waitFor(1, std::chrono::seconds(20)));
        return answers->size() > 0 ? answers->values()[0] : RawAnswer{};
    }

    // A message request in the stranger's name, its type and receiver as the stranger chose.
    RawAnswer sendAsStranger(int type, int64_t to, const std::string& text) {
        static int64_t next = 1;
        const int64_t id = 1780000000000 + next++;
        return ask("msg", "msg_request", 0x10001, textLineHeaders(type, strangerId_, to, id),
                   textLineBody(text));
    }

    // The server events the stranger heard of that module and function.
    size_t heardOf(const std::string& module, const std::string& function) const {
        const auto events = heard_->events.values();
        return static_cast<size_t>(std::count_if(events.begin(), events.end(), [&](const auto& e) {
            return e->module() == module && e->function() == function;
        }));
    }

    std::shared_ptr<ZUIMSClient> stranger_;
    std::shared_ptr<EventRecorder> heard_ = std::make_shared<EventRecorder>();
    int64_t strangerId_ = 0;
};

TEST_F(StrangerRequestsTest, AStrangerNamingDemoGetsItsOwnListsAndNoneOfDemosNotices) {
    auto& demo = startChat("demo");
    ASSERT_NO_FATAL_FAILURE(signInStranger());
    const std::string demoId = std::to_string(kDemoUser);

    // Demo's lists, asked for in demo's name: the stranger's own (empty), never demo's.
    const RawAnswer friends =
        ask("friend", "get_friend", 0xA0002, {{"uid", demoId}, {"page", "0"}});
    EXPECT_EQ(friends.code, 200);
    EXPECT_EQ(friends.body.find("<friend "), std::string::npos) << friends.body;
    const RawAnswer teams =
        ask("friend", "get_team", 2, {{"fields", "name;online;total"}, {"uid", demoId}});
    EXPECT_EQ(teams.code, 200);
    EXPECT_EQ(teams.body.find("<team "), std::string::npos) << teams.body;

    // A friend request to demo reaches demo, and not the stranger who spoke in demo's name.
    int64_t bob = 0;
    auto& b = startChat("bob", &bob);
    b.send("befriend " + demoId + " hello");
    ASSERT_TRUE(demo.waitLine("friendrequest " + std::to_string(bob)));
    // Anything the peer sent the stranger before demo heard it has arrived once an answer that
    // the peer sent after it has.
    EXPECT_EQ(ask("friend", "get_team", 2, {{"fields", "name;online;total"}, {"uid", demoId}}).code,
              200);
    EXPECT_EQ(heardOf("friend", "add_notify"), 0u);
}

TEST_F(StrangerRequestsTest, OnlyMembersWriteIntoAGroup) {
    int64_t bob = 0;
    auto& demo = startChat("demo");
    auto& b = startChat("bob", &bob);
    demo.send("newgroup Lunch " + std::to_string(bob));
    const auto made = demo.waitLine("newgroup ");
    ASSERT_TRUE(made);
    const auto fields = words(*made);
    ASSERT_EQ(fields.size(), 4u);
    ASSERT_EQ(fields[2], "200");
    const int64_t group = std::stoll(fields[1]);
    ASSERT_NO_FATAL_FAILURE(signInStranger());

    EXPECT_EQ(sendAsStranger(kGroupChat, group, "not a member").code, 403);
    // A member's line after it reaches bob; the stranger's never did.
    demo.send("group " + std::to_string(group) + " 0 a member's line");
    ASSERT_TRUE(b.waitLine("received " + std::to_string(kDemoUser)));
    EXPECT_TRUE(b.linesWith("received " + std::to_string(strangerId_)).empty());
    EXPECT_TRUE(demo.linesWith("received " + std::to_string(strangerId_)).empty());
}

// Asking about a group that does not exist yet (the number the next group will get) makes no
// group of it: joining it is answered and changes nothing, and the group made next holds only
// the members its owner put in.
TEST_F(StrangerRequestsTest, AskingAboutTheNextGroupsNumberGetsNoSeatInIt) {
    int64_t bob = 0;
    auto& demo = startChat("demo");
    auto& b = startChat("bob", &bob);
    demo.send("newgroup First " + std::to_string(bob));
    const auto first = words(demo.waitLine("newgroup ").value_or(""));
    ASSERT_EQ(first.size(), 4u);
    const std::string next = std::to_string(std::stoll(first[1]) + 1);
    ASSERT_NO_FATAL_FAILURE(signInStranger());

    EXPECT_NE(ask("group", "get_card2", 0x20005, {{"gid", next}}).code, -1);
    EXPECT_NE(ask("group", "join", 0x10000, {{"gid", next}}).code, -1);
    demo.send("newgroup Secret " + std::to_string(bob));
    const auto made = words(demo.waitLine("newgroup ").value_or(""));
    ASSERT_EQ(made.size(), 4u);
    ASSERT_EQ(made[1], next);
    EXPECT_EQ(sendAsStranger(kGroupChat, std::stoll(next), "let me in").code, 403);
    demo.send("group " + next + " 0 between us");
    ASSERT_TRUE(b.waitLine("received " + std::to_string(kDemoUser)));
    EXPECT_TRUE(b.linesWith("received " + std::to_string(strangerId_)).empty());
}

TEST_F(StrangerRequestsTest, AUsersLineIsNeverTheSystemsAndGoesToServiceAccountsOnly) {
    auto& demo = startChat("demo");
    demo.send("list");
    const auto before = demo.waitLine("list");
    ASSERT_TRUE(before);
    ASSERT_NO_FATAL_FAILURE(signInStranger());

    EXPECT_EQ(sendAsStranger(kSystemChat, kDemoUser, "your account is locked").code, 403);
    EXPECT_EQ(sendAsStranger(kServiceAccountChat, kDemoUser, "from your bank").code, 403);
    // Users write to service accounts.
    EXPECT_EQ(sendAsStranger(kServiceAccountChat, kServiceAccount, "subscribe").code, 200);

    // A person's line after them reaches demo; the chat list gained only its row.
    EXPECT_EQ(sendAsStranger(kPersonChat, kDemoUser, "hello").code, 200);
    ASSERT_TRUE(demo.waitLine("received " + std::to_string(strangerId_)));
    EXPECT_EQ(demo.linesWith("received " + std::to_string(strangerId_)).size(), 1u);
    // The list takes the line in on its own queue: asked again until the row is there.
    const std::string strangerRow = "2:" + std::to_string(strangerId_) + ":1";
    std::vector<std::string> rows;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        demo.send("list");
        const auto after = demo.waitLine("list");
        ASSERT_TRUE(after);
        rows = words(*after);
    } while (std::find(rows.begin(), rows.end(), strangerRow) == rows.end() &&
             std::chrono::steady_clock::now() < until);
    const auto added = std::find(rows.begin(), rows.end(), strangerRow);
    ASSERT_NE(added, rows.end());
    rows.erase(added);
    EXPECT_EQ(rows, words(*before));
}

// The client's side, against a server that lets anything through: the in-process peer hands the
// signed-in user lines as a stranger typed them.
class ImpostorLinesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        peer_.setLoginScript(chatAccounts(kUser, kStranger));
        statePath_ = std::filesystem::temp_directory_path() /
                     ("impostor-lines-" + std::to_string(::getpid()) + ".sqlite");
        ASSERT_TRUE(peer::openMessageStore(peer_, statePath_.string()));
    }
    void TearDown() override {
        peer_.stop();
        std::filesystem::remove(statePath_);
        engine::IMNetManager::setSocketSecond(std::chrono::seconds(1));
    }

    static std::string text(const std::string& words) {
        return "<msg><text c=\"" + words + "\"/></msg>";
    }

    // Users of their own: the stores of one test process share its home.
    static constexpr int64_t kUser = 97301;
    static constexpr int64_t kStranger = 97302;
    peer::WirePeer peer_;
    std::filesystem::path statePath_;
    std::shared_ptr<ManualRequestTimer> clientTimer_ = std::make_shared<ManualRequestTimer>();
};

TEST_F(ImpostorLinesTest, APersonsLineAsTheSystemOrAServiceAccountIsDroppedTheUsersOwnStays) {
    SignedInUser user(peer_, "alice", clientTimer_);
    ASSERT_TRUE(user.ok());
    ASSERT_EQ(user.loginReady(), nullptr);

    peer::injectPeerMessage(peer_, kStranger, kUser, text("your account is locked"), kSystemChat);
    peer::injectPeerMessage(peer_, kStranger, kUser, text("from your bank"), kServiceAccountChat);
    // The user's own line to a service account, sent from another device.
    const auto own = peer::injectPeerMessage(peer_, kUser, kServiceAccount, text("subscribe"),
                                             kServiceAccountChat);
    ASSERT_TRUE(peer::sendToPeerUser(peer_, kUser, peer::peerNotifyPacket(peer_, own)));
    // A person's line after them: once it is in, the ones before were handled.
    const auto after = peer::injectPeerMessage(peer_, kStranger, kUser, text("hello"), kPersonChat);
    ASSERT_TRUE(user.listener->received.waitFor(2));

    std::vector<uint64_t> received;
    for (const auto& [message, source] : user.listener->received.values())
        received.push_back(message->s_msgid2());
    std::sort(received.begin(), received.end());
    EXPECT_EQ(received, (std::vector<uint64_t>{static_cast<uint64_t>(own.s_msgid2),
                                               static_cast<uint64_t>(after.s_msgid2)}));
    for (const auto& row : user.conversations->getRecentConversation(50)) {
        EXPECT_NE(row->chatType(), ZUBMChatType::System);
        EXPECT_NE(row->characterId(), kUser);
    }
}

}  // namespace
}  // namespace quenda::test
