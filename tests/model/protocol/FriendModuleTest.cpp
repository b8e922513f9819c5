// The friend module against the real engine and the wire peer's friend family: the request
// packets, paged lists, the reply forms and the notices, and a friend request from one signed-in
// user reaching another.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "model/protocol/PacketXml.h"
#include "model/protocol/ZUIMSFriendModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "peer/SocialAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// A result together with its error, as one completion call delivers them. Tests look at both
// halves, since some failures leave the result null and others are reported inside it.
template <class R>
using Outcome = std::pair<R, ErrorPtr>;

// Makes a completion that stores each call in the given collector. R is deduced from the
// collector's type, so callers need not name it. The completion holds its own share of the
// collector, which therefore stays valid for a reply that arrives after a failed assertion has
// ended the test.
template <class R>
Completion<R> collect(const std::shared_ptr<Collected<Outcome<R>>>& into) {
    return Completion<R>([into](R r, ErrorPtr e) { into->add({std::move(r), std::move(e)}); });
}

// As nothing reports text that does not parse, a bad packet shows up only in the values read from
// it.
ZUIMSPacket parsedFriendPacket(const std::string& text) {
    ZUIMSPacket packet;
    packet.parseFromBuffer(text);
    return packet;
}

// The body as compact XML (envelopes come back from the peer's converter pretty-printed).
std::string friendCompactBody(const ZUIMSPacket& packet) {
    // The root node refers into this document, so the text must be produced before the document
    // goes out of scope.
    pugi::xml_document document;
    const auto root = PacketXml::parseBody(document, packet.getTextContent());
    // A packet without a usable body gives an empty string, so a comparison fails plainly instead
    // of working on an empty node.
    return root ? PacketXml::compactXMLString(root) : "";
}

// The header names of a packet, in order.
std::vector<std::string> headerNames(const ZUIMSPacket& packet) {
    std::vector<std::string> names;
    for (const auto& line : packet.headers) {
        // "uid:10001" gives "uid". A line without a colon is kept whole, because find then returns
        // npos and substr takes everything.
        names.push_back(line.substr(0, line.find(':')));
    }
    return names;
}

// The events of one function, in arrival order (notices are handled concurrently).
std::vector<ZUIMSEventPtr> eventsOf(const EventRecorder& recorder, const std::string& function) {
    std::vector<ZUIMSEventPtr> out;
    for (const auto& e : recorder.events.values()) {
        if (e->function() == function) {
            out.push_back(e);
        }
    }
    return out;
}

class FriendModuleTest : public ClientTest {
  protected:
    // The cast throws std::bad_cast if another module type serves the namespace.
    ZUIMSFriendModule& friends(ZUIMSClient& client) {
        return dynamic_cast<ZUIMSFriendModule&>(*client.moduleForNamespace("friend"));
    }
    // Looks client_ up on each call, so after the last test replaces the client the same helper
    // works on the new one.
    ZUIMSFriendModule& friends() { return friends(*client_); }

    // Runs the callable on the peer's social state and returns its result by value, so callers
    // work on a copy and not on the peer's own data. Calls that only change the state return a 0
    // that is not used.
    template <typename F>
    auto social(F&& use) {
        return peer_.withFamily<peer::SocialState>(std::forward<F>(use));
    }

    // The requests of one method the peer's friend family received.
    std::vector<ZUIMSPacket> sent(const std::string& method) {
        // The recorded texts are copied out first and parsed afterwards, in the order the peer
        // keeps them. Wait for the reply to a request before calling this; until then the peer may
        // not have received it.
        const auto texts = social([](peer::SocialState& s) { return s.requests; });
        std::vector<ZUIMSPacket> out;
        for (const auto& text : texts) {
            ZUIMSPacket packet = parsedFriendPacket(text);
            if (packet.getStringHeader("method", "") == method) {
                out.push_back(std::move(packet));
            }
        }
        return out;
    }
};

