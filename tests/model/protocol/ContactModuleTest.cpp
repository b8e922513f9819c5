// The contact module: the person query's packet text, its reply through the real engine and
// the peer, the online list, the own devices and the contact notices.
#include <gtest/gtest.h>

#include "model/protocol/ZUIMSContactModule.h"
#include "peer/SocialAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

// Nothing here reports text that does not parse; a test notices only through what it later reads
// from the packet.
ZUIMSPacket parsedContactPacket(const std::string& text) {
    ZUIMSPacket packet;
    packet.parseFromBuffer(text);
    return packet;
}

// The head must end with its own line break, because the length line is appended directly to it.
// The length counts the bytes of the body, so "<a/>" gives content-length:4.
std::string contactWithBody(const std::string& head, const std::string& body) {
    return head + "content-length:" + std::to_string(body.size()) +
           "\r\ncontent-type:text\r\n\r\n" + body;
}

// Sequence 7 and user 10001 are fixed so that the packet text is predictable. The query is taken
// by non-const reference because building the packet also stores the user id in it, which the
// first test checks afterwards.
std::string queryText(ZUIMSConQueryObject& query) {
    return query.toPacketWithSeq(7, 10001)->getPacketBuffer();
}

TEST(ContactQueryPacket, DefaultFieldsAndTheIdAndTimestampRules) {
    ZUIMSConQueryObject query;
    query.uids = std::vector<int64_t>{10, 11};
    query.timestamps = std::vector<int64_t>{};  // present but empty: no attribute
    // This and staffTimestamp are set only to show that neither reaches the packet: the whole text
    // is compared below, so an extra header or attribute would fail the test.
    query.bindKey = "never sent";
    query.staffTimestamp = {5};
    // The query leaves queryFields unset, so this is the default field list. The ids are joined
    // with semicolons: 10 and 11 become id="10;11".
    const std::string body =
        R"(<query fields="korvaid;status;nickname;personal_comment;head;name;birthday;)"
        R"(personal_desc;sex;team_id;cli_type;friendly_level;friend_relation;korvaer_info;)"
        R"(email;phone;friendee_relation" id="10;11"/>)";
    // The comparison covers the complete packet, so the order of the headers, their capital
    // letters and the computed length are all part of what is checked.
    EXPECT_EQ(queryText(query), "contact 4.0 R 7\r\nmethod:query\r\nuid:10001\r\nContent-Length:" +
                                    std::to_string(body.size()) + "\r\nContent-Type:text\r\n\r\n" +
                                    body);
    EXPECT_EQ(query.uid, 10001);

    struct Case {
        std::optional<std::vector<int64_t>> uids, timestamps;
        std::optional<std::vector<std::string>> phones;
        std::string attributes;
    };
    // An empty list and an absent one are different inputs. Empty uids still write id="", while
    // absent uids write no attribute. Phones, when present, add is_phone as well, which is "false"
    // for an empty list and "true" once there is a number.
    const std::vector<Case> cases = {
        {std::vector<int64_t>{}, std::nullopt, std::nullopt, R"( id="")"},
        {std::vector<int64_t>{10, 11}, std::vector<int64_t>{0, 5}, std::nullopt,
         R"( id="10;11" timestamp="0;5")"},
        {std::nullopt, std::nullopt, std::vector<std::string>{}, R"( is_phone="false" phones="")"},
        {std::nullopt, std::nullopt, std::vector<std::string>{"1", "2"},
         R"( is_phone="true" phones="1;2")"},
    };
    for (const auto& c : cases) {
        ZUIMSConQueryObject q;
        q.queryFields = std::vector<std::string>{"nickname", "head"};
        q.uids = c.uids;
        q.timestamps = c.timestamps;
        q.phones = c.phones;
        // The text is parsed back so that only the body counts here; the header lines were
        // compared exactly above.
        const auto packet = parsedContactPacket(queryText(q));
        EXPECT_EQ(packet.getTextContent().value_or(""),
                  R"(<query fields="nickname;head")" + c.attributes + "/>");
    }
}

