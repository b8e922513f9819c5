// The peer's state file writes only the rows a change marked: a signed-in client sends every
// kind of request that changes what the file keeps (friends, teams' friends and their names,
// blocks, friend requests, profiles and persons, groups with members, cards, managers and
// message settings, discussion groups, group details, remarks, card names, the counters that
// number groups and discussion groups), and after each answer, which goes out once its change is
// written, a comparison of the whole state with the file finds no row that changed unmarked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "model/protocol/ZUIMSGroupModule.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/PeerStateFile.h"
#include "peer/ProfileAnswers.h"
#include "peer/SocialAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

struct ChangingRequest {
    const char* family;
    const char* method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int code = 200;  // its answer's code
};

class PeerStateMarksTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        path_ = std::filesystem::temp_directory_path() /
                ("peer-state-marks-" + std::to_string(::getpid()) + ".sqlite");
        removeFile();
    }
    void TearDown() override {
        ClientTest::TearDown();
        file_.reset();
        removeFile();
    }
    void removeFile() {
        for (const char* end : {"", "-wal", "-shm"})
            std::filesystem::remove(path_.string() + end);
    }

    // The answer code of a request sent as it is.
    int send(const ChangingRequest& r) {
        auto& groups = dynamic_cast<ZUIMSGroupModule&>(*client_->moduleForNamespace("group"));
        auto headers = r.headers;
        headers.insert(headers.begin(), {"method", r.method});
        auto got = std::make_shared<Collected<ZUIMSPacketPtr>>();
        groups.sendPacket(r.family, false, 1, headers,
                          r.body.empty() ? std::nullopt : std::optional<std::string>(r.body),
                          Completion<ZUIMSPacketPtr>([got](ZUIMSPacketPtr p, ErrorPtr) {
                              got->add(std::move(p));
                          }));
        if (!got->waitFor(1) || !got->values()[0])
            return -1;
        return got->values()[0]->getResponseCode();
    }

    std::filesystem::path path_;
    std::unique_ptr<peer::PeerStateFile> file_;
};

