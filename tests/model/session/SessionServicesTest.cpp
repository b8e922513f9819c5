/*
 * Tests the helpers around a session one at a time, without signing in: the console and its
 * version record, status events, cookies, timers and HTTP records, and the chat type tables. Where
 * time or an outgoing record matters, a test hands in its own clock, proxy reader or sender, so
 * results are exact and nothing sleeps. The cookie fixture works on process-wide state, the shared
 * store and the helper's static domains, and sends its requests to a local peer that reports the
 * headers it got.
 */
#include <gtest/gtest.h>

#include <any>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMUser.h"
#include "model/message/ZuBMMessage.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/files/PropertyList.h"
#include "runtime/http/URLRequestOperation.h"
#include "model/session/BizHelper.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZUBMCookieHelper.h"
#include "model/session/ZuBMConsoleService.h"
#include "model/session/ZuServerManager.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/HttpCookieStorage.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

// --- consoles ---------------------------------------------------------------------------------

TEST(ConsoleServiceTest, EntranceConsoleIsOneObjectAndKeepsTheLastSetUp) {
    // Both threads ask for the console at once, so that its first creation can be contested; equal
    // addresses show that one object came out.
    auto first =
        std::async(std::launch::async, [] { return &ZuBMConsoleService::sharedEntranceConsole(); });
    auto second =
        std::async(std::launch::async, [] { return &ZuBMConsoleService::sharedEntranceConsole(); });
    EXPECT_EQ(first.get(), second.get());
    auto& console = ZuBMConsoleService::sharedEntranceConsole();
    EXPECT_EQ(console.serviceQueue()->label(), "ZuBMConsoleService");
    console.setupWithConfig("one", std::any(1));
    console.setupWithConfig("two", std::any());
    console.shutdown();
    EXPECT_EQ(console.zuServerConfig(), "two");
    EXPECT_FALSE(console.runtimeContext().has_value());
}

TEST(ConsoleServiceTest, VersionRecordKeepsOtherKeysAndSkipsTheRememberedVersion) {
    ZuBMConsoleService console;
    const std::string path = console.appConfigsPath();
    EXPECT_EQ(console.currentVersion(), std::nullopt);
    // A foreign key goes into the file first. It survives the next call only if the setter merges
    // its version into the list on disk.
    ASSERT_TRUE(PropertyList::writeFile(path, {{"other", "kept"}}));
    console.setCurrentVersion("2.1.0.15");
    EXPECT_EQ(console.currentVersion(), "2.1.0.15");
    EXPECT_EQ((*PropertyList::readFile(path))["other"], "kept");
    // The same version again in this process writes nothing.
    ASSERT_TRUE(PropertyList::writeFile(path, {{"other", "kept"}}));
    console.setCurrentVersion("2.1.0.15");
    EXPECT_EQ(console.currentVersion(), std::nullopt);
}

TEST(ConsoleServiceTest, BlockWaitRunsOnceUnlessForced) {
    ZuBMBlockWait guard;
    int runs = 0;
    guard.doBlock([&] { ++runs; });
    guard.doBlock([&] { ++runs; });
    EXPECT_EQ(runs, 1);
    guard.doBlockAnyway([&] { ++runs; });
    EXPECT_EQ(runs, 2);
    guard.doBlockAnyway(nullptr);
    EXPECT_TRUE(guard.done());
}

// --- connection status --------------------------------------------------------------------------

