// Who may join a group, asked as an outside client would: the peer as a process (quenda-peer,
// its state in a file), and an owner, an administrator, a member and a stranger, each a headless
// client process (quenda-chat) signed in over TCP that sends requests written by hand. A join
// follows the group's joining setting; one that waits is answered by the owner or an
// administrator only, and lets the stranger write only once agreed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/model/messaging/PeerProcessFixture.h"
#include "tests/model/messaging/WrittenRequests.h"

namespace quenda::test {
namespace {

enum Role { Stranger, Member, Admin, Owner };
constexpr std::array<Role, 4> kRoles = {Stranger, Member, Admin, Owner};
constexpr std::array<const char*, 4> kRoleNames = {"stranger", "member", "administrator", "owner"};

class GroupRightsTest : public PeerProcessFixture {
  protected:
    void SetUp() override {
        makeFolder("group-rights-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        ASSERT_NO_FATAL_FAILURE(startPeer());
        const char* accounts[] = {"mallory", "mia", "adam", "olivia"};
        for (Role role : kRoles) {
            int64_t uid = 0;
            ChildProcess& chat = startChat(accounts[role], &uid);
            ASSERT_GT(uid, 0) << accounts[role];
            chats_[role] = &chat;
            clients_[role] = std::make_unique<WrittenRequests>(chat, uid);
        }
    }

    // As scripts/run starts it: its state in a file, any account made on its first sign-in.
    void startPeer() {
        launchPeer({"--config", (dir_ / "zucore.cfg").string(), "--state",
                    (dir_ / "peer-state.sqlite").string()});
    }

    WrittenRequests& as(Role role) { return *clients_[role]; }

    // A group of the owner's with the member and the administrator in it, each with a card.
    std::string makeGroup(const std::string& name = "Rights") {
        chats_[Owner]->send("newgroup " + name + " " + as(Member).idText() + " " +
                            as(Admin).idText());
        const auto made = words(chats_[Owner]->waitLine("newgroup ").value_or(""));
        EXPECT_EQ(made.size(), 4u);
        if (made.size() != 4u)
            return "0";
        EXPECT_EQ(made[2], "200");
        EXPECT_EQ(made[3], "200");
        const std::string gid = made[1];
        EXPECT_EQ(as(Owner)
                      .ask("group", "add_manager", {{"gid", gid}},
                           "<manager_set><manager imid=\"" + as(Admin).idText() +
                               "\"/></manager_set>")
                      .code,
                  200);
        for (Role role : {Member, Admin, Owner})
            EXPECT_EQ(as(role)
                          .ask("group", "set_card2", {{"gid", gid}, {"member", as(role).idText()}},
                               "<card name=\"card of " + std::string(kRoleNames[role]) + "\"/>")
                          .code,
                      200);
        return gid;
    }

    std::array<ChildProcess*, 4> chats_{};
    std::array<std::unique_ptr<WrittenRequests>, 4> clients_;
};

// A stranger's join to a group that waits for approval is kept and put to the owner and the
// administrator; only their answer lets the stranger in, and a refusal tells the stranger alone.
TEST_F(GroupRightsTest, AJoinWaitsForAManagersAnswer) {
    const std::string gid = makeGroup();
    const int64_t group = std::stoll(gid);
    const std::string stranger = as(Stranger).idText();
    const auto join = [&] {
        return as(Stranger).ask("group", "join", {{"gid", gid}},
                                "<join_group time=\"1\" gid=\"" + gid +
                                    "\" request_note=\"let me in\"/>");
    };
    ASSERT_EQ(join().code, 201);
    ASSERT_TRUE(as(Owner).waitHeard("group", "join_notify"));
    ASSERT_TRUE(as(Admin).waitHeard("group", "join_notify"));
    // gid, applicant, req_seq_id
    const auto asked = as(Owner).heard("group", "join_notify").back();
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0], gid);
    EXPECT_EQ(asked[1], stranger);
    EXPECT_EQ(as(Admin).heard("group", "join_notify").back(), asked);
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, group, "before").code, 403);

    const auto answer = [&](Role role, const std::string& seq, bool agree) {
        return as(role)
            .ask("group", "join_ack", {{"gid", gid}},
                 "<join_ack time=\"1\" imid=\"" + stranger + "\" agree=\"" +
                     (agree ? "1" : "0") + "\" req_seq_id=\"" + seq + "\"/>")
            .code;
    };
    // Refused by the administrator: the stranger alone hears it, and the request is over.
    EXPECT_EQ(answer(Member, asked[2], true), 481);
    EXPECT_EQ(answer(Admin, asked[2], false), 200);
    ASSERT_TRUE(as(Stranger).waitHeard("group", "join_ack_notify"));
    // gid, applicant, manager, auto, agree
    EXPECT_EQ(as(Stranger).heard("group", "join_ack_notify").back(),
              (std::vector<std::string>{gid, stranger, as(Admin).idText(), "0", "0"}));
    EXPECT_EQ(answer(Owner, asked[2], true), 481);
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, group, "refused").code, 403);

    // Asked again and agreed by the owner: the stranger and the members hear it.
    ASSERT_EQ(join().code, 201);
    ASSERT_TRUE(as(Admin).waitHeard("group", "join_notify", 2));
    const auto again = as(Admin).heard("group", "join_notify").back();
    ASSERT_EQ(again.size(), 3u);
    EXPECT_NE(again[2], asked[2]);
    EXPECT_EQ(answer(Owner, again[2], true), 200);
    for (Role role : kRoles) {
        SCOPED_TRACE(kRoleNames[role]);
        ASSERT_TRUE(as(role).waitHeard("group", "join_ack_notify", role == Stranger ? 2 : 1));
        EXPECT_EQ(as(role).heard("group", "join_ack_notify").back(),
                  (std::vector<std::string>{gid, stranger, as(Owner).idText(), "0", "1"}));
    }
    EXPECT_EQ(answer(Admin, again[2], true), 481);
    // The refusal reached the stranger alone.
    for (Role role : kRoles)
        EXPECT_EQ(as(role).heardOf("group", "join_ack_notify"), role == Stranger ? 2u : 1u)
            << kRoleNames[role];
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, group, "now a member").code, 200);
    EXPECT_EQ(join().code, 457);
    // The member and the stranger never heard a request.
    EXPECT_EQ(as(Member).heardOf("group", "join_notify"), 0u);
    EXPECT_EQ(as(Stranger).heardOf("group", "join_notify"), 0u);
}

