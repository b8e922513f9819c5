// Who may read and change a group or a discussion group, asked as an outside client would: the
// peer as a process (quenda-peer, its state in a file), and an owner, an administrator, a member
// and a stranger, each a headless client process (quenda-chat) signed in over TCP that sends
// requests written by hand. Every request of the two families is sent by each of the four to a
// group made for that one request; the answer's code and whether the group changed (as its
// members read it afterwards) are what the table says. Then the roads that push notices: a join
// that waits for a manager, a leave, a disband and a discussion group's leave reach the
// connections they concern.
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

    // A discussion group of the owner's with the member and the administrator in it: the
    // newest of the owner's.
    std::string makeTopic() {
        const WrittenAnswer made = as(Owner).ask(
            "topic", "create", {},
            "<create_topic><topic_info name=\"Talk\"/><member_set><member imid=\"" +
                as(Member).idText() + "\"/><member imid=\"" + as(Admin).idText() +
                "\"/></member_set></create_topic>");
        EXPECT_EQ(made.code, 200);
        const std::string ids = as(Owner).ask("topic", "get_all_topic_ids").body;
        const std::string key = "topic_ids=\"";
        const size_t start = ids.find(key);
        if (start == std::string::npos)
            return "0";
        std::istringstream list(ids.substr(start + key.size(), ids.find('"', start + key.size()) -
                                                                   start - key.size()));
        int64_t newest = 0;
        for (std::string id; std::getline(list, id, ',');)
            newest = std::max<int64_t>(newest, std::stoll(id));
        return std::to_string(newest);
    }

    // What the group is, as its members read it: its details and members as the owner reads
    // them, and each member's own message scheme and cards.
    std::string groupSeen(const std::string& gid) {
        std::string seen;
        const WrittenAnswer details = as(Owner).ask("group", "get", {{"gid", gid}});
        seen += std::to_string(details.code) + details.body + "\n";
        const WrittenAnswer members =
            as(Owner).ask("group", "get_member", {{"gid", gid}, {"page", "0"}});
        seen += std::to_string(members.code) + members.body + "\n";
        for (Role role : {Member, Admin, Owner}) {
            const WrittenAnswer scheme =
                as(role).ask("group", "get_msg_scheme", {{"gid", gid}});
            seen += std::to_string(scheme.code) + scheme.body + "\n";
            const WrittenAnswer cards = as(role).ask("group", "get_card2", {{"gid", gid}});
            seen += std::to_string(cards.code) + cards.body + "\n";
        }
        return seen;
    }

    std::string topicSeen(const std::string& tid) {
        std::string seen;
        for (Role role : {Member, Admin, Owner}) {
            const WrittenAnswer details = as(role).ask("topic", "get", {{"topic_id", tid}});
            seen += std::to_string(details.code) + details.body + "\n";
            const WrittenAnswer members = as(role).ask("topic", "get_member",
                                                   {{"topic_id", tid}, {"timestamp", "0"}});
            seen += std::to_string(members.code) + members.body + "\n";
            const WrittenAnswer scheme =
                as(role).ask("topic", "get_msg_scheme", {{"topic_id", tid}});
            seen += std::to_string(scheme.code) + scheme.body + "\n";
        }
        return seen;
    }

    std::array<ChildProcess*, 4> chats_{};
    std::array<std::unique_ptr<WrittenRequests>, 4> clients_;
};

// One request sent by each role: the codes by role (stranger, member, administrator, owner),
// whether the group changed by role, and a piece the answer's body holds (`held`) or must not
// hold (`withheld`) by role, "$id" standing for the group's number.
struct RightsRow {
    std::string name;
    std::function<WrittenAnswer(WrittenRequests& asker, const std::string& id)> send;
    std::array<int, 4> codes;
    std::array<bool, 4> changes;
    std::array<bool, 4> bodyHolds = {false, false, false, false};
    std::string piece = "";
};

std::string withId(std::string text, const std::string& id) {
    for (size_t at = text.find("$id"); at != std::string::npos; at = text.find("$id"))
        text.replace(at, 3, id);
    return text;
}