TEST(ServerManagerStatusTest, ChangesFireWithTheOldValueStillVisible) {
    auto server = std::make_shared<ZuServerManager>();
    server->initWithBizFacadeImp(nullptr);
    std::vector<std::pair<int32_t, int32_t>> events;
    std::vector<ZuConnectionStatus> seenDuring;
    // The listener writes to locals by reference and the checks below don't wait, so
    // setConnectionStatus has to deliver its event before it returns.
    auto listener = Block_IEventListener::create([&](const EventObject&, const std::any& data) {
        const auto& dict = std::any_cast<const Dictionary&>(data);
        events.emplace_back(*dictionaryValue<int32_t>(dict, "previousStatus"),
                            *dictionaryValue<int32_t>(dict, "newStatus"));
        seenDuring.push_back(server->connectionStatus());
    });
    server->onUserCurrentConnectStatusChange()->addEventListener(listener);
    server->setConnectionStatus(ZuConnectionStatus::SignedOut);  // unchanged: nothing
    server->setConnectionStatus(ZuConnectionStatus::Connecting);
    server->setConnectionStatus(ZuConnectionStatus::Online);
    server->setConnectionStatus(ZuConnectionStatus::Online);
    // Four calls give two events: SignedOut (0) to Connecting (2), then Connecting to Online (3).
    // The first and last calls repeat the current status.
    EXPECT_EQ(events, (std::vector<std::pair<int32_t, int32_t>>{{0, 2}, {2, 3}}));
    // A listener that needs the new status has to take it from "newStatus", since the getter still
    // gives the old one during the event.
    EXPECT_EQ(seenDuring, (std::vector<ZuConnectionStatus>{ZuConnectionStatus::SignedOut,
                                                           ZuConnectionStatus::Connecting}));
    EXPECT_EQ(server->connectionStatus(), ZuConnectionStatus::Online);
}

// --- cookies ------------------------------------------------------------------------------------

class CookieTest : public testing::Test {
  protected:
    void SetUp() override {
        HttpCookieStorage::shared().deleteAllCookies();
        ASSERT_TRUE(peer.start());
        ZUBMCookieHelper::setOperatorDomains({"127.0.0.1"});
        ZUBMCookieHelper::setWebDomain("quenda.chat");
        user->setPassportKrsid("krsid-1");
        user->setPassportToken("stoken-1");
    }
    void TearDown() override {
        HttpCookieStorage::shared().deleteAllCookies();
        ZUBMCookieHelper::setOperatorDomains({"quenda.chat"});
    }

    // The Cookie header the peer received for a plain request to the URL through the HTTP
    // client, which adds the shared store's cookies for that host by itself.
    std::string cookieReceivedAt(const std::string& url) {
        auto request = std::make_shared<URLRequest>(url);
        auto wrapper = URLRequestOperation::create(request)->sendRequest(nullptr);
        const auto body = std::any_cast<BytesPtr>(wrapper->resultData());
        const auto json = nlohmann::json::parse(body->begin(), body->end());
        const auto& headers = json["headers"];
        return headers.contains("Cookie") ? headers["Cookie"].get<std::string>() : "";
    }

    peer::PeerHttpServer peer;
    std::shared_ptr<ZuBMUser> user = std::make_shared<ZuBMUser>();
};

TEST_F(CookieTest, SessionCookiesGoToTheOperatorsHostAndToNoOther) {
    auto helper = ZUBMCookieHelper::create(user);
    EXPECT_EQ(ZUBMCookieHelper::current(), helper);
    const std::string operatorUrl = peer.url("/headers");
    std::string otherUrl = operatorUrl;
    otherUrl.replace(otherUrl.find("127.0.0.1"), 9, "localhost");

    helper->buildPassportCookiesWithUrl(operatorUrl);
    helper->buildVELMCookiesWithUrl(otherUrl);      // not an operator host: nothing
    helper->buildPassportCookiesWithUrl(otherUrl);  // nothing either
    EXPECT_EQ(cookieReceivedAt(operatorUrl), "KRSID=krsid-1; stoken=stoken-1");
    EXPECT_EQ(cookieReceivedAt(otherUrl), "");
    EXPECT_EQ(HttpCookieStorage::shared().cookies().size(), 2u);  // no COTOKEN without a token
    // Session cookies are Secure: over HTTPS, or over plain HTTP to this machine only.
    for (const auto& cookie : HttpCookieStorage::shared().cookies()) {
        EXPECT_TRUE(cookie.secure) << cookie.name;
    }
}

