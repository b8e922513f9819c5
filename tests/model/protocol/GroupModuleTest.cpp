// The group module against the real engine and the wire peer's group family: the create packet,
// the list, member and card replies (the binary card body among them) and add_member's codes.
#include <gtest/gtest.h>

#include "model/protocol/PacketLog.h"
#include "model/protocol/ZUIMSGroupModule.h"
#include "model/protocol/ZUIMSGroupNotices.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "peer/GroupNoticePushes.h"
#include "peer/MessageAnswers.h"
#include "peer/SocialAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Keeps the reply and the error of one completion together, so that tests can store them as a
// single value and unpack them with structured bindings.
template <class R>
using GroupOutcome = std::pair<R, ErrorPtr>;

// Turns a callback request into a blocking one: completion() hands out a callback that records the
// outcome, and wait() blocks until one has been recorded. Use a fresh Await for each request,
// because wait() returns the first recorded outcome and a reused one would give back the old
// answer.
template <class R>
struct Await {
    std::shared_ptr<Collected<GroupOutcome<R>>> got =
        std::make_shared<Collected<GroupOutcome<R>>>();
    Completion<R> completion() {
        // The callback holds its own shared pointer to the collector, so an answer that comes
        // after the Await has gone out of scope still has somewhere to go.
        auto into = got;
        return Completion<R>([into](R r, ErrorPtr e) { into->add({std::move(r), std::move(e)}); });
    }
    GroupOutcome<R> wait() {
        // ASSERT_TRUE cannot be used here, as it returns without a value and this function must
        // return one.
        EXPECT_TRUE(got->waitFor(1));
        return got->values().at(0);
    }
};

// Builds a packet from literal wire text, which lets a test feed a hand-written reply straight
// into the module's static result functions without any connection.
ZUIMSPacket parsedGroupPacket(const std::string& text) {
    ZUIMSPacket packet;
    packet.parseFromBuffer(text);
    return packet;
}

// Builds one record of the binary card body: uid and length as four big-endian bytes each, then
// the text. record(7, "<card") gives 00 00 00 07, 00 00 00 05 and the five characters. A
// `declared` of zero or more is written as the length instead of the real size, to make records
// whose length lies; the default -1 means the real size.
std::string record(uint32_t uid, const std::string& text, int64_t declared = -1) {
    const auto length = static_cast<uint32_t>(declared < 0 ? text.size() : declared);
    std::string out;
    for (uint32_t v : {uid, length}) {
        // Each cast keeps only the low eight bits of the shifted value, so 0x80000001 is written
        // as 80 00 00 01.
        out += {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                static_cast<char>(v)};
    }
    return out + text;
}

class GroupModuleTest : public ClientTest {
  protected:
    // Looks the module up through the current client_ on each call, so it stays right after
    // replaceClient(). Do not keep the returned reference across that call. The cast to a
    // reference throws std::bad_cast if the namespace belongs to another module type.
    ZUIMSGroupModule& groups() {
        return dynamic_cast<ZUIMSGroupModule&>(*client_->moduleForNamespace("group"));
    }
    // Runs `use` on the peer's group state and passes its result back, which serves both to
    // prepare groups before a request and to read what a request left behind.
    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }
    // Whether the client heard that members joined group `gid`.
    bool heardMembersAdded(int64_t gid) {
        // The predicate goes through the whole event record each time, so a notice counts whether
        // it came before this call or during the wait.
        return waitPeer([&] {
            for (const auto& e : observer_->events.values()) {
                // This test must come before the cast: std::any_cast throws when an event of
                // another function carries another type.
                if (e->function() != "add_member_notify") {
                    continue;
                }
                const auto n =
                    std::any_cast<std::shared_ptr<ZuIMSGroupAddMemberNotifyObject>>(e->data());
                if (n->gid == gid) {
                    return true;
                }
            }
            return false;
        });
    }
    // Quits the client (its connection closes) and starts a new one in its place, not signed in.
    void replaceClient() {
        client_->shutdown();
        client_.reset();
        // The peer has to notice the disconnect before a new client starts. Otherwise the old
        // connection could still count as open, and a test about closed connections would prove
        // nothing.
        ASSERT_TRUE(waitPeer([&] { return !peer::peerUserConnected(peer_, 10001); }));
        // A new recorder starts empty, so events heard by the old client cannot satisfy a later
        // wait.
        observer_ = std::make_shared<EventRecorder>();
        ZUIMSClient::Options options;
        options.timer = timer_;
        options.reachability = source_;
        client_ = ZUIMSClient::create(options);
        client_->setObserver(observer_);
    }
};