TEST(ContactReplies, PersonsOnlineListsAndDevices) {
    // The two children have different tag names and different camera attributes. The second sets
    // has_camera="0" against camera="1", so it would come out true if the wrong attribute won.
    const auto reply = parsedContactPacket(contactWithBody(
        "contact 4.0 A 7\r\ncode:200\r\n",
        R"(<contact_set><contact imid="5" camera="1" nickname="Bo" cli_type="7" friendly_level="3"/>)"
        R"(<x imid="6" has_camera="0" camera="1"/></contact_set>)"));
    const auto [persons, error] = ZUIMSContactModule::queryResult(reply);
    EXPECT_FALSE(error);
    ASSERT_TRUE(persons->data);
    ASSERT_EQ(persons->data->size(), 2u) << "children are taken whatever their names";
    const auto& first = *(*persons->data)[0];
    EXPECT_TRUE(first.has_camera) << "\"camera\" when \"has_camera\" is absent";
    EXPECT_FALSE((*persons->data)[1]->has_camera) << "\"has_camera\" wins";
    EXPECT_EQ(first.nickname, std::optional<std::string>("Bo"));
    // The returned variant holds an integer for cli_type, text for nickname and monostate for the
    // absent head. std::get throws when another alternative is held, so a changed type fails the
    // test.
    EXPECT_EQ(std::get<int64_t>(first.valueForKey("cli_type")), 7);
    EXPECT_EQ(std::get<std::string>(first.valueForKey("nickname")), "Bo");
    EXPECT_TRUE(std::holds_alternative<std::monostate>(first.valueForKey("head")));

    // A reply that ends after its headers still gives a response object. The failure sits in that
    // object's error field, while the second half of the pair, checked last, stays empty.
    const auto missing =
        ZUIMSContactModule::queryResult(parsedContactPacket("contact 4.0 A 7\r\ncode:200\r\n\r\n"));
    EXPECT_FALSE(missing.first->data);
    EXPECT_EQ(missing.first->error->description, "contactQureyWithParam parse xml failed.");
    EXPECT_FALSE(missing.second);

    // The ids come from one comma-separated attribute, and the reply's code 210 is handed on
    // unchanged in ackCode.
    const auto online = ZUIMSContactModule::onlineResult(parsedContactPacket(
        contactWithBody("contact 1.0 A 7\r\ncode:210\r\n", R"(<online list="5,7,9"/>)")));
    EXPECT_EQ(*online.first->online, (std::vector<int64_t>{5, 7, 9}));
    EXPECT_EQ(online.first->ackCode, 210);

    // The last argument is the name of the local device: "here" marks the first entry as local and
    // leaves "there" unmarked. The timestamp stands on the enclosing contact element, yet the
    // second device reports 77 too.
    const auto devices = ZUIMSContactModule::deviceResult(
        parsedContactPacket(
            contactWithBody("contact 3.0 A 7\r\ncode:200\r\n",
                            R"(<r><contact timestamp="77"><res device="here" platform="1"/>)"
                            R"(<res device="there" platform="4" location="x"/></contact></r>)")),
        "here");
    ASSERT_EQ(devices.first->data->size(), 2u);
    EXPECT_TRUE((*devices.first->data)[0].isLocal);
    EXPECT_FALSE((*devices.first->data)[1].isLocal);
    EXPECT_EQ((*devices.first->data)[1].timestamp, 77);
}

class ContactModuleTest : public ClientTest {
  protected:
    // The cast to a reference throws std::bad_cast if the namespace is served by another module
    // type, so a test cannot go on with the wrong object.
    ZUIMSContactModule& contacts() {
        return dynamic_cast<ZUIMSContactModule&>(*client_->moduleForNamespace("contact"));
    }
};

TEST_F(ContactModuleTest, PersonQueryThroughThePeer) {
    // The peer is given only 20001, while the query below also asks for 20002. The returned 0 is
    // not used.
    peer_.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.persons[20001] = {{"nickname", "Bob"}, {"sex", "1"}, {"status", "2"}};
        return 0;
    });
    signInOk();
    ZUIMSConQueryObject query;
    query.uids = std::vector<int64_t>{20001, 20002};
    // The completion captures this pointer by value, so the collector outlives the test body if an
    // assertion ends the test before the reply arrives.
    auto replies =
        std::make_shared<Collected<std::pair<std::shared_ptr<ZuIMSContactResponse>, ErrorPtr>>>();
    contacts().contactQureyWithParam(
        query, Completion<std::shared_ptr<ZuIMSContactResponse>>(
                   [replies](std::shared_ptr<ZuIMSContactResponse> r, ErrorPtr e) {
                       replies->add({r, e});
                   }));
    ASSERT_TRUE(replies->waitFor(1));
    const auto [reply, error] = replies->values()[0];
    ASSERT_FALSE(error);
    EXPECT_EQ(reply->ackCode, 200);
    ASSERT_TRUE(reply->data);
    // Two ids were asked for and one person comes back: an id the peer does not know is left out
    // of the answer without turning it into an error.
    ASSERT_EQ(reply->data->size(), 1u);
    EXPECT_EQ((*reply->data)[0]->imid, 20001);
    EXPECT_EQ((*reply->data)[0]->nickname, std::optional<std::string>("Bob"));
    EXPECT_EQ((*reply->data)[0]->status, 2);
}

TEST_F(ContactModuleTest, NoticeAboutOneselfAlsoTellsTheDevices) {
    signInOk();
    // The notice's imid is that of the signed-in user, which is why a second event with the device
    // list is expected after the contact event.
    ASSERT_TRUE(peer::pushNotice(
        peer_,
        peer::noticeText(
            peer_, "contact", {{"method", "notify"}},
            R"(<contact imid="10001" nickname="Al" status="1"><d platform="4" device="pc"/></contact>)"),
        false));
    ASSERT_TRUE(observer_->events.waitFor(2));
    // The events are read by position, so the order, person first and devices second, is part of
    // the test.
    const auto events = observer_->events.values();
    EXPECT_EQ(events[0]->module(), "contact");
    const auto person = std::any_cast<std::shared_ptr<wire::ZuIMSContactResult>>(events[0]->data());
    // The properties are listed in the order of the attributes; imid identifies the person and is
    // not counted as a change.
    EXPECT_EQ(person->changedProperties, (std::vector<std::string>{"nickname", "status"}));
    EXPECT_EQ(events[1]->module(), "zumulitclient");
    const auto devices = std::any_cast<std::shared_ptr<ZuIMSConDeviceResponse>>(events[1]->data());
    ASSERT_EQ(devices->data->size(), 1u);
    EXPECT_TRUE((*devices->data)[0].isLocal);
}

}  // namespace
}  // namespace quenda::test