TEST_F(GroupRightsTest, EveryGroupRequestIsAnsweredAndTakenByWhoMaySendIt) {
    const auto group = [](const std::string& method, std::string body = "",
                          std::vector<std::pair<std::string, std::string>> extra = {}) {
        return [method, body, extra](WrittenRequests& asker, const std::string& gid) {
            auto headers = extra;
            headers.insert(headers.begin(), {"gid", gid});
            return asker.ask("group", method, headers, withId(body, gid));
        };
    };
    const std::string strangerId = as(Stranger).idText();
    const std::string memberId = as(Member).idText();
    const std::string adminId = as(Admin).idText();
    const std::vector<RightsRow> rows = {
        {"get", group("get"), {200, 200, 200, 200}, {}},
        {"find", group("find"), {200, 200, 200, 200}, {}},
        {"get_member", group("get_member", "", {{"page", "0"}}), {401, 200, 200, 200}, {},
         {false, true, true, true}, "imid=\"" + memberId + "\""},
        {"get_card2",
         [](WrittenRequests& asker, const std::string& gid) {
             return asker.ask("group", "get_card2", {{"gid", gid}});
         },
         {220, 200, 200, 200}, {}},
        {"get_msg_scheme", group("get_msg_scheme"), {455, 200, 200, 200}, {}},
        {"join", group("join", "<join_group time=\"1\" gid=\"$id\" request_note=\"hi\"/>"),
         {201, 457, 457, 457}, {}},
        // No request of this number is kept.
        {"join_ack", group("join_ack", "<join_ack time=\"1\" imid=\"" + strangerId +
                                           "\" agree=\"1\" req_seq_id=\"777\"/>"),
         {481, 481, 481, 481}, {}},
        {"add_member (the stranger)",
         group("add_member", "<member_set><member imid=\"" + strangerId + "\"/></member_set>"),
         {403, 403, 200, 200}, {false, false, true, true}},
        {"delete_member (the member)",
         group("delete_member", "<member_set><member imid=\"" + memberId + "\"/></member_set>"),
         {403, 403, 200, 200}, {false, false, true, true}},
        {"delete_member (the administrator)",
         group("delete_member", "<member_set><member imid=\"" + adminId + "\"/></member_set>"),
         {403, 403, 403, 200}, {false, false, false, true}},
        {"delete_member (nobody)", group("delete_member", "<member_set></member_set>"),
         {403, 403, 200, 200}, {}},
        {"add_manager", group("add_manager", "<manager_set><manager imid=\"" + memberId +
                                                 "\"/></manager_set>"),
         {403, 403, 403, 200}, {false, false, false, true}},
        {"delete_manager", group("delete_manager", "<manager_set><manager imid=\"" + adminId +
                                                       "\"/></manager_set>"),
         {403, 403, 403, 200}, {false, false, false, true}},
        {"set_info", group("set_info", "<group name=\"Renamed\"/>"), {403, 403, 200, 200},
         {false, false, true, true}},
        {"set_msg_scheme", group("set_msg_scheme", "<msg_scheme scheme=\"4\"/>"),
         {455, 200, 200, 200}, {false, true, true, true}},
        {"set_card2",
         [](WrittenRequests& asker, const std::string& gid) {
             return asker.ask("group", "set_card2",
                              {{"gid", gid}, {"member", asker.idText()}},
                              "<card name=\"new card\"/>");
         },
         {404, 200, 200, 200}, {false, true, true, true}},
        {"transfer", group("transfer", "<transfer acceptor=\"" + memberId + "\"/>"),
         {454, 454, 454, 200}, {}},
        {"quit", group("quit"), {404, 200, 200, 403}, {false, true, true, false}},
        {"disband", group("disband"), {403, 403, 403, 200}, {false, false, false, true}},
    };
    for (const RightsRow& row : rows) {
        for (Role role : kRoles) {
            SCOPED_TRACE(row.name + " by the " + kRoleNames[role]);
            const std::string gid = makeGroup();
            const std::string before = groupSeen(gid);
            const WrittenAnswer answer = row.send(as(role), gid);
            EXPECT_EQ(answer.code, row.codes[role]);
            if (!row.piece.empty()) {
                EXPECT_EQ(answer.body.find(row.piece) != std::string::npos, row.bodyHolds[role])
                    << answer.body;
            }
            EXPECT_EQ(groupSeen(gid) != before, row.changes[role]);
        }
    }
    // Nobody refused was let in: the stranger still cannot write in any group made here.
    const std::string gid = makeGroup();
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, std::stoll(gid), "let me in").code, 403);
}

