// The topic module against the real engine and the wire peer's topic family: the create packet,
// member pages (the page size on the converted road), unchanged lists, batches and notices.
#include <gtest/gtest.h>

#include <type_traits>

#include "model/protocol/ZUIMSTopicModule.h"
#include "peer/SocialAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Waits for the answer to one request. Use a new object for each request: wait always reads the
// first entry, so a reused object would hand back the earlier answer.
template <class R>
struct TopicAwait {
    std::shared_ptr<Collected<std::pair<R, ErrorPtr>>> got =
        std::make_shared<Collected<std::pair<R, ErrorPtr>>>();
    // The lambda captures a copy of the shared pointer and not this object, so a late answer
    // cannot reach into a TopicAwait that has gone out of scope.
    Completion<R> completion() {
        auto into = got;
        return Completion<R>([into](R r, ErrorPtr e) { into->add({std::move(r), std::move(e)}); });
    }
    // Blocks until an answer is there, expects it to carry no error and returns the result. The
    // checks are EXPECT because gtest's ASSERT macros need a function that returns void. If
    // nothing arrived, at(0) throws and ends the test instead of reading past the end.
    R wait() {
        EXPECT_TRUE(got->waitFor(1));
        const auto value = got->values().at(0);
        EXPECT_FALSE(value.second);
        return value.first;
    }
};

// Lets the reply tests feed wire text straight to the module's static readers, without a client or
// a peer. The fixture also uses it to read back the requests the peer has logged.
ZUIMSPacket parsedTopicPacket(const std::string& text) {
    ZUIMSPacket packet;
    packet.parseFromBuffer(text);
    return packet;
}

class TopicModuleTest : public ClientTest {
  protected:
    // The module is looked up by its protocol name. The cast is to a reference, so a module of
    // another type under "topic" throws here and is not used by mistake.
    ZUIMSTopicModule& topics() {
        return dynamic_cast<ZUIMSTopicModule&>(*client_->moduleForNamespace("topic"));
    }
    // Runs the callable on the peer's social state and hands back what it returns. The plain auto
    // return type makes that a copy, so the caller can keep it while the peer goes on working.
    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }
    // The requests of one method the peer's families received, as text.
    std::vector<ZUIMSPacket> sent(const std::string& method) {
        std::vector<ZUIMSPacket> out;
        for (const auto& text : social([](peer::SocialState& s) { return s.requests; })) {
            ZUIMSPacket packet = parsedTopicPacket(text);
            // A request without a method header reads as an empty string and so matches none of
            // the names the tests ask for. The packet is moved only after its header has been
            // read.
            if (packet.getStringHeader("method", "") == method) {
                out.push_back(std::move(packet));
            }
        }
        return out;
    }
};

TEST_F(TopicModuleTest, CreatePacketWithoutMembersOrVerification) {
    signInOk();
    ZuIMSTopicCreateRequest create;
    create.topicName = "Plan";
    create.vCode = "";  // empty: no header
    // This only builds the packet; nothing is sent, so the exact text can be checked without an
    // answer from the peer.
    const auto packet = topics().createPacket(*client_, create);
    const std::string body =
        R"(<create_topic><topic_info name="Plan"/><member_set/></create_topic>)";
    // The sequence number is read from the packet because the client assigns it. All the rest is
    // fixed text: with no members the set is still written, as an empty element, and the length is
    // that of the XML body alone.
    EXPECT_EQ(packet->getPacketBuffer(), "topic 3.1 R " + std::to_string(packet->iSeq) +
                                             "\r\nmethod:create\r\nuid:10001\r\nContent-Length:" +
                                             std::to_string(body.size()) +
                                             "\r\nContent-Type:text\r\n\r\n" + body);

    ZuIMSTopicCreateRequest members;
    // The last two values are the source type and source id. A type of 0 is sent as 1 and an id of
    // 0 as empty text, while 4 and 9 go out unchanged. A missing topic name becomes an empty
    // attribute.
    members.members = {{20, std::nullopt, std::nullopt, 0, 0},
                       {21, std::nullopt, std::nullopt, 4, 9}};
    EXPECT_EQ(topics().createPacket(*client_, members)->getTextContent().value_or(""),
              R"(<create_topic><topic_info name=""/><member_set>)"
              R"(<member imid="20" src_type="1" src_id=""/>)"
              R"(<member imid="21" src_type="4" src_id="9"/></member_set></create_topic>)");
}