// A group notice goes to every open connection the user signed in on, whether or not the client
// asked anything of the group family on it; a user without one gets it at its next request.
TEST_F(GroupModuleTest, GroupNoticeReachesASignedInClientThatMadeNoGroupRequest) {
    signInOk();
    peer::pushMembersAdded(peer_, 10001, 300001, 10002, {10003});
    EXPECT_TRUE(heardMembersAdded(300001));
    peer::pushMembersAdded(peer_, 10009, 300001, 10002, {10003});
    social([](peer::SocialState& s) {
        // An empty queue shows that the notice for 10001 was delivered and not also stored for
        // later.
        EXPECT_TRUE(s.waiting[10001].empty());
        EXPECT_EQ(s.waiting[10009].size(), 1u) << "nobody signed in as 10009: it waits";
        return 0;
    });
}

// The connection of the user's last group request has closed: the notice goes to the user's
// new connection instead of the closed one.
TEST_F(GroupModuleTest, GroupNoticeSkipsTheClosedConnectionOfTheLastGroupRequest) {
    signInOk();
    Await<std::shared_ptr<ZuIMSGroupMemberListResponse>> got;
    // Only the side effect matters here: the request makes the peer remember a route for 10001.
    // Waiting for the answer ensures that the peer has handled it before the route is checked.
    groups().groupGetMemberWithParam({5, 0, 0}, got.completion());
    got.wait();
    // Without a remembered route the rest would pass for the wrong reason, since there would be no
    // stale connection to skip.
    ASSERT_TRUE(social([](peer::SocialState& s) { return s.routes.contains(10001); }));
    replaceClient();
    // Signs in on the new connection but sends no group request there, so the remembered route is
    // not refreshed by this client before the push.
    signInOk();
    peer::pushMembersAdded(peer_, 10001, 300002, 10002, {10003});
    EXPECT_TRUE(heardMembersAdded(300002));
    social([](peer::SocialState& s) {
        EXPECT_TRUE(s.waiting[10001].empty());
        return 0;
    });
}