// A join request waits in the peer's state file: after a restart the owner's answer still lets
// the stranger in.
TEST_F(GroupRightsTest, AWaitingJoinOutlastsARestartOfThePeer) {
    const std::string gid = makeGroup();
    ASSERT_EQ(as(Stranger)
                  .ask("group", "join", {{"gid", gid}},
                       "<join_group time=\"1\" gid=\"" + gid + "\" request_note=\"hello\"/>")
                  .code,
              201);
    ASSERT_TRUE(as(Owner).waitHeard("group", "join_notify"));
    const auto asked = as(Owner).heard("group", "join_notify").back();
    ASSERT_EQ(asked.size(), 3u);

    peer_.reset();
    ASSERT_NO_FATAL_FAILURE(startPeer());
    // Each client signs in again by itself and fetches what came meanwhile.
    for (Role role : {Stranger, Owner})
        ASSERT_TRUE(chats_[role]->waitLine("reconnected", std::chrono::seconds(60)))
            << kRoleNames[role];
    EXPECT_EQ(as(Owner)
                  .ask("group", "join_ack", {{"gid", gid}},
                       "<join_ack time=\"1\" imid=\"" + as(Stranger).idText() +
                           "\" agree=\"1\" req_seq_id=\"" + asked[2] + "\"/>")
                  .code,
              200);
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, std::stoll(gid), "in at last").code, 200);
}

// The group's joining setting: anyone in at once (3), nobody (1); a group that does not exist.
TEST_F(GroupRightsTest, AJoinFollowsTheGroupsJoiningSetting) {
    const std::string open = makeGroup("Open");
    ASSERT_EQ(as(Admin).ask("group", "set_info", {{"gid", open}}, "<group friendly_level=\"3\"/>")
                  .code,
              200);
    const std::string closed = makeGroup("Closed");
    ASSERT_EQ(
        as(Owner).ask("group", "set_info", {{"gid", closed}}, "<group friendly_level=\"1\"/>").code,
        200);
    const auto join = [&](const std::string& gid) {
        return as(Stranger)
            .ask("group", "join", {{"gid", gid}}, "<join_group time=\"1\" gid=\"" + gid + "\"/>")
            .code;
    };
    EXPECT_EQ(join(closed), 481);
    EXPECT_EQ(join("399999"), 452);
    EXPECT_EQ(join(open), 200);
    ASSERT_TRUE(as(Owner).waitHeard("group", "join_ack_notify"));
    EXPECT_EQ(as(Owner).heard("group", "join_ack_notify").back(),
              (std::vector<std::string>{open, as(Stranger).idText(), "0", "1", "1"}));
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, std::stoll(open), "in").code, 200);
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, std::stoll(closed), "out").code, 403);
    EXPECT_EQ(as(Owner).heardOf("group", "join_notify"), 0u);
}

}  // namespace
}  // namespace quenda::test