TEST_F(TopicModuleTest, CreateThenPageTheMembersThroughThePeer) {
    signInOk();
    ZuIMSTopicCreateRequest create;
    // The line break in the name must not upset the exchange: the create still has to come back
    // with 200 and a topic id.
    create.topicName = "Plan\r\nB";
    create.members = {{.uid = 20}, {.uid = 21}, {.uid = 22}};
    TopicAwait<std::shared_ptr<ZuIMSCreateResponse>> created;
    topics().topicCreateWithParam(create, created.completion());
    const auto topic = created.wait();
    ASSERT_EQ(topic->ackCode, 200);
    ASSERT_GT(topic->topicID, 0);
    // Set but empty means that the reply had a body which listed no failures. A reply without a
    // body leaves the list unset, as a later test shows.
    EXPECT_TRUE(topic->failedMembers && topic->failedMembers->empty());

    std::vector<int64_t> members;
    std::vector<int32_t> codes;
    int64_t stamp = 0;
    // Pages through the members three at a time. The topic has four, the creator 10001 and the
    // three named ones, so start 0 gives three members with code 210 and start 3 gives the last
    // one with 200. Code 210 means that more pages follow; any other code ends the loop.
    for (uint32_t start = 0;; start += 3) {
        TopicAwait<std::shared_ptr<ZuIMSTopicGetMemberResponse>> page;
        topics().topicGetMemberWithParam({topic->topicID, start, 3, 0}, page.completion());
        const auto reply = page.wait();
        ASSERT_TRUE(reply->members);
        codes.push_back(reply->ackCode);
        members.insert(members.end(), reply->members->begin(), reply->members->end());
        // Each page overwrites the stamp, so the one from the last page is what the later
        // unchanged request sends.
        stamp = reply->timestamp;
        if (reply->ackCode != 210) {
            break;
        }
    }
    EXPECT_EQ(codes, (std::vector<int32_t>{210, 200}));
    EXPECT_EQ(members, (std::vector<int64_t>{10001, 20, 21, 22}));
    // The page size reached the server on the converted road, under its converted name.
    const auto requests = sent("get_member");
    ASSERT_FALSE(requests.empty());
    const auto& first = requests.front();
    EXPECT_EQ(first.getStringHeader("page_size", ""), "3");

    // Unchanged since the stamp: 220 without a stamp of its own keeps the caller's.
    TopicAwait<std::shared_ptr<ZuIMSTopicGetMemberResponse>> again;
    topics().topicGetMemberWithParam({topic->topicID, 0, 3, stamp}, again.completion());
    const auto unchanged = again.wait();
    EXPECT_EQ(unchanged->ackCode, 220);
    EXPECT_EQ(unchanged->timestamp, stamp);
    ASSERT_TRUE(unchanged->members);
    EXPECT_TRUE(unchanged->members->empty()) << "the body of a 220 is not read";

    TopicAwait<std::shared_ptr<ZuIMSTopicGetAllTopicIDsResponse>> ids;
    topics().topicGetAllTopicIDsWithTimestamp(0, ids.completion());
    const auto all = ids.wait();
    EXPECT_EQ(all->topicIDs, std::optional(std::vector<int64_t>{topic->topicID}));
    EXPECT_EQ(all->timestmap, 1700000500) << "the list's version stamp is real";

    TopicAwait<std::shared_ptr<ZuIMSTopicBatchGetMemberList>> batch;
    // The stamps are left out and the last value asks for the member ids along with the count.
    topics().topicBatchGetMemberWithParam({{topic->topicID}, std::nullopt, true},
                                          batch.completion());
    const auto counts = batch.wait();
    ASSERT_TRUE(counts->data);
    ASSERT_EQ(counts->data->size(), 1u);
    // The count includes the creator, who was not in the create request's own list.
    EXPECT_EQ((*counts->data)[0].count, 4);
    EXPECT_EQ((*counts->data)[0].members, std::optional(std::vector<int64_t>{10001, 20, 21, 22}));
}