TEST_F(FriendModuleTest, AddRequestCarriesVerificationAndOnlyPresentFields) {
    signInOk();
    auto acks = std::make_shared<Collected<Outcome<std::shared_ptr<ZUIMSResponseObject>>>>();
    ZuIMSFriendAddRequest bare;
    bare.time = 1700000000;
    bare.imid = 10002;
    bare.vUrl = "";  // empty: no header line at all
    // A line break inside a value would end the header line early and turn "34" into a line of its
    // own. The break must be removed, so the peer is expected to see "1234".
    bare.vCode = "12\r\n34";
    friends().friendAddWithParam(bare, collect(acks));
    // Copied from the bare request, so the two packets differ only in the fields set below.
    ZuIMSFriendAddRequest full = bare;
    full.requestNote = "hi\r\nthere";
    full.team = "3";
    full.vTime = "99";
    friends().friendAddWithParam(full, collect(acks));
    ASSERT_TRUE(acks->waitFor(2));
    // The request waits for 10002's answer.
    EXPECT_EQ(acks->values()[0].first->ackCode, 401);
    // The 401 is an ordinary reply code in the response object, not a failed call, so the error
    // stays empty.
    EXPECT_FALSE(acks->values()[0].second);

    const auto adds = sent("add");
    ASSERT_EQ(adds.size(), 2u);
    EXPECT_EQ(adds[0].wsVersion, "1.1");
    EXPECT_EQ(adds[0].getStringHeader("uid", ""), "10001");
    const auto names = headerNames(adds[0]);
    // Guards the three index reads that follow.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[0], "method");
    EXPECT_EQ(names[1], "uid");
    // v_code comes directly after uid, which shows that the empty v_url left no line between them.
    EXPECT_EQ(names[2], "v_code");
    EXPECT_FALSE(adds[0].getHeader("v_url"));
    EXPECT_EQ(adds[0].getStringHeader("v_code", ""), "1234");
    // The exact text shows that a request without a note or team writes no attribute for either.
    EXPECT_EQ(friendCompactBody(adds[0]), R"(<add_friend time="1700000000" imid="10002"/>)");
    EXPECT_EQ(adds[1].getStringHeader("v_time", ""), "99");
    const ZUIMSPacket& second = adds[1];
    pugi::xml_document document;
    const auto root = PacketXml::parseBody(document, second.getTextContent());
    EXPECT_STREQ(root.attribute("team").value(), "3");
    // Only the presence of the note is checked, so this test does not fix what becomes of the line
    // break inside it.
    EXPECT_TRUE(root.attribute("request_note"));
}

TEST_F(FriendModuleTest, PagedFriendListDeliversEveryFriendOnce) {
    // Seven friends at three to a page make pages of 3, 3 and 1. The friend with i == 3, which is
    // 20003, is the only one not validated, so the loop below can recognise that flag on one known
    // id.
    social([](peer::SocialState& s) {
        s.pageSize = 3;
        for (int64_t i = 0; i < 7; ++i) {
            s.users[10001].friends.push_back({20000 + i, i % 2, i != 3, "f" + std::to_string(i)});
        }
        return 0;
    });
    signInOk();
    std::vector<int32_t> codes;
    std::vector<int64_t> ids;
    // The loop has no page limit of its own. It ends at the first code other than 210, which here
    // marks a page with more to follow, or when an assertion returns from the test.
    for (int64_t page = 0;; ++page) {
        // A new collector for each page, so index 0 is always the reply to the page just asked
        // for.
        auto pages =
            std::make_shared<Collected<Outcome<std::shared_ptr<ZuIMSFriendListResponse>>>>();
        friends().friendGetFriendListWithPageIndex(page, collect(pages));
        ASSERT_TRUE(pages->waitFor(1));
        const auto [reply, error] = pages->values()[0];
        ASSERT_FALSE(error);
        ASSERT_TRUE(reply->data);
        codes.push_back(reply->ackCode);
        for (const auto& f : *reply->data) {
            ids.push_back(f.imid);
            if (f.imid == 20003) {
                EXPECT_FALSE(f.validated);
            }
        }
        if (reply->ackCode != 210) {
            break;
        }
    }
    // The first two pages report that more follow, and the third, holding the one remaining
    // friend, ends the list.
    EXPECT_EQ(codes, (std::vector<int32_t>{210, 210, 200}));
    // Comparing the joined ids in order catches a friend that is lost, repeated or moved at a page
    // boundary.
    EXPECT_EQ(ids, (std::vector<int64_t>{20000, 20001, 20002, 20003, 20004, 20005, 20006}));
    const auto requests = sent("get_friend");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].wsVersion, "2.10");
    // Pages count from zero, so the third request carries page 2.
    EXPECT_EQ(requests[2].getStringHeader("page", ""), "2");
}