TEST_F(GroupModuleTest, CreatePacketTextAndTheNewGroupThroughThePeer) {
    signInOk();
    ZUIMSGroupCreateRequest create;
    // The line break has to leave as character references. An XML parser turns a literal CR or LF
    // inside an attribute into a space, and the name would not survive the trip.
    create.name = "Team\r\nA";
    create.tag = "t";
    create.creatorName = "Alice";
    create.idcard = "110101199001011234";
    auto security = std::make_shared<ZUIMSSecurityResult>();
    security->url = "https://v.example/1";
    security->code = "";  // empty: left out
    create.securityResult = security;
    // Only builds the packet and sends nothing. The expected text takes its sequence number from
    // the packet itself.
    const auto packet = groups().createPacket(*client_, create);
    const std::string body =
        R"(<create_group><group_info name="Team&#13;&#10;A" friendly_level="0" tag="t" inner_group="0"/>)"
        R"(<creator_info name="Alice" idcard="110101199001011234"/></create_group>)";
    // The content length counts the escaped body: the seven characters of the name become 15, as
    // CR and LF take five bytes each. The empty security code leaves no header line, and the unset
    // phone and mail leave no attributes.
    const std::string expected = "group 2.0 R " + std::to_string(packet->iSeq) +
                                 "\r\nmethod:create\r\nuid:10001\r\nv_url:https://v.example/1\r\n"
                                 "Content-Length:" +
                                 std::to_string(body.size()) + "\r\nContent-Type:text\r\n\r\n" +
                                 body;
    EXPECT_EQ(packet->getPacketBuffer(), expected);
    // The packet log never shows the creator's identity number, phone, mail or code.
    create.mphone = "13800000000";
    create.email = "a@b.example";
    // Changes the object that create.securityResult already points to, so the next packet carries
    // the code.
    security->code = "4321";
    const std::string logged =
        PacketLog::redact(groups().createPacket(*client_, create)->getPacketBuffer());
    for (const char* secret : {"110101199001011234", "13800000000", "a@b.example", "4321"}) {
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    // The name must still be there, which shows that the log text was masked selectively and not
    // simply emptied.
    EXPECT_NE(logged.find("Alice"), std::string::npos);
    create.mphone.reset();
    create.email.reset();

    create.name = "Team A";
    create.securityResult = nullptr;  // no verification: no headers, no failure
    Await<std::shared_ptr<ZUIMSGroupCreateResponse>> created;
    groups().groupCreate(create, created.completion());
    const auto [reply, error] = created.wait();
    ASSERT_FALSE(error);
    EXPECT_EQ(reply->ackCode, 200);
    ASSERT_GT(reply->gid, 0);

    Await<std::shared_ptr<wire::ZuIMSGroupGetResult>> got;
    groups().groupGetWithParam({reply->gid, 1999}, got.completion());
    const auto group = got.wait().first;
    EXPECT_EQ(group->name, std::optional<std::string>("Team A"));
    EXPECT_EQ(group->owner, 10001);
    EXPECT_EQ(group->timestamp, 1700000000);

    Await<std::shared_ptr<ZuIMSGroupListResponse>> list;
    groups().groupGetListWithTimestamp(0, list.completion());
    const auto listed = list.wait();
    ASSERT_TRUE(listed.first->data);
    ASSERT_EQ(listed.first->data->size(), 1u);
    EXPECT_EQ((*listed.first->data)[0].gid, reply->gid);
    EXPECT_EQ((*listed.first->data)[0].timestamp, 1700000000);
}

TEST_F(GroupModuleTest, ListAndGetSendTheirStampInSeconds) {
    signInOk();
    // The division by 1000 truncates toward zero: 1500 gives 1, and -1999 gives -1 rather than -2.
    for (const auto& [stamp, sent] :
         std::vector<std::pair<int64_t, std::string>>{{0, "0"}, {1500, "1"}, {-1999, "-1"}}) {
        EXPECT_EQ(groups().getListPacket(*client_, stamp)->getStringHeader("timestamp", ""), sent);
    }
}

TEST_F(GroupModuleTest, MemberPagesDeniedAndUnchangedLists) {
    // With two members to a page, the three members of group 5 need two requests. Group 6 does not
    // contain 10001, the user who signs in, and so its list is refused.
    social([](peer::SocialState& s) {
        s.pageSize = 2;
        s.groups[5].members = {10001, 2, 3};
        s.groups[6].members = {2};
        return 0;
    });
    signInOk();
    std::vector<int64_t> members;
    // Code 210 means that more pages follow, so the loop asks for the next one. Page 0 brings
    // 10001 and 2, page 1 brings 3 with code 200 and ends the loop.
    for (uint32_t page = 0;; ++page) {
        Await<std::shared_ptr<ZuIMSGroupMemberListResponse>> got;
        groups().groupGetMemberWithParam({5, page, 0}, got.completion());
        const auto [reply, error] = got.wait();
        ASSERT_FALSE(error);
        ASSERT_TRUE(reply->data);
        members.insert(members.end(), reply->data->begin(), reply->data->end());
        if (reply->ackCode != 210) {
            EXPECT_EQ(reply->ackCode, 200);
            break;
        }
    }
    EXPECT_EQ(members, (std::vector<int64_t>{10001, 2, 3}));

    Await<std::shared_ptr<ZuIMSGroupMemberListResponse>> denied;
    groups().groupGetMemberWithParam({6, 0, 0}, denied.completion());
    const auto [refused, refusedError] = denied.wait();
    EXPECT_EQ(refused->ackCode, 401);
    EXPECT_FALSE(refused->data) << "401 reads no list, whatever the body holds";
    // A refusal is an ordinary reply with its own code, so the error stays empty. Callers have to
    // look at ackCode as well.
    EXPECT_FALSE(refusedError);

    // Unchanged: the reply's stamp is the caller's (none counts as 0).
    const auto unchanged = ZUIMSGroupModule::memberResult(
        parsedGroupPacket(
            "group 1.5 A 1\r\ncode:200\r\ncontent-length:27\r\ncontent-type:text\r\n\r\n"
            "<m><member imid=\"1\"/></m>\r\n"),
        0);
    // The list is absent although the body names member 1: the equal stamps decide, not the body.
    EXPECT_FALSE(unchanged.first->data);
    EXPECT_FALSE(unchanged.second);
}

TEST_F(GroupModuleTest, CardWalkStaysInsideTheBodyAndAnswersOnce) {
    // Four records that each test one rule. The first uid lies above the signed 32-bit range, the
    // second must be skipped without ending the walk, the third must still be read after it, and
    // the last declares 4000 bytes but has seven, which must stop the walk.
    const std::string body = record(0x80000001, R"(<card name="Ann" phone="1"/>)") +
                             record(7, "<card") +                  // does not parse
                             record(8, R"(<card remark="r"/>)") +  // good
                             record(9, "<card/>", 4000);           // runs past the end
    social([&](peer::SocialState& s) {
        // Cards are read by members only.
        s.groups[5].members = {10001};
        s.groups[5].cardBody = body;
        s.groups[6].members = {10001, 3};
        s.groups[6].cards = {{3, R"(<card name="C"/>)"}};
        return 0;
    });
    signInOk();
    Await<std::shared_ptr<ZuIMSGroupMemberCardResponse>> got;
    groups().groupGetCard2WithParam({5, 0, 0}, got.completion());
    const auto [reply, error] = got.wait();
    // Error and cards arrive together: the two readable cards are kept even though other records
    // failed.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->description, "groupGetCard2WithParam parse xml failed.");
    ASSERT_TRUE(reply->arrInfo);
    ASSERT_EQ(reply->arrInfo->size(), 2u);
    // 0x80000001 read as an unsigned number; a signed read would make it negative.
    EXPECT_EQ((*reply->arrInfo)[0].uid, 2147483649u);
    EXPECT_EQ((*reply->arrInfo)[0].name, std::optional<std::string>("Ann"));
    EXPECT_FALSE((*reply->arrInfo)[0].email);
    EXPECT_EQ((*reply->arrInfo)[1].uid, 8u);
    EXPECT_EQ(reply->gid, 5);
    EXPECT_EQ(reply->stamp_time, 1700000000);

    Await<std::shared_ptr<ZuIMSGroupMemberCardResponse>> good;
    groups().groupGetCard2WithParam({6, 0, 0}, good.completion());
    const auto [cards, cardsError] = good.wait();
    EXPECT_FALSE(cardsError);
    ASSERT_EQ(cards->arrInfo->size(), 1u);
    // Checked only after the second request has finished, which gives a stray second callback for
    // the first request time to show up.
    EXPECT_EQ(got.got->size(), 1u) << "the first answer came once";

    // A header cut short, and a zero-length card that is skipped.
    std::vector<ZuIMSGroupMemberCard> out;
    const std::string zero = record(1, "") + record(2, "<c/>");
    // The record for uid 1 has no text and adds no card, yet it does not count as a failure, so
    // only uid 2 is stored.
    EXPECT_TRUE(ZUIMSGroupModule::walkCards({zero.begin(), zero.end()}, out));
    EXPECT_EQ(out.size(), 1u);
    const std::string cut = record(2, "<c/>") + std::string(3, '\0');
    // Three bytes remain, fewer than the eight of a record header, so the walk reports failure.
    // The card before them is kept, and `out` is appended to rather than cleared, hence two cards
    // in the next check.
    EXPECT_FALSE(ZUIMSGroupModule::walkCards({cut.begin(), cut.end()}, out));
    EXPECT_EQ(out.size(), 2u);
}

TEST_F(GroupModuleTest, AddMembersRefusedByACorporateGroupIs483) {
    // The two groups have the same limit and the same single member; apart from the name they
    // differ only in innerGroup, so that field accounts for the different codes below.
    social([](peer::SocialState& s) {
        s.groups[5] = {.name = "corp", .owner = 10001, .innerGroup = 77, .memberLimit = 2, .members = {10001}};
        s.groups[6] = {.name = "plain", .owner = 10001, .innerGroup = 0, .memberLimit = 2, .members = {10001}};
        return 0;
    });
    signInOk();
    const auto add = [&](int64_t gid, std::vector<std::string> members) {
        Await<std::shared_ptr<ZUIMSGroupAddMembersResponse>> got;
        groups().groupAddMembers({gid, std::move(members)}, got.completion());
        return got.wait().first;
    };
    // One member plus two new ones makes three, over the limit of two. The group with a nonzero
    // innerGroup answers 483, the plain one 482.
    EXPECT_EQ(add(5, {"2", "3"})->ackCode, 483);
    EXPECT_EQ(add(6, {"2", "3"})->ackCode, 482);
    // One new member exactly reaches the limit of two. The member list checked below also shows
    // that the refused call before it added nobody, not even in part.
    const auto ok = add(6, {"2"});
    EXPECT_EQ(ok->ackCode, 200);
    // A successful reply has a failed list that is present but empty, which differs from the
    // absent list of an unreadable body further down.
    ASSERT_TRUE(ok->arFailedMembers);
    EXPECT_TRUE(ok->arFailedMembers->empty());
    EXPECT_EQ(social([](peer::SocialState& s) { return s.groups[6].members; }),
              (std::vector<int64_t>{10001, 2}));
    // An empty request succeeds even though the group is now full.
    EXPECT_EQ(add(6, {})->ackCode, 200);
    // The header says 200 but the element is never closed. The parse failure must show in the
    // error field, with no failed list that could be taken for full success.
    const auto bad = ZUIMSGroupModule::addMembersResult(parsedGroupPacket(
        "group 1.0 A 1\r\ncode:200\r\ncontent-length:3\r\ncontent-type:text\r\n\r\n<a>"));
    EXPECT_FALSE(bad->arFailedMembers);
    ASSERT_TRUE(bad->error);
    EXPECT_EQ(bad->error->description, "AddMembers parse xml failed.");
}

TEST_F(GroupModuleTest, GenericSenderWritesTheListAndHandsTheReplyOnUnchanged) {
    social([](peer::SocialState& s) {
        s.groups[6] = {.name = "plain", .owner = 10001, .innerGroup = 0, .memberLimit = 3, .members = {10001}};
        return 0;
    });
    signInOk();
    Await<ZUIMSPacketPtr> got;
    // Entries with an empty name or an empty value are dropped, and CR and LF are removed from
    // values. The gid therefore arrives as 6, and its line break cannot end the header block
    // early.
    groups().sendPacket("group", false, 1,
                        {{"method", "add_member"},
                         {"uid", "10001"},
                         {"", "nameless"},
                         {"empty", ""},
                         {"gid", "6\r\n"}},
                        R"(<add_member><member imid="2"/></add_member>)", got.completion());
    const auto [reply, error] = got.wait();
    ASSERT_FALSE(error);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->getResponseCode(), 200);
    // The body is handed over as raw text. Unlike groupAddMembers, this path does not turn it into
    // a list of failed members.
    EXPECT_EQ(reply->getTextContent(), std::optional<std::string>("<failed_set></failed_set>"));
    EXPECT_EQ(social([](peer::SocialState& s) { return s.groups[6].members; }),
              (std::vector<int64_t>{10001, 2}));

    const auto packet = ZUIMSGroupModule::genericPacket(
        *client_, "group", true, 1, {{"method", "x"}, {"", "y"}, {"z", ""}, {"v", "a\rb\nc"}},
        std::nullopt);
    // The line breaks inside the value are removed, not replaced, so it becomes abc. Without a
    // body there are no content headers, and the packet ends with the blank line.
    EXPECT_EQ(packet->getPacketBuffer(),
              "group 1.0 A " + std::to_string(packet->iSeq) + "\r\nmethod:x\r\nv:abc\r\n\r\n");
}