TEST_F(TopicModuleTest, BatchStampsGoByPosition) {
    signInOk();
    struct Case {
        std::optional<std::vector<int64_t>> stamps;
        std::string sent;
    };
    // Stamps are matched to the ids 1,2,3 by position and the header always has one entry per id.
    // With no stamps it is 0,0,0; of the four stamps 4,5,6,7 the last is dropped; a single 4 is
    // filled up to 4,0,0.
    for (const auto& c : std::vector<Case>{{std::nullopt, "0,0,0"},
                                           {std::vector<int64_t>{4, 5, 6, 7}, "4,5,6"},
                                           {std::vector<int64_t>{4}, "4,0,0"}}) {
        const auto packet = topics().batchGetMemberPacket(*client_, {{1, 2, 3}, c.stamps, false});
        EXPECT_EQ(packet->getStringHeader("timestamp", ""), c.sent);
        EXPECT_EQ(packet->getStringHeader("topic_ids", ""), "1,2,3");
        EXPECT_EQ(packet->getStringHeader("need_members", ""), "0");
    }
    // This packet treats stamps differently from the member batch: zeros are sent as they are, but
    // an empty list leaves the header out and is not filled with zeros.
    EXPECT_EQ(topics().batchGetPacket(*client_, {{1, 2}, {0, 0}})->getStringHeader("timestamp", ""),
              "0,0");
    EXPECT_FALSE(topics().batchGetPacket(*client_, {{1, 2}, {}})->getHeader("timestamp"));
}

TEST(TopicReplies, ListAndBatchItems) {
    // Works out the content length from the body, so a body can be edited here without counting
    // characters.
    const auto withBody = [](const std::string& body) {
        return parsedTopicPacket(
            "topic 3.1 A 1\r\ncode:200\r\ncontent-length:" + std::to_string(body.size()) +
            "\r\ncontent-type:text\r\n\r\n" + body);
    };
    const auto none =
        ZUIMSTopicModule::latestResult(parsedTopicPacket("topic 3.1 A 1\r\ncode:200\r\n\r\n"));
    EXPECT_EQ(none->ackCode, 200);
    EXPECT_FALSE(none->error) << "an empty list is no failure";
    // Unset, not an empty list: the reply had no body to read items from.
    EXPECT_FALSE(none->data);
    // Items are the root's children whatever their names, here a and b. An attribute that is
    // missing keeps the record's starting value, so is_auto_name is false only for the item that
    // says 0 and stays true for the other.
    const auto latest = ZUIMSTopicModule::latestResult(withBody(
        R"(<r><a topic_id="3" last_active_time="9" is_auto_name="0"/><b owner="4"/></r>)"));
    ASSERT_EQ(latest->data->size(), 2u);
    EXPECT_EQ((*latest->data)[0].lastActiveTime, 9);
    EXPECT_FALSE((*latest->data)[0].is_auto_name);
    EXPECT_TRUE((*latest->data)[1].is_auto_name);
    EXPECT_EQ((*latest->data)[1].ownerId, 4);

    // The attributes name, owner and timestamp fill this record's own fields, and a missing
    // is_auto_name again counts as true.
    const auto batch = ZUIMSTopicModule::batchGetResult(
        withBody(R"(<r><t topic_id="3" name="N" owner="4" timestamp="8"/></r>)"));
    ASSERT_EQ(batch->data->size(), 1u);
    EXPECT_EQ((*batch->data)[0].timestmap, 8);
    EXPECT_TRUE((*batch->data)[0].is_auto_name);
    EXPECT_EQ((*batch->data)[0].topicName, std::optional<std::string>("N"));

    const auto schemes =
        ZUIMSTopicModule::msgSchemeResult(withBody(R"(<r><t topic_id="3" scheme="2"/></r>)"));
    ASSERT_EQ(schemes->data->size(), 1u);
    EXPECT_EQ((*schemes->data)[0].topicID, 0) << "the id is read from \"id\" only";
    EXPECT_EQ((*schemes->data)[0].scheme, 2);
}