TEST_F(FriendModuleTest, TeamPageFromADictionaryIsTheTeamPageRequest) {
    // The team is i % 2, so team 1 holds 20001, 20003 and 20005. With two friends to a page, page
    // 1 of that team is 20005 alone, which is the expected result below.
    social([](peer::SocialState& s) {
        s.pageSize = 2;
        for (int64_t i = 0; i < 6; ++i) {
            s.users[10001].friends.push_back({20000 + i, i % 2, true, "f" + std::to_string(i)});
        }
        return 0;
    });
    signInOk();
    using Lists = Collected<Outcome<std::shared_ptr<ZuIMSFriendListResponse>>>;
    auto viaDictionary = std::make_shared<Lists>();
    auto direct = std::make_shared<Lists>();
    friends().friendGetMultiFriendListWithPara({{"pageIndex", 1}, {"teamId", 1}},
                                               collect(viaDictionary));
    // The first reply is awaited before the direct call is made, so the dictionary request is the
    // first one the peer records.
    ASSERT_TRUE(viaDictionary->waitFor(1));
    friends().friendGetFriendListWithPageIndex(1, 1, collect(direct));
    ASSERT_TRUE(direct->waitFor(1));

    const auto [reply, error] = viaDictionary->values()[0];
    ASSERT_FALSE(error);
    ASSERT_TRUE(reply->data);
    const auto same = direct->values()[0].first;
    EXPECT_EQ(reply->ackCode, same->ackCode);
    std::vector<int64_t> ids, directIds;
    for (const auto& f : *reply->data) {
        ids.push_back(f.imid);
    }
    for (const auto& f : *same->data) {
        directIds.push_back(f.imid);
    }
    // Compared with the known id as well as with the direct call; otherwise two equally wrong
    // pages would pass.
    EXPECT_EQ(ids, (std::vector<int64_t>{20005}));
    EXPECT_EQ(ids, directIds);
    const auto requests = sent("get_friend");
    ASSERT_EQ(requests.size(), 2u);
    // Whole header lists are compared, so a difference in order, name or value between the two
    // ways of asking would show.
    EXPECT_EQ(requests[0].headers, requests[1].headers) << "the same request as the team page";
    EXPECT_EQ(requests[0].getStringHeader("page", ""), "1");
    EXPECT_EQ(requests[0].getStringHeader("tid", ""), "1");
}