TEST_F(GroupModuleTest, QuitFindAndWhatAMissingReplyGives) {
    // Not signed in: the sends fail at once. Some requests answer that as code 0 without an
    // error, others pass the failure on.
    Await<std::shared_ptr<ZUIMSResponseObject>> quitOffline;
    // Has to run before signInOk(), as does the transfer below. Quitting reports the failed send
    // as a reply with code 0, so a caller that checks only the error would miss it.
    groups().groupQuitWithGroupID("5", quitOffline.completion());
    const auto [quitReply, quitError] = quitOffline.wait();
    ASSERT_TRUE(quitReply);
    EXPECT_EQ(quitReply->ackCode, 0);
    EXPECT_FALSE(quitError);
    Await<std::shared_ptr<ZUIMSResponseObject>> transferOffline;
    groups().groupTransferWithParam({5, 2, nullptr}, transferOffline.completion());
    const auto [transferReply, transferError] = transferOffline.wait();
    // Here the reply is null and only the error tells what happened, so the error must be checked
    // before the reply is used.
    EXPECT_FALSE(transferReply);
    EXPECT_TRUE(transferError);

    social([](peer::SocialState& s) {
        s.groups[5] = {.name = "g", .owner = 2, .innerGroup = 0, .memberLimit = 500, .members = {2, 10001}};
        return 0;
    });
    signInOk();
    Await<std::shared_ptr<wire::ZuIMSGroupGetResult>> found;
    groups().groupFindWithGroupID("5", found.completion());
    const auto [group, findError] = found.wait();
    EXPECT_FALSE(findError);
    EXPECT_EQ(group->owner, 2);
    Await<std::shared_ptr<ZUIMSResponseObject>> quit;
    ZuIMSGroupQuitRequest leave;
    leave.gid = 5;
    leave.vCode = "";
    groups().groupQuitWithParam(leave, quit.completion());
    EXPECT_EQ(quit.wait().first->ackCode, 200);
    EXPECT_EQ(social([](peer::SocialState& s) { return s.groups[5].members; }),
              (std::vector<int64_t>{2}));

    // A reject reason is given together with agree set to true, and the text must leave it out.
    // With agree set to false below, the same reason is written.
    ZuIMSGropuJoinAckRequestObject answer{5, 9, true, 77, 3, std::string("no")};
    EXPECT_EQ(groups().joinAckPacket(*client_, answer)->getTextContent().value_or(""),
              R"(<join_ack time="9" imid="3" agree="1" req_seq_id="77"/>)");
    answer.agree = false;
    EXPECT_EQ(groups().joinAckPacket(*client_, answer)->getTextContent().value_or(""),
              R"(<join_ack time="9" imid="3" agree="0" reject_reason="no" req_seq_id="77"/>)");
}