// Both single-topic records are read and written through the topic summary; the batch record
// names the same facts differently and stays outside it.
TEST(TopicReplies, SummaryReadsAndWritesTheRecordsOwnFields) {
    // Checked at compile time: making the batch record a summary stops this file from building.
    static_assert(!std::is_base_of_v<ITopicQueryResult, wire::ZuIMSTopicBatchGetResponse>);
    // The length is written by hand and must follow the body: 3 characters for the opening r, 45
    // for the item and 4 for the closing tag make 52.
    const auto latest = ZUIMSTopicModule::latestResult(parsedTopicPacket(
        "topic 3.1 A 1\r\ncode:200\r\ncontent-length:52\r\ncontent-type:text\r\n\r\n"
        R"(<r><a topic_id="3" owner="4" name="N" head="h"/></r>)"));
    ASSERT_TRUE(latest->data);
    ZuIMSTopicGetResponse got;
    got.topicID = 3;
    got.ownerId = 4;
    got.name = "N";
    got.head = "h";
    // These are plain pointers into got and into the first list item, so both must stay alive, and
    // the list must not grow, while the loop runs.
    const std::vector<ITopicQueryResult*> summaries{&got, &(*latest->data)[0]};
    for (ITopicQueryResult* summary : summaries) {
        EXPECT_EQ(summary->getTopicID(), 3);
        EXPECT_EQ(summary->getOwnerId(), 4);
        EXPECT_EQ(summary->getName(), std::optional<std::string>("N"));
        EXPECT_EQ(summary->getHead(), std::optional<std::string>("h"));
        // The new values all differ from the ones just read, so a setter that did nothing would
        // show up in the checks after the loop.
        summary->setTopicID(7);
        summary->setOwnerId(8);
        summary->setName("M");
        summary->setHead(std::nullopt);
        // The flag is flipped and not set to a fixed value because the two records start with
        // opposite values; one ends true and the other false.
        summary->setIs_auto_name(!summary->getIs_auto_name());
    }
    EXPECT_EQ(got.topicID, 7);
    EXPECT_EQ(got.ownerId, 8);
    EXPECT_EQ(got.name, std::optional<std::string>("M"));
    EXPECT_FALSE(got.head);
    EXPECT_TRUE(got.is_auto_name) << "a get record starts false";
    // From here the checks read the record's own members and not the summary's getters, which
    // shows that the setters wrote to the real fields and not to a copy.
    const auto& item = (*latest->data)[0];
    EXPECT_EQ(item.topicID, 7);
    EXPECT_EQ(item.ownerId, 8);
    EXPECT_EQ(item.name, std::optional<std::string>("M"));
    EXPECT_FALSE(item.head);
    EXPECT_FALSE(item.is_auto_name) << "a latest-topics item starts true";
}

TEST(TopicReplies, SettingsReplies) {
    // Like the helper in the list test, but extra headers can go in ahead of the length; each must
    // bring its own line break.
    const auto withBody = [](const std::string& head, const std::string& body) {
        return parsedTopicPacket("topic 3.1 A 1\r\ncode:200\r\n" + head +
                                 "content-length:" + std::to_string(body.size()) +
                                 "\r\ncontent-type:text\r\n\r\n" + body);
    };
    // A reply that does not name a scheme counts as scheme 1.
    EXPECT_EQ(ZUIMSTopicModule::msgSchemeOfTopic(withBody("", R"(<s topic_id="4"/>)"))->scheme, 1);
    // A missing limit reads as 0 and is not an error, because the body itself did parse.
    const auto limit = ZUIMSTopicModule::membersLimitResult(withBody("", "<l/>"));
    EXPECT_EQ(limit->max, 0);
    EXPECT_FALSE(limit->error);
    // A missing body is an error for this reply, unlike for the latest-topics list. The stamp
    // comes from the headers and is filled in all the same.
    const auto noBody = ZUIMSTopicModule::collectResult(
        parsedTopicPacket("topic 3.1 A 1\r\ncode:200\r\ntimestamp:8\r\n\r\n"));
    EXPECT_EQ(noBody->timestamp, 8);
    EXPECT_FALSE(noBody->topicList);
    EXPECT_EQ(noBody->error->description, "topicQueryCollectWithTimestamp packet no xml data.");
    const auto collected = ZUIMSTopicModule::collectResult(
        withBody("", R"(<c><t topic_id="4" collect_time="2024-01-01" owner="2"/></c>)"));
    ASSERT_EQ(collected->topicList->size(), 1u);
    // The collect time stays text exactly as sent; it is not turned into a number.
    EXPECT_EQ((*collected->topicList)[0].collectTime, std::optional<std::string>("2024-01-01"));
}

