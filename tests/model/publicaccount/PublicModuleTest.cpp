/*
 * Drives ZUIMSPublicModule over real HTTPS against a peer server owned by the fixture, and checks
 * both ends of each exchange. A test puts an account or app into the peer, or scripts its next
 * reply for a path, then makes a call and waits for the asynchronous callback through Awaited.
 * Afterwards it reads the requests the peer recorded, to check address, headers, body and
 * signature. The session's encryption is an identity function, so the signature can be decoded and
 * compared as text. The record tests need no server and check value conversion and the signature's
 * plain text directly.
 */
#include <gtest/gtest.h>
#include <optional>

#include <future>
#include <nlohmann/json.hpp>

#include "model/publicaccount/PublicAccountRecords.h"
#include "model/publicaccount/ZUIMSPublicModule.h"
#include "runtime/crypto/DataIMNET.h"
#include "peer/PeerHttpServer.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda {
namespace {

using nlohmann::json;
using peer::PeerPublicAccounts;

// Turns one callback into a value the test can block on. It serves a single call: a second call of
// the callback would throw from set_value, so tests make a new Awaited for each request.
template <class... T>
struct Awaited {
    // Shared with the callback, which may still be returning when the test has moved on.
    std::shared_ptr<std::promise<std::tuple<T...>>> promise =
        std::make_shared<std::promise<std::tuple<T...>>>();
    // Initialised from the promise above, so the promise has to stay declared first.
    std::future<std::tuple<T...>> future = promise->get_future();
    std::function<void(T...)> callback() {
        // Capturing the shared pointer keeps the lambda copyable, which std::function requires; a
        // promise captured by move would not compile here.
        return [promise = promise](T... values) {
            promise->set_value(std::make_tuple(std::move(values)...));
        };
    }
    // Call this once per Awaited, because future.get() gives up the value and leaves the future
    // invalid.
    std::tuple<T...> get() {
        EXPECT_EQ(future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        return future.get();
    }
};

// The signature's encryption is the protocol client's; here it leaves the text readable so
// the test can read what was signed.
PublicAccountSession readableSession(std::optional<std::string> deviceMd5) {
    PublicAccountSession session;
    session.passportKrsid = [] { return std::optional<std::string>("krsid-token"); };
    session.deviceMd5 = [deviceMd5] { return deviceMd5; };
    // The fraction shows rounding to whole seconds: 1700000000.4 is signed as 1700000000.
    session.serverSeconds = [] { return 1700000000.4; };
    session.encrypt = [](const std::string& plain) {
        return std::vector<uint8_t>(plain.begin(), plain.end());
    };
    session.macAddress = [] { return std::string("aa:bb:cc:dd:ee:ff"); };
    return session;
}

// Undoes the header's wrapping: drops the four characters of "mac#" and base64-decodes the rest.
// The result is the plain text only because readableSession does not encrypt.
std::string signedText(const std::string& zusign) {
    EXPECT_EQ(zusign.rfind("mac#", 0), 0u) << zusign;
    const std::string encoded = zusign.substr(4);
    auto bytes = DataIMNET::base64Decoded(
        std::span(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()));
    return std::string(bytes.begin(), bytes.end());
}

class PublicModuleTest : public ::testing::Test {
  protected:
    // The service root is static and so shared by every module in the process; each test points it
    // at its own server before making a call. The certificate can only be trusted once the server
    // has one to hand over.
    void SetUp() override {
        // The service is HTTPS only; the client trusts the peer's own certificate.
        ASSERT_TRUE(server.useTls());
        ASSERT_TRUE(server.start());
        trusted_.emplace(*server.certificate());
        ZUIMSPublicModule::setServiceRoot(server.url("/"));
    }
    PeerPublicAccounts& service() { return server.publicAccounts(); }
    // The first page of 20 followed accounts.
    std::pair<std::shared_ptr<ZUPListResultObj>, ErrorPtr> firstListPage() {
        ZUPListRequestObj request;
        request.result_type = 1;
        request.page_size = 20;
        request.current_page = 1;
        Awaited<std::shared_ptr<ZUPListResultObj>, ErrorPtr> done;
        module.publicGetListWithObj(request, done.callback());
        auto [list, error] = done.get();
        return {list, error};
    }