TEST_F(GroupRightsTest, EveryDiscussionGroupRequestIsAnsweredAndTakenByWhoMaySendIt) {
    const auto topic = [](const std::string& method, std::string body = "",
                          std::vector<std::pair<std::string, std::string>> extra = {}) {
        return [method, body, extra](WrittenRequests& asker, const std::string& tid) {
            auto headers = extra;
            headers.insert(headers.begin(), {"topic_id", tid});
            return asker.ask("topic", method, headers, body);
        };
    };
    const auto batch = [](const std::string& method,
                          std::vector<std::pair<std::string, std::string>> extra = {}) {
        return [method, extra](WrittenRequests& asker, const std::string& tid) {
            auto headers = extra;
            headers.insert(headers.begin(), {"topic_ids", tid});
            return asker.ask("topic", method, headers);
        };
    };
    const std::string strangerId = as(Stranger).idText();
    const std::string memberId = as(Member).idText();
    const std::vector<RightsRow> rows = {
        {"get", topic("get"), {407, 200, 200, 200}, {}, {false, true, true, true}, "Talk"},
        {"get_member", topic("get_member", "", {{"timestamp", "0"}}), {403, 200, 200, 200}, {},
         {false, true, true, true}, "imid=\"" + memberId + "\""},
        {"batch_get", batch("batch_get"), {200, 200, 200, 200}, {}, {false, true, true, true},
         "Talk"},
        {"batch_get_members", batch("batch_get_members", {{"need_members", "1"}}),
         {200, 200, 200, 200}, {}, {false, true, true, true}, memberId},
        {"batch_get_msg_scheme", batch("batch_get_msg_scheme"), {200, 200, 200, 200}, {},
         {false, true, true, true}, "scheme="},
        {"set_info", topic("set_info", "<set_info><topic name=\"Renamed\"/></set_info>"), {404, 200, 200, 200},
         {false, true, true, true}},
        {"set_msg_scheme", topic("set_msg_scheme", "<msg_scheme scheme=\"4\"/>"),
         {404, 200, 200, 200}, {false, true, true, true}},
        {"add_member (the stranger)",
         topic("add_member", "<add_member><member imid=\"" + strangerId + "\"/></add_member>"),
         {404, 200, 200, 200}, {false, true, true, true}},
        {"delete_member (the member)",
         topic("delete_member",
               "<delete_member><member imid=\"" + memberId + "\"/></delete_member>"),
         {403, 403, 403, 200}, {false, false, false, true}},
        {"delete_member (nobody)", topic("delete_member", "<delete_member></delete_member>"),
         {403, 403, 403, 200}, {}},
        {"quit", topic("quit"), {404, 200, 200, 200}, {false, true, true, true}},
    };
    for (const RightsRow& row : rows) {
        for (Role role : kRoles) {
            SCOPED_TRACE(row.name + " by the " + kRoleNames[role]);
            const std::string tid = makeTopic();
            const std::string before = topicSeen(tid);
            const WrittenAnswer answer = row.send(as(role), tid);
            EXPECT_EQ(answer.code, row.codes[role]);
            if (!row.piece.empty()) {
                EXPECT_EQ(answer.body.find(row.piece) != std::string::npos, row.bodyHolds[role])
                    << answer.body;
            }
            EXPECT_EQ(topicSeen(tid) != before, row.changes[role]);
        }
    }
}