TEST(TopicReplies, MemberAndCreateRepliesWithoutUsableBodies) {
    // The second argument is the stamp the caller sent. On a 220 a stamp of 0 counts as none, so
    // 77 is kept. The members are an empty list and not an unset one, even though the body has a
    // child element.
    const auto unchanged = ZUIMSTopicModule::memberResult(
        parsedTopicPacket("topic 3.1 A 1\r\ncode:220\r\ntimestamp:0\r\ncontent-length:9\r\n"
                          "content-type:text\r\n\r\n<m><x/></m>"),
        77);
    EXPECT_EQ(unchanged->timestamp, 77);
    EXPECT_TRUE(unchanged->members && unchanged->members->empty());

    // The id and the name come from the headers, so they survive a missing body. The failed
    // members could only come from the body and stay unset, next to an error that says why.
    const auto created = ZUIMSTopicModule::createResult(
        parsedTopicPacket("topic 3.1 A 1\r\ncode:200\r\ntopic_id:9\r\ntopic_name:T\r\n\r\n"));
    EXPECT_EQ(created->topicID, 9);
    EXPECT_EQ(created->topicName, std::optional<std::string>("T"));
    EXPECT_FALSE(created->failedMembers);
    EXPECT_EQ(created->error->description, "topicCreateWithParam packet no xml data.");

    const auto idsReply = [](const std::string& headers, const std::string& body) {
        return ZUIMSTopicModule::allIdsResult(parsedTopicPacket(
            "topic 3.1 A 1\r\ncode:200\r\n" + headers + "content-length:" +
            std::to_string(body.size()) + "\r\ncontent-type:text\r\n\r\n" + body));
    };
    const auto ids = idsReply("timestamp:5\r\n", R"(<t topic_ids="" timestamp="6"/>)");
    EXPECT_EQ(ids->topicIDs, std::optional(std::vector<int64_t>{0}));
    EXPECT_EQ(ids->timestmap, 5) << "the header comes first";
    // A root without topic_ids leaves the list unset, and that alone is not an error.
    const auto rootStamp = idsReply("", R"(<t timestamp="6"/>)");
    EXPECT_EQ(rootStamp->timestmap, 6) << "else the root's attribute";
    EXPECT_FALSE(rootStamp->topicIDs);
    EXPECT_FALSE(rootStamp->error);
}

TEST_F(TopicModuleTest, NoticesAlsoWithAnUnreadableBody) {
    signInOk();
    // The ASSERT inside leaves only this lambda, not the test. The wait for the expected number of
    // events further down is what stops the test when a notice does not get through.
    const auto push = [&](std::vector<std::pair<std::string, std::string>> headers,
                          const std::string& body) {
        ASSERT_TRUE(
            peer::pushNotice(peer_, peer::noticeText(peer_, "topic", headers, body), false));
    };
    // A body cut off in the middle of its tag, so the parser has to fail while the headers are
    // still readable.
    push({{"method", "create_notify"}, {"s_basemsgid", "12"}}, "<topic");
    push({{"method", "exceed_limit_quit"}, {"topic_ids", "5,6,"}}, "");
    push({{"method", "exceed_limit_quit"}}, "");
    // Notices reach the observer on their own time, so all three must be in before the events are
    // looked at.
    ASSERT_TRUE(observer_->events.waitFor(3));
    int limits = 0;
    // Each event is checked by its function name, so this loop does not depend on the order of
    // arrival.
    for (const auto& e : observer_->events.values()) {
        EXPECT_EQ(e->module(), "topic");
        if (e->function() == "create_notify") {
            // The cast asks for the exact shared pointer type that the module stored; any other
            // payload type throws.
            const auto n = std::any_cast<std::shared_ptr<ZuIMSCreateTopicNotify>>(e->data());
            ASSERT_TRUE(n->error);
            EXPECT_EQ(n->error->description, "create_notify parse xml fail.");
            // The message id comes from a header and is kept, while the fields that come from the
            // body stay at their starting values.
            EXPECT_EQ(n->s_basemsgid, 12);
            EXPECT_EQ(n->topicID, 0);
            EXPECT_FALSE(n->members);
        } else {
            ASSERT_EQ(e->function(), "exceed_limit_quit");
            const auto n = std::any_cast<std::shared_ptr<ZuIMSTopicIdsNotify>>(e->data());
            EXPECT_EQ(n->ackCode, 0);
            // Only one of the two notices had a topic_ids header; the other leaves data unset. The
            // pieces stay text, and the comma at the end of 5,6, yields a third, empty piece.
            if (n->data) {
                EXPECT_EQ(*n->data, (std::vector<std::string>{"5", "6", ""}));
            }
            ++limits;
        }
    }
    // Makes sure that the branch above ran for both quit notices, the one without ids included.
    EXPECT_EQ(limits, 2);
}