    // Members are destroyed in reverse order, so the module goes first, while the trust and the
    // server it talks to still exist.
    peer::PeerHttpServer server;
    std::optional<test::TrustedCertificate> trusted_;
    ZUIMSPublicModule module{readableSession("d1g3st")};
};

TEST(PublicRecordsTest, ValuesNormaliseAsTheServiceSendsThem) {
    struct Case {
        const char* json;
        std::string text;
        bool nil;
        int64_t integer;
        bool flag;
    };
    // The columns are independent of each other. Only a non-empty JSON string counts as not nil,
    // so the number 0 is nil although its text is "0", while "(NULL)" is not nil although its text
    // is empty. "12abc" yields its leading 12, and "Yes" is a true flag with integer 0. 3950000001
    // does not fit in 32 signed bits, so the integer path must stay 64-bit.
    const Case cases[] = {
        {"null", "", true, 0, false},       {"\"(NULL)\"", "", false, 0, false},
        {"\"\"", "", true, 0, false},       {"0", "0", true, 0, false},
        {"true", "1", true, 1, true},       {"\"2\"", "2", false, 2, true},
        {"\"Yes\"", "Yes", false, 0, true}, {"\"12abc\"", "12abc", false, 12, true},
        {"[1]", "", true, 0, false},        {"3950000001", "3950000001", true, 3950000001, true},
    };
    for (const auto& c : cases) {
        const json value = json::parse(c.json);
        EXPECT_EQ(changeToString(&value), c.text) << c.json;
        EXPECT_EQ(stringIsNil(&value), c.nil) << c.json;
        EXPECT_EQ(publicIntegerValue(&value), c.integer) << c.json;
        EXPECT_EQ(publicFlagValue(&value), c.flag) << c.json;
    }
    // A null pointer, as opposed to a JSON null, is accepted too and gives the same results.
    EXPECT_EQ(changeToString(nullptr), "");
    EXPECT_TRUE(stringIsNil(nullptr));

    // Mixes the awkward inputs: a null id becomes 0, a numeric string becomes a number, and a null
    // picture leaves both the flag and the text empty. The menu is present and gets an object,
    // while the absent profile stays null.
    const ZUPContactObj contact(json::parse(
        R"({"puid": null, "followed": true, "block": "2", "pic_url": null, "menu": {"button": []}})"));
    EXPECT_EQ(contact.puid, 0);
    EXPECT_TRUE(contact.followed);
    EXPECT_EQ(contact.block, 2);
    EXPECT_FALSE(contact.hasPicUrl);
    EXPECT_EQ(contact.pic_url, "");
    ASSERT_TRUE(contact.menu);
    EXPECT_FALSE(contact.profile);
}

TEST(PublicRecordsTest, SignatureTextHasFourFieldsWithAnAddressAndThreeWithout) {
    // Fields are joined by "#" as address, MAC, digest and seconds. An empty digest keeps its
    // place, hence the double "#", and 12.6 rounds up to 13.
    EXPECT_EQ(ZUIMSPublicModule::zusignPlainText(std::string("https://h/x?v=1"), "m", "", 12.6),
              "https://h/x?v=1#m##13");
    // Without an address the first field goes together with its separator, and 12.4 rounds down to
    // 12.
    EXPECT_EQ(ZUIMSPublicModule::zusignPlainText(std::nullopt, "m", "d", 12.4), "m#d#12");
}

TEST_F(PublicModuleTest, ListCallIsSignedPostWithCookieAndVersionQuery) {
    service().putAccount({.puid = 7, .name = "seven", .followed = true});
    auto [list, error] = firstListPage();
    ASSERT_FALSE(error);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->contacts.size(), 1u);
    EXPECT_EQ(list->contacts[0]->puid, 7);
    EXPECT_EQ(list->contacts[0]->name, "seven");

    auto seen = service().requestsTo("/gecs/get_my_public_account");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].query, "v=1");
    EXPECT_EQ(seen[0].header("Cookie"), "KRSID=krsid-token");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    // Compared as parsed JSON, so the order of the keys in the body does not matter.
    EXPECT_EQ(json::parse(seen[0].body),
              json::parse(R"({"result_type":1,"page_size":20,"current_page":1})"));
    // Signed with the very address requested, query included; the digest is the user's.
    EXPECT_EQ(signedText(seen[0].header("zusign")), server.url("/gecs/get_my_public_account?v=1") +
                                                        "#aa:bb:cc:dd:ee:ff#d1g3st#1700000000");
}