// A team's pages walked one after the other give its friends as the list holds them when each
// page is asked for: the peer goes on where the last page ended only while the list is the one
// that page was counted on.
TEST_F(FriendModuleTest, TeamPagesFollowTheListAsItIsWhenEachIsAsked) {
    // The team is i % 3, which puts 20001, 20004, 20007 and 20010 in team 1, two pages of two. The
    // page size set here holds for all cases; only the list is built again for each.
    social([](peer::SocialState& s) {
        s.pageSize = 2;
        for (int64_t i = 0; i < 12; ++i) {
            s.users[10001].friends.push_back({20000 + i, i % 3, true, ""});
        }
        return 0;
    });
    signInOk();
    // Returns a page's code and ids. Without data it returns code 0 and no ids, which matches none
    // of the expected pages, so the comparison at the caller fails as well. The checks are EXPECT
    // because an ASSERT returns without a value and cannot be used in a lambda that returns one.
    const auto page = [this](int64_t index) {
        auto pages =
            std::make_shared<Collected<Outcome<std::shared_ptr<ZuIMSFriendListResponse>>>>();
        friends().friendGetFriendListWithPageIndex(index, 1, collect(pages));
        EXPECT_TRUE(pages->waitFor(1));
        std::pair<int32_t, std::vector<int64_t>> got{0, {}};
        const auto [reply, error] = pages->values()[0];
        EXPECT_FALSE(error);
        if (reply && reply->data) {
            got.first = reply->ackCode;
            for (const auto& f : *reply->data) {
                got.second.push_back(f.imid);
            }
        }
        return got;
    };
    using Page = std::pair<int32_t, std::vector<int64_t>>;
    // One change made to the peer's list after page 0 has been read, with the page 1 expected
    // after it.
    struct Case {
        const char* what;
        std::function<void(std::vector<peer::SocialFriend>&)> between;
        Page second;
    };
    // Page 1 skips the first two team members of the current list. Without 20001 the team is
    // 20004, 20007 and 20010, which leaves only 20010. Erasing the first entry removes 20000 of
    // team 0; every position shifts, but the team's page does not. Adding 20012 makes five
    // members, so page 1 is unchanged but now reports 210, because one friend is still to come.
    const Case cases[] = {
        {"unchanged", [](auto&) {}, {200, {20007, 20010}}},
        {"a friend of the team before the first page's end gone",
         [](auto& list) { std::erase_if(list, [](const auto& f) { return f.imid == 20001; }); },
         {200, {20010}}},
        {"a friend of another team gone",
         [](auto& list) { list.erase(list.begin()); },
         {200, {20007, 20010}}},
        {"a friend of the team added at the end",
         [](auto& list) {
             list.push_back({20012, 1, true, ""});
         },
         {210, {20007, 20010}}},
    };
    for (const auto& c : cases) {
        // The previous case changed the list, so each one starts from the same twelve friends.
        social([](peer::SocialState& s) {
            auto& list = s.users[10001].friends;
            list.clear();
            for (int64_t i = 0; i < 12; ++i) {
                list.push_back({20000 + i, i % 3, true, ""});
            }
            return 0;
        });
        // Page 0 has to be asked for before the change, so that the peer has an end position that
        // the change can make out of date.
        EXPECT_EQ(page(0), (Page{210, {20001, 20004}})) << c.what;
        social([&](peer::SocialState& s) {
            c.between(s.users[10001].friends);
            return 0;
        });
        EXPECT_EQ(page(1), c.second) << c.what;
        // Asked again, the page is the same.
        EXPECT_EQ(page(1), c.second) << c.what;
    }
}