TEST_F(CookieTest, InstallingAgainReplacesAndTheAppCookieCoversTheWholeWebDomain) {
    auto helper = ZUBMCookieHelper::create(user);
    user->setOmbraZuScToken("co");
    helper->buildPassportCookiesWithUrl("https://www.quenda.chat/a");
    user->setPassportKrsid("krsid-2");
    helper->buildPassportCookiesWithUrl("https://www.quenda.chat/b");
    // Three, not six: the second install replaced the first although its URL had another path, and
    // neither /a nor /b limits where the cookies go.
    EXPECT_EQ(HttpCookieStorage::shared().cookies().size(), 3u);
    EXPECT_EQ(HttpCookieStorage::shared().cookieHeaderForURL("https://www.quenda.chat/x"),
              "KRSID=krsid-2; stoken=stoken-1; COTOKEN=co");
    EXPECT_EQ(HttpCookieStorage::shared().cookieHeaderForURL("https://pay.quenda.chat/"), "");

    helper->buildAppCookiesWithUrl("https://elsewhere.example/");
    EXPECT_EQ(HttpCookieStorage::shared().cookies().size(), 3u);
    helper->buildAppCookiesWithUrl("https://www.quenda.chat/page");
    // The app cookie carries the same krsid under another name and is set for the whole domain, so
    // the sibling host receives it, unlike the passport cookies.
    EXPECT_EQ(HttpCookieStorage::shared().cookieHeaderForURL("https://pay.quenda.chat/"),
              "ZUKRSID=krsid-2");
    // This host merely starts with the web domain. Matching has to compare the end of the name, or
    // the app cookie would go there.
    EXPECT_EQ(HttpCookieStorage::shared().cookieHeaderForURL("https://quenda.chat.evil.example/"),
              "");
}