TEST_F(TopicModuleTest, MemberInfoQuitAndSchemeNotices) {
    signInOk();
    const auto push = [&](std::vector<std::pair<std::string, std::string>> headers,
                          const std::string& body) {
        ASSERT_TRUE(
            peer::pushNotice(peer_, peer::noticeText(peer_, "topic", headers, body), false));
    };
    push({{"method", "delete_member_notify"}, {"s_basemsgid", "3"}},
         R"(<d topic_id="5" manager="1"><member imid="7" topic_abi="4"/><x imid="8"/></d>)");
    push({{"method", "add_member_notify"}},
         R"(<a topic_id="5" manager_lid="m"><member imid="7"/></a>)");
    push({{"method", "set_info_notify"}}, R"(<s topic_id="5" set_uid="2" is_auto_name="1"/>)");
    push({{"method", "personal_notify"}, {"topic_id", "5"}, {"s_basemsgid", "4"}}, "<p");
    push({{"method", "quit_notify"}}, "");
    push({{"method", "disband_notify"}, {"s_basemsgid", "9"}},
         R"(<d topic_id="5" topic_name="Trips &amp; more"/>)");
    push({{"method", "disband_notify"}}, "<d");
    push({{"method", "server_modify_info_notify"}}, R"(<s topic_id="5" head="h"/>)");
    // One event for each of the eight pushes, also for those whose body is broken or missing.
    ASSERT_TRUE(observer_->events.waitFor(8));
    std::map<std::string, std::any> data;
    std::vector<std::shared_ptr<ZuIMSTopicDisbandNotify>> disbands;
    for (const auto& e : observer_->events.values()) {
        // The map keeps only the last event of each function. That is enough for the names pushed
        // once, but disband_notify comes twice, which is why those are also gathered in a list.
        data[e->function()] = e->data();
        if (e->function() == "disband_notify")
            disbands.push_back(std::any_cast<std::shared_ptr<ZuIMSTopicDisbandNotify>>(e->data()));
    }
    ASSERT_EQ(disbands.size(), 2u);
    // The disband notices are told apart by position, so this relies on events keeping the order
    // in which they were pushed: the readable one first, the broken one second.
    EXPECT_FALSE(disbands[0]->error);
    EXPECT_EQ(disbands[0]->topicID, 5);
    EXPECT_EQ(disbands[0]->s_basemsgid, 9);
    // The entity in the attribute is decoded, so the name holds a plain ampersand.
    EXPECT_EQ(disbands[0]->topicName, std::optional<std::string>("Trips & more"));
    ASSERT_TRUE(disbands[1]->error) << "a body that does not parse";
    EXPECT_EQ(disbands[1]->topicID, 0);
    // Indexing the map with a function that never arrived would create an empty entry, and the
    // cast would then throw.
    const auto removed =
        std::any_cast<std::shared_ptr<ZuIMSTopicDeleteMemeberNotify>>(data["delete_member_notify"]);
    ASSERT_TRUE(removed->members);
    ASSERT_EQ(removed->members->size(), 2u) << "children of any name";
    // A removed member keeps 0 here even though its element says topic_abi 4. An added member
    // without that attribute gets 2, as the add notice below shows.
    EXPECT_EQ((*removed->members)[0].abi, 0);
    EXPECT_EQ(removed->s_basemsgid, 3);
    const auto added =
        std::any_cast<std::shared_ptr<ZuIMSTopicAddMemeberNotify>>(data["add_member_notify"]);
    EXPECT_EQ((*added->members)[0].abi, 2);
    EXPECT_EQ(added->manager_lid, std::optional<std::string>("m"));
    const auto renamed =
        std::any_cast<std::shared_ptr<ZuIMSSetInfoNotify>>(data["set_info_notify"]);
    EXPECT_EQ(renamed->uid, 2);
    EXPECT_FALSE(renamed->name);
    EXPECT_FALSE(renamed->is_auto_name) << "read only with a name";
    const auto scheme =
        std::any_cast<std::shared_ptr<ZuIMSTopicSetMsgSchemeNotify>>(data["personal_notify"]);
    ASSERT_TRUE(scheme->error);
    EXPECT_EQ(scheme->error->description, "personal_notify parse xml fail.");
    // The topic id of this notice comes from a header, so it is known even when the body does not
    // parse. The disband notice takes its id from the body and is left with 0 in the same case.
    EXPECT_EQ(scheme->topicID, 5);
    EXPECT_EQ(scheme->s_basemsgid, 4);
    // A scheme that could not be read stays 0, whereas a scheme reply that parses but names none
    // gives 1.
    EXPECT_EQ(scheme->scheme, 0);
    // A notice with neither extra headers nor a body still reaches the observer, with its numbers
    // at 0 and its texts unset.
    const auto quit = std::any_cast<std::shared_ptr<ZuIMSTopicQuitNotify>>(data["quit_notify"]);
    EXPECT_EQ(quit->ackCode, 0);
    EXPECT_EQ(quit->uid, 0);
    EXPECT_FALSE(quit->lid);
    const auto modified = std::any_cast<std::shared_ptr<ZuIMSTopicServerModifyInfoNotify>>(
        data["server_modify_info_notify"]);
    EXPECT_EQ(modified->head, std::optional<std::string>("h"));
}