TEST_F(FriendModuleTest, ListRepliesWithoutABodyCarryTheOperationsError) {
    // The blank line ends the packet and no length is given, so the reply has a code but no body.
    // The result functions are static and need no signed-in client.
    const ZUIMSPacket noBody = parsedFriendPacket("friend 1.0 A 3\r\ncode:200\r\n\r\n");
    const auto [list, listError] = ZUIMSFriendModule::friendListResult(
        noBody, "friendGetFriendListWithPageIndex parse xml failed.");
    EXPECT_EQ(list->ackCode, 200);
    EXPECT_FALSE(list->data);
    ASSERT_TRUE(list->error);
    // The text is the one passed in by the caller, which is how one function serves several
    // operations and still names the one that failed.
    EXPECT_EQ(list->error->description, "friendGetFriendListWithPageIndex parse xml failed.");
    EXPECT_FALSE(listError) << "a missing body is no parser error";

    // "<a><b" is exactly 5 bytes, so the packet itself is complete and only the XML is broken.
    // Unlike the missing body above, this is reported in the second half of the pair.
    const ZUIMSPacket garbage = parsedFriendPacket(
        "friend 1.0 A 3\r\ncode:200\r\ncontent-length:5\r\ncontent-type:text\r\n\r\n<a><b");
    EXPECT_TRUE(ZUIMSFriendModule::friendListResult(garbage, "x").second);
    EXPECT_TRUE(ZUIMSFriendModule::blockListResult(garbage).second);

    const std::string teams =
        "<teams><team tid=\"4\" name=\"Work\" online=\"1\" total=\"2\"/></teams>";
    const ZUIMSPacket teamReply = parsedFriendPacket(
        "friend 1.0 A 3\r\ncode:200\r\ncontent-length:" + std::to_string(teams.size()) +
        "\r\ncontent-type:text\r\n\r\n" + teams);
    // This result function returns only the response, without a separate parser error beside it.
    const auto team = ZUIMSFriendModule::teamListResult(teamReply, "t");
    ASSERT_TRUE(team->data);
    ASSERT_EQ(team->data->size(), 1u);
    EXPECT_EQ((*team->data)[0].parent_team_id, 255) << "the wire never carries the parent";

    // Three block elements give two ids, one of them 0, so the element without an imid and the one
    // whose imid is not a number are not treated alike.
    const std::string blocks = R"(<blocks><block imid="5"/><block/><block imid="x"/></blocks>)";
    const ZUIMSPacket blockReply = parsedFriendPacket(
        "friend 1.0 A 3\r\ncode:200\r\ncontent-length:" + std::to_string(blocks.size()) +
        "\r\ncontent-type:text\r\n\r\n" + blocks);
    EXPECT_EQ(*ZUIMSFriendModule::blockListResult(blockReply).first->data,
              (std::vector<int64_t>{5, 0}));
}

TEST_F(FriendModuleTest, FriendTypeFindAndBlockThroughThePeer) {
    social([](peer::SocialState& s) {
        s.users[10001].friends.push_back({42, 0, true, ""});
        s.accounts["bob"] = 10002;
        return 0;
    });
    signInOk();
    // Replies are handled concurrently, so each is awaited before the next is sent.
    const auto friendType = [&](int64_t uid) {
        auto out = std::make_shared<Collected<Outcome<std::shared_ptr<ZuIMSFriendTypeInfo>>>>();
        friends().requestFriendType(uid, collect(out));
        EXPECT_TRUE(out->waitFor(1));
        // at() throws if no reply came, where plain indexing would read past the end.
        return out->values().at(0);
    };
    EXPECT_EQ(friendType(42).first->uid, 42);
    EXPECT_EQ(friendType(42).first->t, 1);
    EXPECT_EQ(friendType(7).first->t, 0);
    const auto refused = friendType(0);  // the peer answers 400
    // When the peer refuses this query the result is null and the error tells why. Its code is 3,
    // not the 400 that the peer answered with.
    EXPECT_FALSE(refused.first);
    ASSERT_TRUE(refused.second);
    EXPECT_EQ(refused.second->code, 3);
    EXPECT_EQ(refused.second->description, "q_type server error.");

    const auto find = [&](const std::string& account) {
        auto out = std::make_shared<Collected<Outcome<std::shared_ptr<ZuIMSFriendFindResponse>>>>();
        friends().friendFindWithParam({1, account}, collect(out));
        EXPECT_TRUE(out->waitFor(1));
        return out->values().at(0).first;
    };
    EXPECT_EQ(find("bob")->imid, 10002);
    // An unknown account is not a failed call: the response object exists, carries the 404 and
    // leaves imid at -1.
    const auto missing = find("nobody");
    EXPECT_EQ(missing->ackCode, 404);
    EXPECT_EQ(missing->imid, -1);

    auto acks = std::make_shared<Collected<Outcome<std::shared_ptr<ZUIMSResponseObject>>>>();
    friends().friendBlockWithParam({{77, 1}, {78, 1}}, collect(acks));
    // The list must not be asked for before the block request is answered, or the peer could reply
    // without the two new entries.
    ASSERT_TRUE(acks->waitFor(1));
    auto blocked = std::make_shared<Collected<Outcome<std::shared_ptr<ZuIMSBlockListResponse>>>>();
    friends().friendGetLockListWithPageIndex(0, collect(blocked));
    ASSERT_TRUE(blocked->waitFor(1));
    EXPECT_EQ(*blocked->values()[0].first->data, (std::vector<int64_t>{77, 78}));
    // Both users travel in one request, as two elements under one root.
    EXPECT_EQ(friendCompactBody(sent("block").at(0)),
              R"(<block_set><block imid="77" type="1"/><block imid="78" type="1"/></block_set>)");
}

