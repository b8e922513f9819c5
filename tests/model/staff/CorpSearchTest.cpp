/*
 * Runs the staff search against the wire peer, first through the corp module and then through the
 * staff manager. A test puts a status code and body into the peer's CorpState, sends a search over
 * the signed-in client and waits for the callback to land in a shared collector. The first test
 * checks how reply shapes map to a result or an error, how hits are parsed and what the request
 * carried; the second checks which hits become staff records. The reply has to be scripted before
 * the search is sent.
 */
#include <gtest/gtest.h>

#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/protocol/PacketXml.h"
#include "model/staff/StaffManager.h"
#include "model/staff/ZUIMSCorpModule.h"
#include "peer/CorpAnswers.h"
#include "tests/model/protocol/ProtocolTestSupport.h"

namespace quenda::test {
namespace {

class CorpSearchTest : public ClientTest {
  protected:
    void SetUp() override {
        ClientTest::SetUp();
        signInOk();
    }

    using Outcome = std::pair<std::shared_ptr<ZuIMSSearchStaffsResult>, ErrorPtr>;
    // Scripts the peer's reply, sends one search with fixed arguments and blocks until its
    // callback has run. With no callback the pair comes back with both pointers null, which fails
    // any row below, since each expects exactly one of them.
    Outcome search(int code, const std::string& body) {
        peer_.withFamily<peer::CorpState>([&](peer::CorpState& s) {
            s.code = code;
            s.body = body;
            return 0;
        });
        // Shared with the completion, so a callback that comes after the wait has given up still
        // has somewhere to write.
        auto got = std::make_shared<Collected<Outcome>>();
        ZUIMSCorpModule module(client_);
        module.cropSearchStaffs({"张 & <三>", "aa:bb", "md5"},
                                Completion<std::shared_ptr<ZuIMSSearchStaffsResult>>(
                                    [got](std::shared_ptr<ZuIMSSearchStaffsResult> r, ErrorPtr e) {
                                        got->add({r, e});
                                    }));
        EXPECT_TRUE(got->waitFor(1));
        EXPECT_EQ(got->size(), 1u);
        return got->values().empty() ? Outcome{} : got->values().front();
    }
};

TEST_F(CorpSearchTest, ReplyShapesEachEndInOneCallback) {
    struct Row {
        int code;
        std::string body;
        bool response;
        bool error;
        std::optional<size_t> hits;
    };
    // An empty body leaves data unset, while "[]" gives data holding zero hits. The 404 row has a
    // well-formed array, yet it ends as a response with ackCode 404 and no data, not as an error.
    const Row rows[] = {
        {200, "", true, false, std::nullopt},
        {200, "[]", true, false, 0},
        {200, R"({"uid": 1})", false, true, std::nullopt},
        {200, "not json", false, true, std::nullopt},
        {404, R"([{"uid": 1}])", true, false, std::nullopt},
    };
    for (const auto& row : rows) {
        const auto [response, error] = search(row.code, row.body);
        EXPECT_EQ(response != nullptr, row.response) << row.body;
        EXPECT_EQ(error != nullptr, row.error) << row.body;
        if (response) {
            EXPECT_EQ(response->ackCode, row.code);
            EXPECT_EQ(response->data.has_value(), row.hits.has_value()) << row.body;
            if (row.hits) {
                EXPECT_EQ(response->data->size(), *row.hits);
            }
        }
    }

    // Hits in order; an element that is not an object leaves an empty hit in its place; a
    // decimal-text uid reads as the number.
    const auto [response, error] = search(
        200, R"([{"uid": "3000000001", "zu": "z1", "name": "N", "username": "u", "dept": "D",)"
             R"( "email": null}, 5, {"uid": 3000000001, "phone": "p"}])");
    ASSERT_TRUE(response && response->data);
    const auto& hits = *response->data;
    ASSERT_EQ(hits.size(), 3u);
    // 3000000001 is above 2147483647, so a uid cut to a signed 32-bit integer would fail here.
    EXPECT_EQ(hits[0]->uid, 3000000001);
    EXPECT_EQ(hits[0]->zu, "z1");
    EXPECT_EQ(hits[0]->userName, "u");
    EXPECT_FALSE(hits[0]->email);
    EXPECT_EQ(hits[1]->uid, 0);
    EXPECT_FALSE(hits[1]->name);
    EXPECT_EQ(hits[2]->uid, 3000000001);
    EXPECT_EQ(hits[2]->phone, "p");

    // The request: method and uid headers, one compact element with the three attributes.
    const auto requests =
        peer_.withFamily<peer::CorpState>([](peer::CorpState& s) { return s.requests; });
    // Guards back() below, which is undefined on an empty list.
    ASSERT_FALSE(requests.empty());
    ZUIMSPacket packet;
    packet.parseFromBuffer(requests.back());
    EXPECT_EQ(packet.getStringHeader("method", ""), "search_staffs");
    pugi::xml_document document;
    const auto root = PacketXml::parseBody(document, packet.getTextContent());
    EXPECT_STREQ(root.name(), "search_arg");
    // The key holds "&" and "<", so it matches after parsing only if the sender escaped both in
    // the attribute.
    EXPECT_STREQ(root.attribute("key").value(), "张 & <三>");
    EXPECT_STREQ(root.attribute("bind_device_id").value(), "aa:bb");
    EXPECT_STREQ(root.attribute("bind_key").value(), "md5");
}

// The manager turns the hits that have a person into placeholder records.
TEST_F(CorpSearchTest, ManagerSearchBuildsRecordsForKnownPersons) {
    peer_.withFamily<peer::CorpState>([](peer::CorpState& s) {
        s.body = R"([{"uid": 7, "zu": "z7", "name": "N7", "dept": "D"}, {"uid": 8}])";
        return 0;
    });
    auto manager = std::make_shared<StaffManager>();
    manager->initWithBizFacadeImp(nullptr);
    StaffManagerLinks links;
    auto client = client_;
    links.client = [client] { return client; };
    // Only uid 7 has a person, so of the two hits in the reply the one for uid 8 yields no record.
    links.personById = [](int64_t uid) -> std::shared_ptr<ZuBMPerson> {
        if (uid != 7) {
            return nullptr;
        }
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(uid);
        return person;
    };
    manager->setLinks(links);
    auto got = std::make_shared<Collected<std::vector<StaffPtr>>>();
    manager->searchStaff("N", [got](std::vector<StaffPtr> staffs, ErrorPtr error) {
        EXPECT_FALSE(error);
        got->add(std::move(staffs));
    });
    ASSERT_TRUE(got->waitFor(1));
    const auto staffs = got->values().front();
    ASSERT_EQ(staffs.size(), 1u);
    EXPECT_EQ(staffs[0]->uid(), 7);
    // The person above was given nothing but its uid, so the user id, name and department must
    // come from the hit.
    EXPECT_EQ(staffs[0]->staffUserId(), "z7");
    EXPECT_EQ(staffs[0]->staffName(), "N7");
    EXPECT_EQ(staffs[0]->staffDepartmentName(), "D");
    EXPECT_FALSE(staffs[0]->isValidStaff());
}

}  // namespace
}  // namespace quenda::test