TEST(HttpCookieStorageTest, ExpiredCookiesAndOtherPathsAreNotSent) {
    HttpCookieStorage storage;
    double now = 1000;
    storage.setClock([&] { return now; });
    // The fifth value is the expiry time and the sixth the secure flag: a runs out at 1100, while
    // b and s with 0 have no expiry.
    storage.setCookie({"a", "1", "h.example", "/", 1100, false});
    storage.setCookie({"b", "2", "h.example", "/app", 0, false});
    storage.setCookie({"s", "3", "h.example", "/", 0, true});
    // The longer path goes first, so b precedes a although it was stored later. The secure s is
    // left out over plain HTTP.
    EXPECT_EQ(storage.cookieHeaderForURL("http://h.example/app/x"), "b=2; a=1");
    // /apple begins with the text /app but doesn't lie below it, so b stays out; HTTPS lets s in.
    EXPECT_EQ(storage.cookieHeaderForURL("https://h.example/apple"), "a=1; s=3");
    EXPECT_EQ(storage.cookieHeaderForURL("http://sub.h.example/"), "");
    now = 1100;
    // At 1100 a has already expired: the expiry second itself no longer counts. b needs /app and s
    // needs HTTPS, so nothing is left to send.
    EXPECT_EQ(storage.cookieHeaderForURL("http://user@H.EXAMPLE:8080/"), "");

    // The host is the one curl connects to; a secure cookie goes to this machine in the clear.
    storage.setCookie({"l", "4", "127.0.0.1", "/", 0, true});
    struct Case {
        const char* url;
        const char* header;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/x", "l=4"},       {"http://127.0.0.1\\@h.example/app", "b=2"},
        {"http://h.example\\@127.0.0.1/", "l=4"}, {"https://h.example/app", "b=2; s=3"},
        {"http://127.0.0.1.h.example/", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(storage.cookieHeaderForURL(c.url), c.header) << c.url;
    }
}

// --- statistics -------------------------------------------------------------------------------

TEST(StatisticManagerTest, TimersEndOnceAndRestart) {
    auto manager = std::make_shared<StatisticManager>();
    auto now = std::chrono::steady_clock::time_point{};
    manager->setClock([&] { return now; });
    manager->startLocalLog("kLoginStart");
    now += 300ms;
    manager->startLocalLog("kLoginStart");  // restarts
    now += 1500ms;
    // The timer was restarted at 300 ms and ends at 1800 ms, hence 1500 and not 1800. Ending uses
    // it up, so the second call returns -1.
    EXPECT_EQ(manager->endLocalLog("kLoginStart"), 1500);
    EXPECT_EQ(manager->endLocalLog("kLoginStart"), -1);
}

TEST(StatisticManagerTest, HttpRecordsCarryNoSecretsAndNon200GetsTheProxy) {
    auto manager = std::make_shared<StatisticManager>();
    std::vector<std::pair<std::string, std::string>> sent;
    // A missing type is stored as "-". The size check below doesn't wait, so records have to
    // arrive before sendHttpLog returns.
    manager->serviceAgent().setSender(
        [&](const std::optional<std::string>& type, const std::string& detail) {
            sent.emplace_back(type.value_or("-"), detail);
        });
    manager->setProxyReader([] { return std::nullopt; });
    const HeaderFields request{
        {"Cookie", "KRSID=abc"}, {"Authorization", "Bearer t"}, {"User Agent", "Quenda 1"}};
    const HeaderFields response{{"Set-Cookie", "KRSID=new"}, {"Content-Type", "text/html"}};
    // Spaces separate the fields of the detail, and those inside header names and values become
    // dashes: "User Agent" with "Quenda 1" turns into User-Agent=Quenda-1. Cookie and
    // Authorization headers drop out, names included, as does the stoken value of the query.
    manager->sendHttpLog("http", "https://h.example/p?stoken=s3cret&x=1", request, 404, response);
    manager->sendHttpLog("http", "https://h.example/", {}, 200, {});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, "http");
    const std::string& detail = sent[0].second;
    EXPECT_NE(detail.find("req_headers=User-Agent=Quenda-1;"), std::string::npos);
    EXPECT_NE(detail.find("res_code=404 res_headers=Content-Type=text/html;"), std::string::npos);
    EXPECT_NE(detail.find(" proxy=none"), std::string::npos);
    for (const char* secret : {"abc", "Bearer", "KRSID", "s3cret", "Cookie", "Authorization"}) {
        EXPECT_EQ(detail.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(sent[1].second.find("proxy="), std::string::npos);
}

// --- type conversions ---------------------------------------------------------------------------

TEST(BizHelperTest, ConversionTables) {
    // System and WireSystem are different chat types: WireSystem maps to EChatType::System, System
    // to None. The way back gives System, so a round trip doesn't return the starting value.
    EXPECT_EQ(BizHelper::getEChatTypeFromChatType(ZUBMChatType::System), EChatType::None);
    EXPECT_EQ(BizHelper::getEChatTypeFromChatType(ZUBMChatType::WireSystem), EChatType::System);
    EXPECT_EQ(BizHelper::getEChatTypeFromChatType(ZUBMChatType::Topic), EChatType::Topic);
    EXPECT_EQ(BizHelper::getChatTypeByEChatType(EChatType::System), ZUBMChatType::System);
    EXPECT_EQ(BizHelper::getChatTypeByEChatType(EChatType::Stranger), ZUBMChatType::Person);
    EXPECT_EQ(BizHelper::getChatTypeByChatCharacterType(ZuBMCharacterType::User),
              ZUBMChatType::None);
    EXPECT_EQ(BizHelper::getChatTypeByChatCharacterType(ZuBMCharacterType::PublicAccount),
              ZUBMChatType::PublicAccount);
    EXPECT_EQ(BizHelper::getEChatTypeByByCharacter(ZuBMCharacterType::Topic), EChatType::Topic);
    EXPECT_EQ(BizHelper::getCharacterTypeByCharacterType(ZUBMChatType::PublicAccount),
              ZuBMCharacterType::PublicAccount);
}

TEST(BizHelperTest, SendersAreNamedByTheirGroupNameInGroupChatsAndAccountsFallBack) {
    auto sender = std::make_shared<ZuBMPerson>();
    sender->setUid(31);
    sender->setNickName("Nick");
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(900);
    ZuBMMessage message;
    EXPECT_EQ(BizHelper::getSenderAccount(message), std::nullopt);
    message.setAddresser(sender);
    message.setAddressee(group);
    message.setChatType(ZUBMChatType::Person);
    EXPECT_EQ(BizHelper::getSenderDisplayName(message), "Nick");
    EXPECT_EQ(BizHelper::getSenderAccount(message), "Nick");  // no user name
    // The remark is set after the person chat checks, which saw just a nickname. In the group chat
    // it takes the nickname's place.
    sender->setCommentName("Remark");
    message.setChatType(ZUBMChatType::Group);
    EXPECT_EQ(BizHelper::getSenderDisplayName(message), "Remark");
    // A user name wins over the remark even in a group chat; the display name is a fallback for
    // the account.
    sender->setUserName("nick.account");
    EXPECT_EQ(BizHelper::getSenderAccount(message), "nick.account");
}

}  // namespace
}  // namespace quenda