TEST_F(FriendModuleTest, DeleteSendsVerificationHeadersOnlyWhenGiven) {
    signInOk();
    auto acks = std::make_shared<Collected<Outcome<std::shared_ptr<ZUIMSResponseObject>>>>();
    // A null security result stands for a deletion without verification.
    friends().friendDeleteWithParam({42, nullptr}, collect(acks));
    // Only url and code are set; the time is left out on purpose for the v_time check below.
    auto security = std::make_shared<ZUIMSSecurityResult>();
    security->url = "u";
    security->code = "c";
    friends().friendDeleteWithParam({43, security}, collect(acks));
    ASSERT_TRUE(acks->waitFor(2));
    const auto deletes = sent("delete");
    ASSERT_EQ(deletes.size(), 2u);
    // The full list of names is compared, so any verification header in the plain deletion would
    // fail here.
    EXPECT_EQ(headerNames(deletes[0]),
              (std::vector<std::string>{"method", "uid", "Content-Length", "Content-Type"}));
    EXPECT_EQ(deletes[1].getStringHeader("v_url", ""), "u");
    // Each verification value is decided on its own: url is sent while the unset time leaves no
    // header.
    EXPECT_FALSE(deletes[1].getHeader("v_time"));
    EXPECT_EQ(friendCompactBody(deletes[1]), R"(<delete_friend imid="43"/>)");
}

TEST_F(FriendModuleTest, FriendChangeMatchesTheSignedInUserAsText) {
    // The body covers three situations at once: a friend set with one full and one bare entry, a
    // block set that is present but empty, and no team set at all.
    const std::string body =
        R"(<friend_change uid="%s"><friend_change_set reload="1"><friend imid="9" team="2" validated="1" monicker="Bo" change="3"/><friend/></friend_change_set><block_change_set/></friend_change>)";
    const auto packetFor = [&](const std::string& uid) {
        std::string text = body;
        // Puts the user id in place of the two characters "%s"; the text is never used as a format
        // string.
        text.replace(text.find("%s"), 2, uid);
        return parsedFriendPacket(
            "friend 1.0 N 1\r\nmethod:friend_change\r\ncode:200\r\ncontent-length:" +
            std::to_string(text.size()) + "\r\ncontent-type:text\r\n\r\n" + text);
    };
    ErrorPtr error;
    // As numbers "0042" and 42 would be equal, so this uid tells a text comparison from a numeric
    // one. A notice for somebody else still gives a result object, just without any changes in it.
    const auto other = ZUIMSFriendModule::friendChangeResult(packetFor("0042"), 42, error);
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->friendChange) << "\"0042\" is not user 42";
    // The packet says code:200, yet the result reports 0, here and for the matching user below:
    // the header's code is not carried over.
    EXPECT_EQ(other->ackCode, 0);

    const auto mine = ZUIMSFriendModule::friendChangeResult(packetFor("42"), 42, error);
    ASSERT_TRUE(mine && mine->friendChange);
    EXPECT_TRUE(mine->friendChangeReload);
    // The bare friend element is kept as an entry and not skipped; its missing numbers become -1
    // and its missing flag stays unset.
    ASSERT_EQ(mine->friendChange->size(), 2u);
    const auto& first = (*mine->friendChange)[0];
    EXPECT_EQ(first.imid, 9);
    EXPECT_EQ(first.teamID, 2);
    EXPECT_EQ(first.validated, std::optional<bool>(true));
    EXPECT_EQ(first.change, 3);
    const auto& bare = (*mine->friendChange)[1];
    EXPECT_EQ(bare.imid, -1);
    EXPECT_EQ(bare.change, -1);
    EXPECT_FALSE(bare.validated);
    // An absent set leaves the field without a value, while the empty block set gives an empty
    // list, so the two cases remain distinguishable.
    EXPECT_FALSE(mine->teamChange);
    ASSERT_TRUE(mine->blockChange);
    EXPECT_TRUE(mine->blockChange->empty());
    EXPECT_EQ(mine->ackCode, 0);

    // Without a body there is no result object at all, and the reason comes back through the error
    // parameter.
    EXPECT_FALSE(ZUIMSFriendModule::friendChangeResult(parsedFriendPacket("friend 1.0 N 1\r\n\r\n"),
                                                       42, error));
    ASSERT_TRUE(error);
}

