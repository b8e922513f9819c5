/*
 * Runs sign-ins against a scripted peer and checks what the server manager reports afterwards: the
 * completion's reply and error, the connection status, the user and the saved account. The fixture
 * owns the core that holds peer, HTTP side and server manager, and its signIn turns the
 * asynchronous login into a blocking call. Tests set a peer script or session steps first, since
 * the next sign-in is what meets them. The statistics test drops the fixture's server manager and
 * signs in through a facade instead. The plain TEST cases call static helpers and need no
 * connection.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "runtime/base/ExceptionHelper.h"
#include "model/session/BaseZuBMServiceAgent.h"
#include "model/session/BizFacade.h"
#include "model/session/StatisticManager.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuServerManager.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/session/ServerManagerPeer.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

using test::Collected;

// Both arguments of one login completion. They are not exclusive: a verification challenge arrives
// with an error and a filled reply together.
struct SignInOutcome {
    ZuServerLoginReply reply;
    ErrorPtr error;
};

// The server manager signing in through the real protocol client, engine and wire peer over TCP.
class ServerManagerSignInTest : public testing::Test {
  protected:
    void SetUp() override {
        // No Secret Service here: saving the password fails and the sign-in goes on. (The bus
        // variables are cleared so a developer's own keyring is never reached.)
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        unsetenv("XDG_RUNTIME_DIR");
        core.start();
    }
    void TearDown() override { core.stop(); }

    // Blocks the test thread until the login completion has run. An empty result means that no
    // completion came in time; a refused sign-in still gives an outcome, with its error set.
    std::optional<SignInOutcome> signIn(const LoginInfo& info) {
        // Shared with the completion, because a late one may run after the wait has given up and
        // this function has returned.
        auto outcome = std::make_shared<Collected<SignInOutcome>>();
        server->login(info, ZuServerManager::LoginCompletion(
                                [outcome](ZuServerLoginReply reply, ErrorPtr error) {
                                    outcome->add({std::move(reply), std::move(error)});
                                }));
        if (!outcome->waitFor(1))
            return std::nullopt;
        return outcome->values().front();
    }

    static LoginInfo alice(const std::string& password) { return test::aliceSignIn(password); }

    test::ServerManagerPeer core;
    // These references name members of core, so core has to be declared before them. As server
    // refers to the core's own shared pointer, resetting it releases the core's hold too.
    peer::WirePeer& peer = core.peer;
    peer::PeerHttpServer& http = core.http;
    std::shared_ptr<test::ReportedReachability>& reachability = core.reachability;
    std::shared_ptr<ZuServerManager>& server = core.server;
};

TEST_F(ServerManagerSignInTest, SignInReachesTheOnlineStateWithTheUsersId) {
    const auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome);
    // An error object with code 200 counts as success here. The message below dereferences the
    // error only when the check fails, and then it is not null.
    EXPECT_FALSE(outcome->error && outcome->error->code != 200)
        << outcome->error->domain << " " << outcome->error->code;
    ASSERT_TRUE(outcome->reply.loginReadyReply);
    EXPECT_EQ(outcome->reply.loginReadyReply->ackCode, 200);
    EXPECT_EQ(server->connectionStatus(), ZuConnectionStatus::Online);
    auto user = server->loginUser();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->uid(), 10001);
    EXPECT_EQ(user->passportKrsid(), "krsid-token");
    EXPECT_EQ(user->statusType(), 2);
    // The saved account is written even though its secrets could not be.
    auto saved = ZuBMAppUserManager::sharedManager().getLastAppUser();
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->userId, 10001);
    EXPECT_EQ(saved->loginName, "alice");
}

TEST(ServerManagerLogTest, SignInLineNamesTheTokensOnlyByTheirLength) {
    ZuIMSLoginInfo result;
    result.krsid = "krsid-token";
    result.stoken = "stoken-value";
    result.lidType = 1;
    const std::string line = ZuServerManager::loginSuccessLogLine("alice", result);
    // The 11 and 12 are the lengths of "krsid-token" and "stoken-value"; ptoken was never set and
    // reads "none".
    EXPECT_EQ(line, "登录成功:alice krsid=<11 chars> stoken=<12 chars> ptoken=none,lidType=1");
}

TEST_F(ServerManagerSignInTest, NetworkComingBackChecksTheAddressList) {
    // Polls up to 1000 times with 10 ms between, so about ten seconds. The count is read once more
    // at the end, and a higher count passes too, which is why the exact number is checked
    // separately below.
    auto requestsReach = [&](size_t count) {
        for (int i = 0; i < 1000 && http.zudns().requestCount() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return http.zudns().requestCount() >= count;
    };
    // Statuses 1 and 2 lead to one request each. Waiting for the first before reporting more keeps
    // it from being mistaken for the answer to a later status.
    reachability->report(1);
    ASSERT_TRUE(requestsReach(1));
    reachability->report(0);
    reachability->report(-1);
    reachability->report(2);
    ASSERT_TRUE(requestsReach(2));
    // The two unreachable statuses asked nothing: the next request is the sign-in's.
    ASSERT_TRUE(signIn(alice("secret")));
    ASSERT_TRUE(requestsReach(3));
    // One request for status 1, one for status 2 and one for the sign-in make three. A request
    // caused by 0 or -1 would raise this count.
    EXPECT_EQ(http.zudns().requestCount(), 3u);
    EXPECT_EQ(nlohmann::json::parse(http.zudns().requests()[2])["name"], "alice");
}

TEST_F(ServerManagerSignInTest, WrongPasswordEndsSignedOutWithTheServersCode) {
    peer::PeerLoginScript script;
    script.loginCodes = {402};
    peer.setLoginScript(script);
    const auto outcome = signIn(alice("wrong"));
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->code, 402);
    EXPECT_FALSE(outcome->reply.loginReadyReply);
    EXPECT_EQ(server->connectionStatus(), ZuConnectionStatus::SignedOut);
    EXPECT_EQ(server->loginUser(), nullptr);
}

TEST_F(ServerManagerSignInTest, VerificationChallengeComesBackAndTheAnswerSignsIn) {
    peer::PeerLoginScript script;
    script.needVerifyCode = true;
    script.expectedVerifyCode = "8421";
    peer.setLoginScript(script);
    const auto asked = signIn(alice("secret"));
    ASSERT_TRUE(asked && asked->error);
    EXPECT_EQ(asked->error->code, 405);
    ASSERT_TRUE(asked->reply.verifyCode);
    EXPECT_EQ(asked->reply.verifyCode->period, "300");

    LoginInfo again = alice("secret");
    // The challenge from the first reply goes back with only its code filled in, so the second
    // attempt answers the one the peer issued.
    again.verifyCodeInfo = asked->reply.verifyCode;
    again.verifyCodeInfo->code = "8421";
    const auto outcome = signIn(again);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->reply.loginReadyReply);
    EXPECT_EQ(server->connectionStatus(), ZuConnectionStatus::Online);
}

TEST_F(ServerManagerSignInTest, FailedPerUserSetUpDisconnectsWithMinusOneInTheLoginDomain) {
    // Only the first step is supplied, and it fails after the peer has accepted the login. Its
    // domain "store" and code 1 do not reach the caller: the completion gets the login domain and
    // -1, and just the description is kept.
    server->setSessionSteps(
        {[](UserId) -> Result<void> { return makeError("store", 1, "upgrade failed"); }, nullptr,
         nullptr});
    const auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->domain, std::string(kLibraryErrorDomain) + ".login");
    EXPECT_EQ(outcome->error->code, -1);
    EXPECT_EQ(outcome->error->description, "upgrade failed");
    EXPECT_TRUE(server->manualOffline());
    EXPECT_EQ(server->connectionStatus(), ZuConnectionStatus::SignedOut);
}

TEST_F(ServerManagerSignInTest, AgentsWaitForTheReplyOrRaiseTheTransportFailure) {
    // Both agents are made before the sign-in. The key agent is used again after it, which shows
    // that an agent follows its client's state and need not be rebuilt.
    DBCipherKeyServiceAgent keyAgent(server->zuIMSServer());
    SecuritySeviceAgent securityAgent(server->zuIMSServer());
    ZUIMSSecurityObject object(1);
    // Not signed in: the client refuses the send at once.
    EXPECT_EQ(keyAgent.getDBCipherKeyService(), std::nullopt);
    // The same refusal surfaces in two ways: the key agent turns it into an empty result, while
    // this agent throws and carries the underlying error in the exception's user info.
    try {
        securityAgent.getVerifyCode(object);
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.name(), BaseZuBMServiceAgent::kPacketIOException);
        EXPECT_NE(e.userInfo().count(kRawErrorKey), 0u);
    }

    ASSERT_TRUE(signIn(alice("secret")));
    EXPECT_EQ(keyAgent.getDBCipherKeyService(), "k3y-0f-user-query");
    // Without a client nothing is sent and nothing waits.
    DBCipherKeyServiceAgent orphan(std::weak_ptr<ZUIMSClient>{});
    EXPECT_EQ(orphan.getDBCipherKeyService(), std::nullopt);
    EXPECT_EQ(SecuritySeviceAgent(std::weak_ptr<ZUIMSClient>{}).getVerifyCode(object), nullptr);
}

TEST_F(ServerManagerSignInTest, StatisticsRecordsLeaveAsLogPackets) {
    server.reset();  // one connection at a time: the facade makes its own server manager
    auto imp = std::make_shared<BizFacadeImp>();
    imp->load();
    auto facadeServer = imp->zuServerManager();
    auto outcome = std::make_shared<Collected<ErrorPtr>>();
    facadeServer->login(alice("secret"), ZuServerManager::LoginCompletion(
                                             [outcome](ZuServerLoginReply, ErrorPtr error) {
                                                 outcome->add(error);
                                             }));
    ASSERT_TRUE(outcome->waitFor(1));
    imp->statisticManager()->sendStatisticData("login_time", "time=12");
    // Other records (the HTTP exchanges of the address list) may come first.
    auto sent = [&] {
        // Each poll goes through all log packets received so far, passing over those that do not
        // parse. The record's name and text are joined as "op=login_time time=12 ", and whatever
        // follows that prefix is left open.
        for (const auto& request : peer::protocolRequests(peer, "log", "LocalLog")) {
            ZUIMSPacket line;
            if (line.parseFromBuffer(request) &&
                line.getTextContent().value_or("").starts_with("op=login_time time=12 ")) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(peer.waitFor(sent, std::chrono::seconds(10)));
    // The empty block returns once the queue has reached it, so work queued earlier is done before
    // the client shuts down.
    facadeServer->managerQueue()->sync([] {});
    facadeServer->zuIMSServer()->shutdown();
}

TEST(ServiceAgentRulesTest, RepliesBecomeSuccessOrTheirNamedException) {
    const struct {
        int32_t ackCode;
        const char* raised;  // nullptr: returns
    } cases[] = {{200, nullptr},
                 {210, nullptr},
                 {220, nullptr},
                 {401, BaseZuBMServiceAgent::kAccessDeniedException},
                 {500, BaseZuBMServiceAgent::kServerOperationException}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ackCode);
        auto reply = std::make_shared<ZUIMSResponseObject>();
        reply->ackCode = c.ackCode;
        // One try covers both calls, so a row passes only if neither throws or the named exception
        // comes out.
        try {
            BaseZuBMServiceAgent::processResponse(reply, nullptr);
            BaseZuBMServiceAgent::verifyResponse(reply, Dictionary{{"k", 1}});
            EXPECT_EQ(c.raised, nullptr);
        } catch (const Exception& e) {
            ASSERT_NE(c.raised, nullptr);
            EXPECT_EQ(e.name(), c.raised);
            const auto* raw = dictionaryValue<ErrorPtr>(e.userInfo(), kRawErrorKey);
            ASSERT_TRUE(raw && *raw);
            EXPECT_EQ((*raw)->code, c.ackCode);
            EXPECT_EQ((*raw)->domain,
                      "Failed to query server, response code: " + std::to_string(c.ackCode));
            // Only verifyResponse was given "k", so finding it shows that the exception came from
            // there and that the caller's entries are kept beside the raw error.
            EXPECT_NE(e.userInfo().count("k"), 0u);
        }
    }
    // A parse error on a 200 reply still raises.
    auto parsed = std::make_shared<ZUIMSResponseObject>();
    parsed->ackCode = 200;
    parsed->error = makeError("org.quenda.core", -1, "parse xml failed.");
    EXPECT_THROW(BaseZuBMServiceAgent::verifyResponse(parsed, {}), Exception);
    // A null reply is accepted without an exception.
    EXPECT_NO_THROW(BaseZuBMServiceAgent::verifyResponse(nullptr, {}));
}

TEST(ServerManagerLoginNameTest, PhoneNumbersCarryTheirCountryCode) {
    LoginInfo info;
    info.loginName = "13800000000";
    info.countryCode = 86;
    info.lidType = 3;
    // With lidType 3 the country code is padded to four digits and set before the number with a
    // space, so 86 gives "0086 ". With lidType 1 the name stays as typed, even though countryCode
    // is still 86.
    EXPECT_EQ(ZuServerManager::engineLoginName(info), "0086 13800000000");
    info.lidType = 1;
    EXPECT_EQ(ZuServerManager::engineLoginName(info), "13800000000");
}

}  // namespace
}  // namespace quenda