// Without the peer's certificate among the trusted authorities the exchange ends in the TLS
// handshake: the passport cookie and the signed request never reach the server.
TEST_F(PublicModuleTest, UntrustedCertificateIsRefusedBeforeAnythingIsSent) {
    trusted_.reset();
    // The account is there so that an exchange that did get through would return a list; the null
    // list below can then only come from the refusal.
    service().putAccount({.puid = 7, .name = "seven", .followed = true});
    auto [list, error] = firstListPage();
    EXPECT_FALSE(list);
    ASSERT_TRUE(error);
    EXPECT_TRUE(service().requestsTo("/gecs/get_my_public_account").empty());
}

TEST_F(PublicModuleTest, SignatureWithoutDeviceDigestHasAnEmptyField) {
    // The fixture's module has a digest, so this test needs one of its own without.
    ZUIMSPublicModule bare(readableSession(std::nullopt));
    EXPECT_EQ(signedText(bare.zusignURLString(std::nullopt)), "aa:bb:cc:dd:ee:ff##1700000000");
}

TEST_F(PublicModuleTest, CallWithoutParametersSendsNoBody) {
    // An empty body with status 200 counts as success for this call, which reports nothing but an
    // error.
    service().scriptNext("/client_service/eeauth/bindStatus", {200, "text/json", ""});
    Awaited<ErrorPtr> done;
    module.bindStatusresult(done.callback());
    EXPECT_FALSE(std::get<0>(done.get()));
    auto seen = service().requestsTo("/client_service/eeauth/bindStatus");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].body.empty());
}

TEST_F(PublicModuleTest, RepliesThatAreNotJsonFailWithTheirStatus) {
    struct Case {
        PeerPublicAccounts::Answer answer;
        int64_t code;
    };
    // The first two replies fail although their status is 200: one has the wrong content type, the
    // other is cut off in the middle of the JSON. The third is well-formed JSON and fails all the
    // same. In each case the error carries the HTTP status as its code.
    const Case cases[] = {
        {{200, "text/html", "<html></html>"}, 200},
        {{200, "application/json", "{\"code\": "}, 200},
        {{403, "application/json", "{\"code\":403}"}, 403},
    };
    for (const auto& c : cases) {
        service().scriptNext("/client_service/add_public_account", c.answer);
        Awaited<std::shared_ptr<ZUPContactObj>, ErrorPtr> done;
        module.publicAccountAddWithId(5, true, done.callback());
        auto [contact, error] = done.get();
        EXPECT_FALSE(contact);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, c.code) << c.answer.contentType << " " << c.answer.body;
    }
}

TEST_F(PublicModuleTest, CallsReachTheServerOneAtATimeInOrder) {
    constexpr int kCalls = 6;
    // Held by shared pointer because a callback may still run after a failed assertion has ended
    // the test.
    struct Completed {
        std::mutex mutex;
        std::vector<int64_t> order;
        std::promise<void> all;
    };
    auto completed = std::make_shared<Completed>();
    auto done = completed->all.get_future();
    for (int i = 0; i < kCalls; ++i) {
        // Nothing waits between the calls, so all six, with ids 100 to 105, can be pending at once
        // and their order is up to the module.
        module.publicAccountBlockSetWithId(100 + i, 1,
                                           [completed, i](std::optional<int64_t> status, ErrorPtr) {
                                               EXPECT_EQ(status, 200);
                                               bool last;
                                               {
                                                   std::lock_guard lock(completed->mutex);
                                                   completed->order.push_back(100 + i);
                                                   // Decided under the lock, so exactly one callback
                                                   // sees the sixth entry and the promise is set only
                                                   // once.
                                                   last = completed->order.size() == kCalls;
                                               }
                                               if (last)
                                                   completed->all.set_value();
                                           });
    }
    ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto seen = service().requestsTo("/client_service/block_public_account_set");
    // Has to be an assertion, since the loop below indexes by kCalls.
    ASSERT_EQ(seen.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) {
        EXPECT_EQ(json::parse(seen[i].body)["puid"], 100 + i);
    }
}