TEST_F(FriendModuleTest, NoticesWithoutABodyStillRaiseTheirEvents) {
    signInOk();
    // Three of these methods have a handler. The unknown one is sent last, so it may still be on
    // its way when the three events have arrived.
    for (const char* method : {"add_notify", "ack_notify", "friend_change", "unknown_notify"}) {
        ASSERT_TRUE(peer::pushNotice(peer_, peer::noticeText(peer_, "friend", {{"method", method}}),
                                     false));
    }
    ASSERT_TRUE(observer_->events.waitFor(3));
    // A method without a handler raises nothing; a later notice shows all have been handled.
    ASSERT_TRUE(peer::pushNotice(
        peer_, peer::noticeText(peer_, "friend", {{"method", "ack_notify"}}), false));
    ASSERT_TRUE(observer_->events.waitFor(4));
    // Three events from the first round and one from the later notice. A fifth would mean that the
    // unknown method had raised something.
    EXPECT_EQ(observer_->events.size(), 4u);
    const auto adds = eventsOf(*observer_, "add_notify");
    // The events are picked out by function because their arrival order is not fixed; only the
    // number for each method is.
    ASSERT_EQ(adds.size(), 1u);
    EXPECT_EQ(adds[0]->module(), "friend");
    const auto add = std::any_cast<std::shared_ptr<ZuIMSAddNotifyResult>>(adds[0]->data());
    // An add_notify without a body still carries a result, with the reason in its error and imid
    // left at 0.
    ASSERT_TRUE(add->error);
    EXPECT_EQ(add->error->description, "add_notify packet no xml data.");
    EXPECT_EQ(add->imid, 0);
    // Both ack_notify events and the friend_change event arrive with no data at all, unlike
    // add_notify, so an observer must test for a value before casting.
    for (const char* method : {"ack_notify", "friend_change"}) {
        for (const auto& e : eventsOf(*observer_, method)) {
            EXPECT_FALSE(e->data().has_value()) << method;
        }
    }
}