TEST_F(TopicModuleTest, QuitLeavesTheTopic) {
    // Puts topic 7 on the peer before sign-in, with 2 and the test's own user 10001 as members, so
    // there is something to quit without creating a topic first.
    social([](peer::SocialState& s) {
        s.topics[7] = {"t", 2, {2, 10001}, 1};
        return 0;
    });
    signInOk();
    TopicAwait<std::shared_ptr<ZUIMSResponseObject>> quit;
    topics().topicQuitWithWithParam({7, std::nullopt}, quit.completion());
    EXPECT_EQ(quit.wait()->ackCode, 200);
    // Looks at the peer's own list and not just at the reply code: 10001 is gone and 2 is still
    // there.
    EXPECT_EQ(social([](peer::SocialState& s) { return s.topics[7].members; }),
              (std::vector<int64_t>{2}));
    const auto sentQuit = sent("quit");
    ASSERT_EQ(sentQuit.size(), 1u);
    EXPECT_FALSE(sentQuit[0].getHeader("topic_name")) << "no name, no header";
}

TEST_F(TopicModuleTest, MembersOfANewTopicHearOfIt) {
    signInOk();
    // Makes Alice known to the peer; Bob's route is hers, so his notice reaches this client.
    TopicAwait<std::shared_ptr<ZuIMSTopicGetAllTopicIDsResponse>> ids;
    topics().topicGetAllTopicIDsWithTimestamp(0, ids.completion());
    // The wait is needed because the next step copies the route of 10001, which the peer has to
    // know by then.
    ids.wait();
    social([](peer::SocialState& s) {
        s.routes[10002] = s.routes[10001];
        return 0;
    });
    ZuIMSTopicCreateRequest forBob;
    forBob.topicName = "With Bob";
    forBob.members = {{.uid = 10002}};
    TopicAwait<std::shared_ptr<ZuIMSCreateResponse>> created;
    topics().topicCreateWithParam(forBob, created.completion());
    const auto topic = created.wait();
    // The notice is separate from the reply to the create request, so having the reply does not
    // mean that the event is already here.
    ASSERT_TRUE(observer_->events.waitFor(1));
    const auto event = observer_->events.values()[0];
    EXPECT_EQ(event->function(), "create_notify");
    const auto notice = std::any_cast<std::shared_ptr<ZuIMSCreateTopicNotify>>(event->data());
    EXPECT_FALSE(notice->error);
    EXPECT_EQ(notice->topicID, topic->topicID);
    EXPECT_EQ(notice->owner_uid, 10001);
    EXPECT_EQ(notice->displayName, std::optional<std::string>("With Bob"));
    ASSERT_TRUE(notice->members);
    // The request named only 10002; the peer adds the creator, which makes two members with Bob in
    // second place.
    ASSERT_EQ(notice->members->size(), 2u);
    EXPECT_EQ((*notice->members)[1].uid, 10002);
    EXPECT_EQ((*notice->members)[1].abi, 2);
}

}  // namespace
}  // namespace quenda::test