TEST_F(GroupModuleTest, NoticesBecomeEventsAlsoWithABadBody) {
    signInOk();
    // Sends one group notice with the given headers and body. An ASSERT in a lambda leaves only
    // the lambda, so the test goes on after a failed push.
    const auto push = [&](std::vector<std::pair<std::string, std::string>> headers,
                          const std::string& body) {
        ASSERT_TRUE(
            peer::pushNotice(peer_, peer::noticeText(peer_, "group", headers, body), false));
    };
    // The unreadable body costs only the values that come from it. Type, quiet and s_basemsgid are
    // read from the headers and must survive.
    push({{"method", "add_member_notify"}, {"type", "3"}, {"quiet", "1"}, {"s_basemsgid", "9"}},
         "<not xml");
    // Element names match without regard to case, so both Member and MEMBER count. The one without
    // an imid gives 0, and the manager element is not taken as a member, which leaves 7 and 0.
    push({{"method", "add_member_notify"}, {"quiet", "2"}},
         R"(<add gid="5" manager="1"><Member imid="7"/><MEMBER/><manager imid="8"/></add>)");
    push({{"method", "set_info_notify"}}, R"(<group gid="5" name="N" inner_group="3"/>)");
    push({{"method", "info_notify"}}, R"(<group gid="5"/>)");
    push({{"method", "personal_notify"}, {"gid", "5"}}, R"(<p monicker="m"><members/></p>)");
    push({{"method", "quit_notify"}}, "");
    push({{"method", "add_black_notify"}}, R"(<b gid="5"/>)");
    push({{"method", "disband_notify"}}, R"(<g gid="5" name="gone"/>)");
    // Eight notices are pushed but seven events expected, because add_black_notify produces none.
    // It goes out before the last notice, so an event from it would arrive among the first seven
    // and be seen below.
    ASSERT_TRUE(observer_->events.waitFor(7));
    std::map<std::string, std::vector<ZUIMSEventPtr>> byFunction;
    for (const auto& e : observer_->events.values()) {
        EXPECT_EQ(e->module(), "group");
        byFunction[e->function()].push_back(e);
    }
    // Uses contains() because operator[] on the map would itself create the entry.
    EXPECT_FALSE(byFunction.contains("add_black_notify"));
    ASSERT_EQ(byFunction["add_member_notify"].size(), 2u);
    // The two events are told apart by their error and not by their position.
    for (const auto& e : byFunction["add_member_notify"]) {
        const auto n = std::any_cast<std::shared_ptr<ZuIMSGroupAddMemberNotifyObject>>(e->data());
        if (n->error) {
            EXPECT_EQ(n->error->description, "add_member_notify parse xml fail.");
            EXPECT_EQ(n->gid, 0);
            EXPECT_EQ(n->manager, 0);
            EXPECT_TRUE(n->members.empty());
            EXPECT_EQ(n->type, 3);
            EXPECT_TRUE(n->quiet);
            EXPECT_EQ(n->s_basemsgid, 9);
        } else {
            EXPECT_FALSE(n->quiet) << "only 1 is quiet";
            EXPECT_EQ(n->gid, 5);
            EXPECT_EQ(n->members, (std::vector<int64_t>{7, 0}));
        }
    }
    const auto info = std::any_cast<std::shared_ptr<ZuIMSSetInfoNotifyResult>>(
        byFunction["set_info_notify"].at(0)->data());
    // The gid identifies the group and is not listed as a change; only the other attributes
    // present in the body are.
    EXPECT_EQ(info->changedProperties, (std::vector<std::string>{"name", "inner_group"}));
    EXPECT_EQ(info->name, std::optional<std::string>("N"));
    const auto reload = std::any_cast<std::shared_ptr<ZuIMSGroupInfoNotify>>(
        byFunction["info_notify"].at(0)->data());
    EXPECT_TRUE(reload->reload);
    EXPECT_EQ(reload->ackCode, 0);
    const auto personal = std::any_cast<std::shared_ptr<ZuIMSGroupPersonalNotifyResponse>>(
        byFunction["personal_notify"].at(0)->data());
    // The body has no gid, so this value comes from the header. The empty members element leaves
    // the member list unset rather than empty.
    EXPECT_EQ(personal->gid, 5);
    EXPECT_EQ(personal->scheme, 1);
    EXPECT_FALSE(personal->members);
    const auto quit = std::any_cast<std::shared_ptr<ZuIMSGroupQuitNotifyObject>>(
        byFunction["quit_notify"].at(0)->data());
    // With an empty body the quit notice reports -1 in these fields, whereas the add_member notice
    // with a broken body leaves its gid at 0.
    EXPECT_EQ(quit->gid, -1);
    EXPECT_EQ(quit->imid, -1);
    EXPECT_EQ(quit->ackCode, -1);
}

}  // namespace
}  // namespace quenda::test
