/*
 * Checks how the server address list is fetched, cached and turned into a relocation for the
 * client. A check of a given type goes to a list manager, which answers from its cache file or
 * asks a local HTTP peer, and completes on the main queue with a text and a code. The tests drive
 * time through a settable clock and stand in for a restarted process by making a new manager on
 * the same cache path. The last tests need no peer: they cover the request body, the settings read
 * from the core configuration, and how the server manager acts on each code.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "runtime/files/PropertyList.h"
#include "model/session/ZuServerIPlistManager.h"
#include "model/session/ZuServerManager.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/MainQueue.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

using namespace std::chrono_literals;

// The adjacent literals join into one line without breaks, and the tests compare it byte for byte.
// A "file" entry comes before two "login" entries, so picking the wrong one shows.
const std::string kList =
    R"({"code":200,"update_time":"1700","busi_addrs":[{"busi_type":"file","addrs":[1]},)"
    R"({"busi_type":"login","addrs":[{"ip":"10.0.0.1","port":443}]},)"
    R"({"busi_type":"login","addrs":["second"]}]})";

// An unset text and the code -1 mean that no completion came; calls reveals a completion that ran
// twice.
struct Answer {
    std::optional<std::string> text;
    int64_t code = -1;
    int calls = 0;
};

class ServerIPlistTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(peer.start()); }

    // Each manager shares the fixture's cache file and clock, so a second one starts from what the
    // first wrote. The clock reads the fixture's member, so a manager must not be asked for the
    // time after the fixture is gone.
    std::shared_ptr<ZuServerIPlistManager> makeManager() {
        ServerIPlistSettings settings;
        settings.serviceURL = peer.url("/zudns/");
        auto manager = std::make_shared<ZuServerIPlistManager>(settings, cachePath.string());
        manager->setClock([this] { return now.load(); });
        return manager;
    }

    // Runs one check and waits on the main queue for its completion.
    Answer check(ZuServerIPlistManager& manager, uint32_t type, const std::string& name = "ann") {
        // Shared with the completion, so one that arrives after the wait has given up still writes
        // to live memory.
        auto answer = std::make_shared<Answer>();
        manager.doCheckIPListUpdateEvent(type, name,
                                         [answer](const std::string& text, int64_t code) {
                                             answer->text = text;
                                             answer->code = code;
                                             ++answer->calls;
                                         });
        MainQueue::runUntil([&] { return answer->calls > 0; }, 10s);
        // The wait ends at the first completion; draining runs what is already queued, so a
        // duplicate is counted too.
        MainQueue::drain();
        return *answer;
    }

    peer::PeerHttpServer peer;
    test::TempDir dir{"quenda-iplist"};
    // Built from dir, which therefore has to be declared before it.
    std::filesystem::path cachePath = dir.path() / "ServerIPlist.plist";
    std::atomic<int64_t> now{1'800'000'000};
};

TEST_F(ServerIPlistTest, NewListIsCachedAnsweredFromCacheWithinItsAgeAndClearedBy202) {
    auto fresh = makeManager();
    // Type 0 is the check at start: with no cache it completes with 200 and an empty text, and
    // asks the service nothing.
    Answer start = check(*fresh, 0);
    EXPECT_EQ(start.code, 200);
    EXPECT_EQ(start.text, "");
    EXPECT_EQ(peer.zudns().requestCount(), 0u);

    peer.zudns().setReply({200, kList, std::nullopt});
    // The quote and the backslash in the name would break the request's JSON if they were written
    // unescaped.
    Answer signIn = check(*fresh, 1, "a\"b\\c");
    EXPECT_EQ(signIn.code, 200);
    EXPECT_EQ(signIn.text, kList);
    EXPECT_EQ(signIn.calls, 1);
    EXPECT_EQ(fresh->updateTimeRtFromServer(), 1700);
    // The request the service saw: valid JSON with the name escaped and signed over raw values.
    ASSERT_EQ(peer.zudns().requestCount(), 1u);
    const auto request = nlohmann::json::parse(peer.zudns().requests()[0]);
    EXPECT_EQ(request["name"], "a\"b\\c");
    EXPECT_EQ(request["cli_time"], std::to_string(now.load()));
    EXPECT_EQ(request["platform"], "Mac");
    // No list has been received yet, so the time sent is "0"; the last request of this test sends
    // "1700" instead.
    EXPECT_EQ(request["update_time"], "0");
    // Looks at the text itself, because the run of blanks before the key is lost once the JSON is
    // parsed.
    EXPECT_NE(peer.zudns().requests()[0].find(",                              \"cli_type\""),
              std::string::npos);
    const auto cache = PropertyList::readFile(cachePath.string());
    ASSERT_TRUE(cache.ok());
    EXPECT_EQ((*cache)["jsonServerIPlist"], kList);
    EXPECT_EQ((*cache)["timeStamp"], now.load());
    EXPECT_EQ((*cache)["time_rtfromServer"], 1700);

    // A new process within the window: the cache answers, and the periodic check asks nothing.
    now += 600;
    // 600 seconds on, the new manager has nothing in memory, so its answer has to come from the
    // cache file.
    auto restarted = makeManager();
    EXPECT_EQ(check(*restarted, 0).text, kList);
    Answer periodic = check(*restarted, 4);
    EXPECT_EQ(periodic.code, ZuServerIPlistManager::kNoNeedUpdateCode);
    EXPECT_EQ(periodic.text, kList);
    EXPECT_EQ(peer.zudns().requestCount(), 1u);

    // Past the window: start gives nothing, the periodic check asks; 202 clears the cache.
    now += ZuServerIPlistManager::kCacheWindowSeconds;
    // The list is now 600 seconds older than the window allows, so its text is withheld.
    auto later = makeManager();
    EXPECT_EQ(check(*later, 0).text, "");
    // The code is a string here and a number in kList; both forms are understood.
    peer.zudns().setReply({200, R"({"code":"202"})", std::nullopt});
    Answer cleared = check(*later, 4);
    EXPECT_EQ(cleared.code, 202);
    EXPECT_EQ(cleared.text, "");
    EXPECT_EQ(peer.zudns().requestCount(), 2u);
    EXPECT_FALSE(std::filesystem::exists(cachePath));
    // This manager never received a list itself, so 1700 was read from the cache file even though
    // the list in it was too old to use.
    EXPECT_EQ(nlohmann::json::parse(peer.zudns().requests()[1])["update_time"], "1700");
}

TEST_F(ServerIPlistTest, FailedOrUnreadableAnswersCompleteOnceWithCodeZero) {
    auto manager = makeManager();
    peer.zudns().setReply({200, kList, std::nullopt});
    // Gives the manager a list to hold, so the cases below can tell an empty answer from the held
    // one.
    ASSERT_EQ(check(*manager, 3).code, 200);

    // Answers that cannot be used complete with code 0 and no text, while a readable refusal or
    // "unchanged" passes on its own code with the held list. The HTTP 500 case carries a good list
    // to show that the status decides. "QUJD" is valid base 64 but decodes to three bytes, short
    // of the 16-byte AES block.
    const struct {
        const char* what;
        peer::PeerZudns::Reply reply;
        int64_t code;
        std::string text;
    } cases[] = {
        {"not base 64", {200, "", std::string("%%%")}, 0, ""},
        {"cipher length not a block multiple", {200, "", std::string("QUJD")}, 0, ""},
        {"HTTP 500", {500, kList, std::nullopt}, 0, ""},
        {"no code", {200, R"({"update_time":99})", std::nullopt}, 0, ""},
        {"not an object", {200, "[1]", std::nullopt}, 0, ""},
        {"unchanged", {200, R"({"code":201})", std::nullopt}, 201, kList},
        {"refused", {200, R"({"code":400})", std::nullopt}, 400, kList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.zudns().setReply(c.reply);
        // Type 1 asks the service even though the cached list is fresh, so every case reaches its
        // reply.
        Answer answer = check(*manager, 1);
        EXPECT_EQ(answer.calls, 1);
        EXPECT_EQ(answer.code, c.code);
        EXPECT_EQ(answer.text, c.text);
    }
    // The held list and the cache stayed through every failure; update_time came from "no code".
    EXPECT_EQ(manager->jsonServerIPlist(), kList);
    EXPECT_EQ(manager->updateTimeRtFromServer(), 99);
    EXPECT_TRUE(std::filesystem::exists(cachePath));
}

TEST_F(ServerIPlistTest, ChecksOfUnusedTypesNeverComplete) {
    auto manager = makeManager();
    int calls = 0;
    manager->doCheckIPListUpdateEvent(2, "", [&](const std::string&, int64_t) { ++calls; });
    manager->doCheckIPListUpdateEvent(5, "", [&](const std::string&, int64_t) { ++calls; });
    MainQueue::drain();
    EXPECT_EQ(calls, 0);
    // Neither type sends a request, so no completion is still on its way.
    EXPECT_EQ(peer.zudns().requestCount(), 0u);
}

TEST(ServerIPlistFormsTest, PostBodyWritesPlusAsPercent2BAndTheKeyComesFromTheCoreConfig) {
    // Search a clock value whose cipher text holds a "+", then check its form.
    for (int64_t t = 0; t < 200; ++t) {
        // Only the clock value changes between rounds, which is enough to change the cipher text.
        const std::string body = ZuServerIPlistManager::makePostDate(
            "n", "00:11:22:33:44:55", "1,0,0,0", 0, t, ServerIPlistSettings::kDefaultAesKey);
        ASSERT_EQ(body.rfind("p=", 0), 0u);
        // In a form body a bare "+" is read as a space, which would corrupt the base 64 text.
        EXPECT_EQ(body.find('+'), std::string::npos);
        if (body.find("%2B") != std::string::npos) {
            peer::PeerZudns service;
            (void)service.handle(body);
            // The peer undoes the escaping and the encryption; getting t back shows that "%2B"
            // kept the cipher text intact.
            EXPECT_EQ(nlohmann::json::parse(service.requests().at(0))["cli_time"],
                      std::to_string(t));
            return;
        }
    }
    // Fails when none of the 200 values gave a "+", so the test cannot pass without having checked
    // the escape.
    ADD_FAILURE() << "no cipher text with a '+' found";
}

TEST(ServerIPlistFormsTest, CoreConfigSettings) {
    // Text that does not parse leaves the default key in place instead of an empty one.
    auto fallback = ServerIPlistSettings::fromCoreConfig("not json");
    EXPECT_EQ(fallback.aesKey, ServerIPlistSettings::kDefaultAesKey);
    auto set = ServerIPlistSettings::fromCoreConfig(
        R"({"iplist":{"url":"http://127.0.0.1:9/zudns/","aeskey":"0123456789abcdef"}})");
    EXPECT_EQ(set.serviceURL, "http://127.0.0.1:9/zudns/");
    EXPECT_EQ(set.aesKey, "0123456789abcdef");
}

TEST(ServerManagerAddressListTest, LoginAddressesComeFromTheFirstLoginEntry) {
    // The expected text is the "addrs" array alone. Each nullopt case breaks a different level: no
    // login entry, a login entry without addresses after a non-object, a "busi_addrs" that is no
    // array, a root that is no object, and cut-off JSON.
    const struct {
        std::string json;
        std::optional<std::string> addrs;
    } cases[] = {
        {kList, R"([{"ip":"10.0.0.1","port":443}])"},
        {R"({"busi_addrs":[{"busi_type":"file","addrs":[]}]})", std::nullopt},
        {R"({"busi_addrs":[7,{"busi_type":"login"}]})", std::nullopt},
        {R"({"busi_addrs":{}})", std::nullopt},
        {R"([])", std::nullopt},
        {"{", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(ZuServerManager::getLoginIplistFromServerIPlistJson(c.json), c.addrs);
    }
}

TEST(ServerManagerAddressListTest, AnswersSetTheRelocationByTheirCode) {
    auto server = std::make_shared<ZuServerManager>();
    std::vector<std::string> relocations;
    server->doActionForReponsegetCode("login", kList, 200);  // no client yet: nothing
    server->setRelocationSink([&](const std::string& r) { relocations.push_back(r); });
    server->doActionForReponsegetCode("login", kList, 200);
    server->doActionForReponsegetCode("login", R"({"busi_addrs":[]})", 200);
    server->doActionForReponsegetCode("login", "", 202);
    server->doActionForReponsegetCode("timerFire_checkUpdateIplist", kList, 9001);
    server->doActionForReponsegetCode("login", kList, 201);
    // Three of the five calls reach the sink: 200 with a login entry gives its addresses, 200
    // without one and 202 both give an empty text that clears the relocation. Codes 9001 and 201
    // leave it as it was, even with a full list passed along.
    EXPECT_EQ(relocations, (std::vector<std::string>{R"([{"ip":"10.0.0.1","port":443}])", "", ""}));
}

}  // namespace
}  // namespace quenda