TEST_F(PublicModuleTest, ServiceListAndDetailRecords) {
    // Scripts one reply, makes one call and returns its record, so each use below is a separate
    // exchange.
    const auto listWith = [&](const std::string& body) {
        service().scriptNext("/gecs/app/list", {200, "application/json", body});
        ZUIMSEnterpriseServiceListParameters parameters;
        parameters.result_type = 0;
        parameters.page_size = 50;
        parameters.current_page = 1;
        Awaited<std::shared_ptr<ZUIMSEnterpriseServiceListResponse>, ErrorPtr> done;
        module.getServiceListWithObj(parameters, done.callback());
        auto [record, error] = done.get();
        EXPECT_FALSE(error);
        return record;
    };
    // The four entries are split by type: 1 goes to accounts and 2 to apps, even when written as
    // the string "2". Type 3 and the bare 7 are dropped, which leaves one of each.
    auto changed = listWith(
        R"({"code":210,"md5":"m1","apps":[{"type":1,"puid":3},{"type":"2","agent_id":4},{"type":3},7]})");
    EXPECT_TRUE(changed->has_change);
    EXPECT_TRUE(changed->has_next_page);
    EXPECT_EQ(changed->md5, "m1");
    ASSERT_TRUE(changed->accounts && changed->apps);
    EXPECT_EQ(changed->accounts->size(), 1u);
    EXPECT_EQ(changed->apps->size(), 1u);
    // The body carries no checksum as JSON null.
    EXPECT_TRUE(json::parse(service().requestsTo("/gecs/app/list").back().body)["md5"].is_null());

    // Code 304 means no change: the account list is null rather than empty, so callers must test
    // it before use.
    auto unchanged = listWith(R"({"code":304})");
    EXPECT_EQ(unchanged->ackCode, 304);
    EXPECT_FALSE(unchanged->has_change);
    EXPECT_FALSE(unchanged->accounts);

    service().scriptNext(
        "/gecs/public_account/get",
        {200, "application/json",
         R"({"public_accounts":[{"puid":1,"data_code":404},{"puid":2,"data_code":304},{"puid":3}]})"});
    Awaited<std::shared_ptr<ZUIMSPublicAccountDetailsResponse>, ErrorPtr> details;
    module.getPublicAccountsDetailWithParameters(json{{"param", json::array()}},
                                                 details.callback());
    auto [accounts, error] = details.get();
    EXPECT_FALSE(error);
    EXPECT_EQ(accounts->ackCode, 200);
    ASSERT_TRUE(accounts->accounts);
    // Of the three entries the one with data_code 404 is left out, while 304 and an entry without
    // a code are kept, so puid 2 comes first.
    ASSERT_EQ(accounts->accounts->size(), 2u);
    EXPECT_EQ((*accounts->accounts->at(0))["puid"], 2);

    // This answer comes from the peer's own app store, not from a scripted reply.
    service().putApp({.agentId = 9, .corpId = 35, .name = "nine"});
    Awaited<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>, ErrorPtr> apps;
    module.getServiceAppsDetailWithParameters(
        json{{"param", json::array({json{{"agent_id", 9}, {"ims", 0}}})}}, apps.callback());
    auto [appRecord, appError] = apps.get();
    EXPECT_FALSE(appError);
    ASSERT_TRUE(appRecord->apps);
    ASSERT_EQ(appRecord->apps->size(), 1u);
    // Neither the stored app nor the request names this field, so only a lower bound is checked.
    EXPECT_GT((*appRecord->apps->at(0))["last_request_timestamp"].get<int64_t>(), 1600000000);

    service().scriptNext("/gecs/app/get", {500, "application/json", "{}"});
    Awaited<std::shared_ptr<ZUIMSEPServiceAppDetailsResponse>, ErrorPtr> failed;
    module.getServiceAppsDetailWithParameters(json::object(), failed.callback());
    auto [failedRecord, failedError] = failed.get();
    EXPECT_TRUE(failedError);
    // On failure the callback still gets a record, holding the status, beside the error. Callers
    // must look at the error and not take a non-null record for success.
    EXPECT_EQ(failedRecord->ackCode, 500);
}

}  // namespace
}  // namespace quenda