TEST_F(FriendModuleTest, FriendRequestReachesTheOtherUserAndTheAnswerComesBack) {
    signInOk();  // alice is 10001; bob (10002) is not signed in yet
    auto acks = std::make_shared<Collected<Outcome<std::shared_ptr<ZUIMSResponseObject>>>>();
    ZuIMSFriendAddRequest add;
    add.time = 1700000123;
    add.imid = 10002;
    add.requestNote = "from alice";
    friends().friendAddWithParam(add, collect(acks));
    ASSERT_TRUE(acks->waitFor(1));
    EXPECT_EQ(acks->values()[0].first->ackCode, 401);  // waits for bob's answer
    // Alice goes offline before the client is replaced, so the rest of the test runs with bob as
    // the only signed-in user.
    client_->shutdown();

    // Bob signs in; his first request lets the peer hand him the notice.
    peer::PeerLoginScript script;
    // Decides who the next sign-in is. It must be set before signInOk, and the id check after it
    // confirms that the change took effect.
    script.imid = "10002";
    peer_.setLoginScript(script);
    ZUIMSClient::Options options;
    // The new client uses the fixture's timer and reachability source, so the fixture still
    // controls both.
    options.timer = timer_;
    options.reachability = source_;
    client_ = ZUIMSClient::create(options);
    // A separate recorder keeps alice's events out of the counts below. It is attached before the
    // sign-in so that no early notice is missed.
    auto bob = std::make_shared<EventRecorder>();
    client_->setObserver(bob);
    signInOk();
    ASSERT_EQ(client_->getCurrentUserID(), 10002);
    auto lists = std::make_shared<Collected<Outcome<std::shared_ptr<ZuIMSFriendListResponse>>>>();
    friends().friendGetFriendListWithPageIndex(0, collect(lists));
    ASSERT_TRUE(lists->waitFor(1));
    ASSERT_TRUE(bob->events.waitFor(1));
    const auto notices = eventsOf(*bob, "add_notify");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0]->module(), "friend");
    const auto asked = std::any_cast<std::shared_ptr<ZuIMSAddNotifyResult>>(notices[0]->data());
    EXPECT_FALSE(asked->error);
    EXPECT_EQ(asked->imid, 10001);
    // The time alice put into her request comes back unchanged. Bob's answer below repeats it
    // together with her id, so the answer names the same request.
    EXPECT_EQ(asked->time, 1700000123);
    EXPECT_EQ(asked->requestNote, std::optional<std::string>("from alice"));
    EXPECT_EQ(asked->type, 0);
    EXPECT_EQ(asked->auto_validate, 0);

    // Bob agrees: his list changes and holds alice.
    ZuIMSFriendAddAckObject answer;
    answer.agree = true;
    answer.time = asked->time;
    answer.imid = asked->imid;
    // This collector already holds the reply to alice's request, so bob's reply is the second
    // entry and the wait is for 2.
    friends().friendAddAckWithParam(answer, collect(acks));
    ASSERT_TRUE(acks->waitFor(2));
    EXPECT_EQ(acks->values()[1].first->ackCode, 200);
    // The count goes on from the add_notify event, so the second event is the change to bob's own
    // list.
    ASSERT_TRUE(bob->events.waitFor(2));
    const auto changes = eventsOf(*bob, "friend_change");
    ASSERT_EQ(changes.size(), 1u);
    const auto change =
        std::any_cast<std::shared_ptr<ZuIMSFriendChangeNotifyResult>>(changes[0]->data());
    ASSERT_TRUE(change->friendChange);
    ASSERT_EQ(change->friendChange->size(), 1u);
    // The notice names the other user, alice, and not bob whose list has changed.
    EXPECT_EQ((*change->friendChange)[0].imid, 10001);
    EXPECT_EQ((*change->friendChange)[0].change, 1);
    friends().friendGetFriendListWithPageIndex(0, collect(lists));
    // The list collector is used again as well: entry 0 is the reply from before the answer, entry
    // 1 the one that must hold alice.
    ASSERT_TRUE(lists->waitFor(2));
    const auto list = lists->values()[1].first;
    ASSERT_TRUE(list->data);
    ASSERT_EQ(list->data->size(), 1u);
    EXPECT_EQ((*list->data)[0].imid, 10001);
    // Alice is offline: her answer waits for her.
    EXPECT_EQ(social([](peer::SocialState& s) { return s.users[10001].friends.size(); }), 1u);
}

}  // namespace
}  // namespace quenda::test