// A member's message setting is the member's own: another member's choice leaves it as it was.
TEST_F(GroupRightsTest, AMembersMessageSettingIsTheirOwn) {
    const std::string gid = makeGroup();
    const std::string tid = makeTopic();
    ASSERT_EQ(as(Member)
                  .ask("group", "set_msg_scheme", {{"gid", gid}},
                       "<msg_scheme scheme=\"4\"/>")
                  .code,
              200);
    ASSERT_EQ(as(Member)
                  .ask("topic", "set_msg_scheme", {{"topic_id", tid}},
                       "<msg_scheme scheme=\"4\"/>")
                  .code,
              200);
    for (Role role : {Member, Admin, Owner}) {
        SCOPED_TRACE(kRoleNames[role]);
        const std::string expected = role == Member ? "scheme=\"4\"" : "scheme=\"1\"";
        EXPECT_NE(as(role).ask("group", "get_msg_scheme", {{"gid", gid}}).body.find(
                      expected),
                  std::string::npos);
        EXPECT_NE(as(role)
                      .ask("topic", "get_msg_scheme", {{"topic_id", tid}})
                      .body.find(expected),
                  std::string::npos);
        EXPECT_NE(as(role)
                      .ask("topic", "batch_get_msg_scheme", {{"topic_ids", tid}})
                      .body.find(expected),
                  std::string::npos);
    }
}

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

// A stranger who asks to join over and over is kept once, by his last request: the group's row in
// the state file holds one request, the earlier ones are handled elsewhere (481) and the last one
// lets him in.
TEST_F(GroupRightsTest, AStrangerAskingAgainAndAgainIsKeptOnceByHisLastRequest) {
    const std::string gid = makeGroup();
    const std::string stranger = as(Stranger).idText();
    constexpr size_t kAsks = 5;
    for (size_t i = 0; i < kAsks; ++i)
        ASSERT_EQ(as(Stranger)
                      .ask("group", "join", {{"gid", gid}},
                           "<join_group time=\"1\" gid=\"" + gid + "\" request_note=\"ask " +
                               std::to_string(i) + "\"/>")
                      .code,
                  201);
    ASSERT_TRUE(as(Owner).waitHeard("group", "join_notify", kAsks));
    const auto asked = as(Owner).heard("group", "join_notify");
    const std::string row = keptRows(dir_ / "peer-state.sqlite", "social.groups")[gid];
    size_t kept = 0;
    for (size_t at = row.find("\"applicant\""); at != std::string::npos;
         at = row.find("\"applicant\"", at + 1))
        ++kept;
    EXPECT_EQ(kept, 1u) << row;
    const auto answer = [&](const std::string& seq) {
        return as(Owner)
            .ask("group", "join_ack", {{"gid", gid}},
                 "<join_ack time=\"1\" imid=\"" + stranger + "\" agree=\"1\" req_seq_id=\"" + seq +
                     "\"/>")
            .code;
    };
    EXPECT_EQ(answer(asked.front().at(2)), 481);
    EXPECT_EQ(answer(asked.back().at(2)), 200);
    EXPECT_EQ(as(Stranger).sendLine(kWrittenGroupChat, std::stoll(gid), "in").code, 200);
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

// The one who leaves hears of it on every connection, as the members who stay do; a disband
// reaches every member, the owner too; a discussion group's leaver and those who stay hear it.
TEST_F(GroupRightsTest, TheLeaverAndEveryMemberOfADisbandedGroupAreTold) {
    const std::string left = makeGroup("Left");
    ASSERT_EQ(as(Member).ask("group", "quit", {{"gid", left}}).code, 200);
    for (Role role : {Member, Admin, Owner}) {
        SCOPED_TRACE(kRoleNames[role]);
        EXPECT_TRUE(as(role).waitHeard("group", "quit_notify"));
    }
    const std::string gone = makeGroup("Gone");
    ASSERT_EQ(as(Owner).ask("group", "disband", {{"gid", gone}}).code, 200);
    for (Role role : {Member, Admin, Owner}) {
        SCOPED_TRACE(kRoleNames[role]);
        ASSERT_TRUE(as(role).waitHeard("group", "disband_notify"));
    }
    const std::string tid = makeTopic();
    ASSERT_EQ(as(Admin).ask("topic", "quit", {{"topic_id", tid}}).code, 200);
    for (Role role : {Member, Admin, Owner}) {
        SCOPED_TRACE(kRoleNames[role]);
        EXPECT_TRUE(as(role).waitHeard("topic", "quit_notify"));
    }
    // The stranger heard of none of it.
    EXPECT_EQ(as(Stranger).heardOf("group", "quit_notify"), 0u);
    EXPECT_EQ(as(Stranger).heardOf("group", "disband_notify"), 0u);
    EXPECT_EQ(as(Stranger).heardOf("topic", "quit_notify"), 0u);
}

}  // namespace
}  // namespace quenda::test