TEST_F(PeerStateMarksTest, EveryChangeARequestMakesIsMarkedForTheWriter) {
    peer_.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.users[10001].friends = {{10002, 0, true, ""}, {10005, 0, true, ""}};
        s.users[10001].teams = {{0, "Friends"}};
        s.users[10002].friends = {{10001, 0, true, ""}};
        s.users[10001].askedBy[10004] = 1700000000;
        s.persons[10001] = {{"nickname", "alice"}};
        s.persons[10002] = {{"nickname", "bob"}};
        s.groups[300001] = {.name = "g", .owner = 10001, .members = {10001, 10002, 10003}};
        s.groups[300001].joinRequests = {{10006, 77, "let me in", 1700000000}};
        s.groups[300002] = {.name = "h", .owner = 10002, .members = {10002, 10001}};
        s.groups[300003] = {.name = "i", .owner = 10001, .members = {10001, 10002}};
        s.groups[300004] = {.name = "j", .owner = 10002, .members = {10002}};
        s.topics[500001] = {.name = "t", .owner = 10001, .members = {10001, 10002, 10003}};
        s.nextGroupId = 300005;
        s.nextTopicId = 500002;
        return 0;
    });
    file_ = std::make_unique<peer::PeerStateFile>();
    bool opened = false;
    file_->open(peer_, path_.string(), opened);
    ASSERT_TRUE(opened);
    ASSERT_TRUE(file_->keep(peer_));
    ASSERT_EQ(file_->unmarkedRows(peer_), std::vector<std::string>());
    // An account and its person, its presence; requests go as text, read as they are written.
    const auto signedIn = signIn("secret", false);
    ASSERT_TRUE(signedIn && signedIn->error);
    ASSERT_EQ(signedIn->error->code, 200);
    EXPECT_EQ(file_->unmarkedRows(peer_), std::vector<std::string>()) << "the sign-in";

    const std::vector<ChangingRequest> requests = {
        {"friend", "set", {}, R"(<friends><friend imid="10002" monicker="Bobby"/></friends>)"},
        {"friend", "block", {}, R"(<blocks><block imid="10009" type="1"/></blocks>)"},
        // Asked, not befriended yet: answered 401.
        {"friend", "add", {}, R"(<friend imid="10006" time="1700000001" request_note="hi"/>)", 401},
        {"friend", "add_ack", {}, R"(<friend imid="10004" agree="1"/>)"},
        {"friend", "delete", {}, R"(<friend imid="10005"/>)"},
        {"user", "set", {}, R"(<account nickname="Alice A" personal_comment="here"/>)"},
        {"group", "create", {}, R"(<group_info name="new" desc="d" friendly_level="2"/>)"},
        {"group", "add_member", {{"gid", "300001"}}, R"(<add_member><member imid="10007"/></add_member>)"},
        // Waits for the owner's answer: the request is kept with the group.
        {"group", "join", {{"gid", "300004"}}, R"(<group request_note="hi"/>)", 201},
        {"group", "join_ack", {{"gid", "300001"}}, R"(<join_ack imid="10006" req_seq_id="77" agree="1"/>)"},
        {"group", "set_info", {{"gid", "300001"}}, R"(<group name="g2" bulletin="b" desc="d"/>)"},
        {"group", "set_personal", {{"gid", "300001"}}, R"(<group_info remark="mine"/>)"},
        {"group", "set_card2", {{"gid", "300001"}, {"member", "10001"}}, R"(<card name="Al"/>)"},
        {"group", "add_manager", {{"gid", "300001"}}, R"(<managers><member imid="10002"/></managers>)"},
        {"group", "delete_manager", {{"gid", "300001"}}, R"(<managers><member imid="10002"/></managers>)"},
        {"group", "set_msg_scheme", {{"gid", "300001"}}, R"(<msg_scheme scheme="2"/>)"},
        {"group", "delete_member", {{"gid", "300001"}}, R"(<delete_member><member imid="10003"/></delete_member>)"},
        {"group", "quit", {{"gid", "300002"}}, ""},
        {"group", "disband", {{"gid", "300003"}}, ""},
        {"topic", "create", {}, R"(<topic_info name="chat"/><members><member imid="10002"/></members>)"},
        {"topic", "add_member", {{"topic_id", "500001"}}, R"(<members><member imid="10008"/></members>)"},
        {"topic", "delete_member", {{"topic_id", "500001"}}, R"(<members><member imid="10003"/></members>)"},
        {"topic", "set_info", {{"topic_id", "500001"}}, R"(<topic name="t2"/>)"},
        {"topic", "set_msg_scheme", {{"topic_id", "500001"}}, R"(<msg_scheme scheme="2"/>)"},
        {"topic", "quit", {{"topic_id", "500001"}}, ""},
    };
    for (const auto& r : requests) {
        const std::string name = std::string(r.family) + " " + r.method;
        EXPECT_EQ(send(r), r.code) << name;
        EXPECT_EQ(file_->unmarkedRows(peer_), std::vector<std::string>()) << name;
    }
    // What the requests changed is what the file holds, read back by a peer of its own.
    peer::WirePeer again;
    peer::PeerStateFile reread;
    bool reopened = false;
    EXPECT_TRUE(reread.open(again, path_.string(), reopened));
    const auto [groups, topics, monicker, blocked, nextGroup] =
        again.withFamily<peer::SocialState>([](peer::SocialState& s) {
            return std::tuple{s.groups.size(), s.topics.size(),
                              s.users.read(10001).friends.at(0).monicker,
                              s.users.read(10001).blocked.contains(10009), s.nextGroupId};
        });
    EXPECT_EQ(groups, 4u);  // one new, one left, one disbanded
    EXPECT_EQ(topics, 2u);
    EXPECT_EQ(monicker, "Bobby");
    EXPECT_TRUE(blocked);
    EXPECT_EQ(nextGroup, 300006);
    const auto [waiting, agreed] = again.withFamily<peer::SocialState>([](peer::SocialState& s) {
        const auto& members = s.groups.read(300001).members;
        return std::pair{s.groups.read(300004).joinRequests.size(),
                         std::find(members.begin(), members.end(), 10006) != members.end()};
    });
    EXPECT_EQ(waiting, 1u);
    EXPECT_TRUE(agreed);
    EXPECT_EQ(again.withFamily<peer::GroupWindowState>([](peer::GroupWindowState& g) {
        return g.remarks.read({300001, 10001});
    }),
              "mine");
}

}  // namespace
}  // namespace quenda::test
