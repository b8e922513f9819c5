/*
 * Signs in against a scripted local peer and follows the session from login through the
 * preconditions to onLogin, and on to logout, kick, dropped connection or change of presence. A
 * test sets its user and peer script, calls startFacade and signs in; stopFacade comes before
 * another client starts. Each new client begins with an empty list of logins, while the peer keeps
 * earlier requests and the user's folder keeps its files. Tests about stored data change that data
 * while no facade runs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSPacket.h"
#include "runtime/events/Block_IEventListener.h"
#include "runtime/events/IEventSource.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/store/KRDatabaseUpdater.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "peer/PeerHttpServer.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/protocol/ProtocolTestSupport.h"
#include "tests/model/session/SessionTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;
using test::Collected;
using test::SessionFixture;

class SessionTest : public SessionFixture {};

TEST_F(SessionTest, SignInRunsThePreconditionsAndFiresOnLoginOnce) {
    auto statuses = std::make_shared<Collected<int32_t>>();
    startFacade();
    server()->onUserCurrentConnectStatusChange()->addEventListener(
        Block_IEventListener::create([statuses](const EventObject&, const std::any& data) {
            const auto& d = std::any_cast<const Dictionary&>(data);
            statuses->add(*dictionaryValue<int32_t>(d, "newStatus"));
        }));
    EXPECT_FALSE(login()->isInMainWindow());
    const auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error->description;
    ASSERT_TRUE(outcome->reply.loginReadyReply);
    EXPECT_EQ(logins->values().size(), 1u);
    EXPECT_TRUE(login()->isInMainWindow());
    EXPECT_TRUE(login()->isLogin());
    EXPECT_EQ(server()->connectionStatus(), ZuConnectionStatus::Online);
    ASSERT_FALSE(statuses->values().empty());
    EXPECT_EQ(statuses->values().back(), 3);

    // Both preconditions asked the server; the limits came from the answer.
    EXPECT_EQ(peer::protocolRequests(peer, "config", "get_dynamic_config").size(), 1u);
    EXPECT_FALSE(test::requestsOf(peer, "user", "query").empty());
    auto utility = utilityManager();
    EXPECT_TRUE(utility->isGroupFileEnabled());
    EXPECT_EQ(utility->traskAndvelmSwicth(), 7);

    // The user's encrypted database lives in the user's folder; login_ready carried the
    // stored device code.
    const fs::path db = userFolder(10001) / "db" / "KorvaZuDatabaseV5.sqlite";
    EXPECT_TRUE(fs::exists(db));
    auto context = server()->loginUserContext();
    ASSERT_TRUE(context);
    // The profile step went through the own-profile manager, found by its class name.
    EXPECT_TRUE(std::dynamic_pointer_cast<IZuBMOwnProfileSource>(context->myselfManager()));
    // The lookup can fail or find nothing; valueOr turns a failure into the empty case, so the one
    // ASSERT below covers both.
    const auto code = context->configManager()
                          ->getConfigValueByCharId(10001, ZuBMCharacterType::User, "device_UUID")
                          .valueOr(std::nullopt);
    ASSERT_TRUE(code);
    EXPECT_EQ(loginReadyPcCodes(), std::vector<std::string>{*code});

    // Exit closes the context and its database.
    auto loggedOut = std::make_shared<Collected<int>>();
    login()->onLogout()->addEventListener(Block_IEventListener::create(
        [loggedOut](const EventObject&, const std::any&) { loggedOut->add(1); }));
    // The count is read right after the call, so onLogout has to fire before logout returns. The
    // local context pointer keeps the pool alive, so that it can still be asked whether it is
    // ready.
    login()->logout();
    EXPECT_EQ(loggedOut->values().size(), 1u);
    EXPECT_FALSE(context->databasePool()->isReady());
    EXPECT_FALSE(login()->isInMainWindow());
}

// Run under ThreadSanitizer too: the whole path to the online status, again and again, one
// client after the other.
TEST_F(SessionTest, RepeatedSignInsReachOnlineAndExitCleanly) {
    useUser(10071);
    // Each round ends in stopFacade, so the next builds its client afresh for the same user;
    // exactly one login per round shows that no event carries over from the client before.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        startFacade();
        const auto outcome = signIn(alice("secret"));
        ASSERT_TRUE(outcome);
        EXPECT_FALSE(outcome->error);
        EXPECT_EQ(server()->connectionStatus(), ZuConnectionStatus::Online);
        EXPECT_EQ(logins->values().size(), 1u);
        login()->logout();
        stopFacade();
    }
}

TEST_F(SessionTest, WrongPasswordFailsWithTheServersCodeAndNoLogin) {
    peer::PeerLoginScript script;
    // The peer refuses the login itself with 402. The dynamic configuration is then not asked for,
    // as the preconditions run once the login is accepted.
    script.loginCodes = {402};
    peer.setLoginScript(script);
    startFacade();
    const auto outcome = signIn(alice("wrong"));
    ASSERT_TRUE(outcome && outcome->error);
    EXPECT_EQ(outcome->error->code, 402);
    EXPECT_TRUE(logins->values().empty());
    EXPECT_FALSE(login()->isInMainWindow());
    EXPECT_TRUE(peer::protocolRequests(peer, "config", "get_dynamic_config").empty());
}

TEST_F(SessionTest, FailedDynamicConfigEndsInThePreconditionErrorWithTheStoredLimits) {
    // A user's first sign-in without an answer starts from the defaults.
    useUser(10011);
    // The peer records a silent request but doesn't answer it, so the client runs into its
    // timeout.
    scriptProtocol(
        peer, [](peer::PeerProtocolScript& s) { s.silent.insert("config get_dynamic_config"); });
    startFacade();
    auto failing = [&] {
        // The request of this sign-in (the peer keeps those of the earlier ones): only then is
        // it the dynamic configuration that the time passing ends, not the sign-in itself.
        const size_t asked = peer::protocolRequests(peer, "config", "get_dynamic_config").size();
        auto outcome = std::make_shared<Collected<test::SignInOutcome>>();
        login()->login(alice("secret"), ZuServerManager::LoginCompletion(
                                            [outcome](ZuServerLoginReply reply, ErrorPtr error) {
                                                outcome->add({std::move(reply), error});
                                            }));
        EXPECT_TRUE(eventually([&] {
            return peer::protocolRequests(peer, "config", "get_dynamic_config").size() > asked;
        }));
        // Each poll moves the test timer on by 46 seconds until the completion has come, so the
        // timeout passes without a real wait of that length.
        EXPECT_TRUE(eventually([&] {
            timer->advance(std::chrono::seconds(46));
            return !outcome->values().empty();
        }));
        return outcome->values().front();
    };
    auto first = failing();
    ASSERT_TRUE(first.error);
    EXPECT_EQ(first.error->domain, kLibraryErrorDomain);
    EXPECT_EQ(first.error->code, 0);
    EXPECT_EQ(first.error->description, LoginManager::kPreconditionError);
    // Error and reply arrive together here, so a caller can't take a filled reply as proof that
    // the sign-in succeeded.
    EXPECT_TRUE(first.reply.loginReadyReply);  // the connection itself is up
    EXPECT_TRUE(logins->values().empty());
    EXPECT_EQ(utilityManager()->groupMaxFileSize(), UtilityManager::kDefaultGroupMaxFileSize);
    EXPECT_EQ(utilityManager()->traskAndvelmSwicth(), 7);
    stopFacade();

    // An answered sign-in stores the limits under the signed-in user ...
    scriptProtocol(peer, [](peer::PeerProtocolScript& s) {
        // The script is changed in place, so the silence set for the first part has to be lifted,
        // or this sign-in would go unanswered too.
        s.silent.clear();
        // The trask switch of 3 differs from the 7 seen without stored limits, so the last part
        // can tell a restored value from a default.
        s.dynamicConfigBody =
            "<config><groupfile switch=\"1\" max_file_size=\"1000\" pic_size=\"2000\"/>"
            "<msg_cancel time_limit=\"300\"/><mac_family_win_pop switch=\"1\"/>"
            "<trask switch=\"3\"/></config>";
    });
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    EXPECT_EQ(logins->values().size(), 1u);
    stopFacade();

    // ... and the next failed one restores them (the family switch is not kept).
    scriptProtocol(
        peer, [](peer::PeerProtocolScript& s) { s.silent.insert("config get_dynamic_config"); });
    startFacade();
    auto again = failing();
    ASSERT_TRUE(again.error);
    auto utility = utilityManager();
    // The peer was silent this time, so the limits come from storage: 1000, 2000, 300 and 3, as
    // sent before. mac_family_win_pop was sent as 1 as well, yet familyEnable is false.
    EXPECT_TRUE(utility->isGroupFileEnabled());
    EXPECT_EQ(utility->groupMaxFileSize(), 1000);
    EXPECT_EQ(utility->maxPicSize(), 2000);
    EXPECT_EQ(utility->msgCancelTimeLimit(), 300);
    EXPECT_EQ(utility->traskAndvelmSwicth(), 3);
    EXPECT_FALSE(utility->familyEnable());
}

TEST_F(SessionTest, DeviceCodeSurvivesARestartAndAnOldDatabaseIsUpgraded) {
    useUser(10021);
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    login()->logout();
    stopFacade();
    // The stored version says the database is old.
    const fs::path config = userFolder(10021) / "user_config.plist";
    // The file holds JSON in spite of its .plist name. It is edited with the client stopped, so
    // that no running client can write over the change.
    nlohmann::json stored = nlohmann::json::parse(std::ifstream(config));
    stored["database_ver"] = "3.5";
    std::ofstream(config) << stored.dump();

    startFacade();
    const auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(config))["database_ver"], "3.6");
    const auto codes = loginReadyPcCodes();
    // Two entries, one per sign-in, as the peer outlives both clients. Equal codes show that the
    // stored one survived both the restart and the upgrade from 3.5 to 3.6.
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_EQ(codes[0], codes[1]);
    EXPECT_FALSE(codes[0].empty());
}

TEST_F(SessionTest, FailedUpgradeStopsSignInChangesNothingAndIsRetriedNextTime) {
    useUser(10081);
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    login()->logout();
    stopFacade();
    // Gives false both when there is no database and when the statement fails. done is read right
    // after getDatabase, so the block has to have run by then.
    auto sql = [](KRDatabaseUpdater& updater, const std::string& statement) {
        bool done = false;
        (void)updater.databasePool()->getDatabase(
            [&](SqliteDatabase* db, ErrorPtr) { done = db && db->executeUpdate(statement); });
        return done;
    };
    auto typeEightRows = [](KRDatabaseUpdater& updater) {
        // The -1 stays if the query can't run, which keeps that case apart from 0, meaning that
        // the rows are gone.
        int64_t n = -1;
        (void)updater.databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            auto rs =
                db ? db->executeQuery("select count(*) as n from ZUCharacter where CHAR_TYPE = 8")
                   : nullptr;
            if (rs && rs->next())
                n = rs->longLongIntForColumn("n");
        });
        return n;
    };
    {
        // An old database whose last step (it removes these rows) cannot run.
        KRDatabaseUpdater updater(10081);
        ASSERT_TRUE(sql(updater, "insert into ZUCharacter (CHAR_ID, CHAR_TYPE) values (1, 8)"));
        // raise(abort) makes SQLite undo the delete and report an error, so the upgrade step fails
        // for as long as the trigger exists. The row inserted above is needed: a row trigger
        // doesn't fire for a delete that matches nothing.
        ASSERT_TRUE(sql(updater,
                        "create trigger keep_rows before delete on ZUCharacter "
                        "begin select raise(abort, 'kept'); end"));
        // With 3.5 on record, the next sign-in takes the database for an old one and runs the last
        // step again.
        updater.updateUserConfig("3.5", "database_ver");
    }
    const fs::path config = userFolder(10081) / "user_config.plist";
    startFacade();
    const auto failed = signIn(alice("secret"));
    ASSERT_TRUE(failed && failed->error);
    // The ".login" domain and code -1 set this apart from the precondition error, which has the
    // plain library domain and code 0.
    EXPECT_EQ(failed->error->domain, std::string(kLibraryErrorDomain) + ".login");
    EXPECT_EQ(failed->error->code, -1);
    EXPECT_FALSE(failed->error->description.empty());
    EXPECT_TRUE(logins->values().empty());
    EXPECT_EQ(server()->connectionStatus(), ZuConnectionStatus::SignedOut);
    // The version may move on only after the step has succeeded. Still at 3.5, it makes the next
    // sign-in try again.
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(config))["database_ver"], "3.5");
    stopFacade();
    {
        KRDatabaseUpdater updater(10081);
        EXPECT_EQ(typeEightRows(updater), 1);  // the failed step left the data as it was
        ASSERT_TRUE(sql(updater, "drop trigger keep_rows"));
    }
    startFacade();
    const auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(nlohmann::json::parse(std::ifstream(config))["database_ver"], "3.6");
    EXPECT_EQ(logins->values().size(), 1u);
}

TEST_F(SessionTest, KickOutWithClearAccClearsTheSavedSignInAndPostsTheNotification) {
    struct Case {
        std::string clearAcc;
        bool cleared;
    };
    // "1" has to switch off the saved automatic sign-in and "0" has to leave it on. Each round
    // signs in with isAutoLogin true, so that the difference shows.
    for (const Case& c : {Case{"1", true}, Case{"0", false}}) {
        SCOPED_TRACE(c.clearAcc);
        LoginInfo info = alice("secret");
        info.isAutoLogin = true;
        startFacade();
        ASSERT_TRUE(signIn(info));
        auto posted = std::make_shared<Collected<Dictionary>>();
        const auto token = NotificationCenter::defaultCenter().addObserver(
            nullptr, kKickoffNotification, nullptr,
            [posted](const NotificationCenter::Notification& n) { posted->add(n.userInfo); });
        ASSERT_TRUE(peer.kickOut("1", "3", c.clearAcc));
        ASSERT_TRUE(posted->waitFor(1));
        // The default centre outlives the round, so an observer left in place would also be called
        // for the next round's kick.
        NotificationCenter::defaultCenter().removeObserver(token);
        const auto userInfo = posted->values().front();
        EXPECT_EQ(*dictionaryValue<bool>(userInfo, "clearAcc"), c.cleared);
        EXPECT_EQ(*dictionaryValue<uint32_t>(userInfo, "fromPlatform"), 3u);
        // The empty block returns once the manager queue has worked through what it was given
        // before, so the status read below is the settled one.
        server()->managerQueue()->sync([] {});
        EXPECT_EQ(server()->connectionStatus(), ZuConnectionStatus::SignedOut);
        EXPECT_EQ(server()->loginUser()->statusType(), 5);
        auto account = ZuBMAppUserManager::sharedManager().getAppUserByUsername("alice");
        ASSERT_TRUE(account);
        EXPECT_EQ(account->autoLogin, !c.cleared);

        // The application answers the notification; a second one changes nothing.
        auto kicks = std::make_shared<Collected<int>>();
        login()->onKickedOff()->addEventListener(Block_IEventListener::create(
            [kicks](const EventObject&, const std::any&) { kicks->add(1); }));
        // The same notification is answered twice, and onKickedOff has to fire for one of the two
        // calls alone.
        login()->kickOffCurrentUser(userInfo);
        login()->kickOffCurrentUser(userInfo);
        EXPECT_EQ(kicks->values().size(), 1u);
        stopFacade();
    }
}

TEST_F(SessionTest, OfflinePresenceDisconnectsAndABusyPresenceSignsInAgain) {
    useUser(10041);
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    auto changes = std::make_shared<Collected<Dictionary>>();
    login()->onStatusChange()->addEventListener(
        Block_IEventListener::create([changes](const EventObject&, const std::any& data) {
            changes->add(std::any_cast<Dictionary>(data));
        }));
    auto done = std::make_shared<Collected<ErrorPtr>>();
    auto manager = server();
    std::atomic<int32_t> statusAtCompletion{-1};
    // The status is stored before the list gets its entry, so waitFor(1) implies that
    // statusAtCompletion is filled. It is atomic because the completion may run on another thread.
    login()->setCurrentUserStatus(5, Completion<void>([&, done](ErrorPtr e) {
                                      statusAtCompletion =
                                          static_cast<int32_t>(manager->connectionStatus());
                                      done->add(e);
                                  }));
    ASSERT_TRUE(done->waitFor(1));
    EXPECT_FALSE(done->values()[0]);
    // Offline at once; the engine's own report of the closed connection follows.
    EXPECT_EQ(statusAtCompletion.load(), 1);
    EXPECT_EQ(server()->loginUser()->statusType(), 5);
    EXPECT_TRUE(server()->manualOffline());
    ASSERT_TRUE(changes->waitFor(1));
    EXPECT_EQ(*dictionaryValue<uint32_t>(changes->values()[0], "previousStatus"), 2u);
    EXPECT_EQ(login()->lastUserStatus(), 2);

    // Asking for the presence the user has answers at once, even while offline.
    login()->setCurrentUserStatus(5, Completion<void>([done](ErrorPtr e) { done->add(e); }));
    ASSERT_TRUE(done->waitFor(2));

    // No login info is passed, so the client signs in again from what the session kept, hence the
    // second onLogin. The completion has to wait for that, as Online is expected straight after
    // it.
    login()->setCurrentUserStatus(3, Completion<void>([done](ErrorPtr e) { done->add(e); }));
    ASSERT_TRUE(done->waitFor(3));
    EXPECT_FALSE(done->values()[2]);
    EXPECT_EQ(server()->connectionStatus(), ZuConnectionStatus::Online);
    EXPECT_EQ(server()->loginUser()->statusType(), 3);
    EXPECT_EQ(logins->values().size(), 2u);
}

TEST_F(SessionTest, DroppedConnectionReconnectsAndRunsLoginReadyAndOnLoginAgain) {
    useUser(10051);
    startFacade();
    ASSERT_TRUE(signIn(alice("secret")));
    ASSERT_EQ(loginReadyPcCodes().size(), 1u);
    const auto context = server()->loginUserContext();
    peer.dropConnections();
    // Nothing here asks for a new sign-in; the client has to reconnect by itself. login_ready is
    // counted right after the second onLogin, so it has to reach the peer before that event.
    ASSERT_TRUE(eventually([&] { return logins->values().size() == 2; }));
    EXPECT_EQ(loginReadyPcCodes().size(), 2u);
    // Waited for separately, because the second onLogin may be seen before the status reads
    // Online.
    ASSERT_TRUE(
        eventually([&] { return server()->connectionStatus() == ZuConnectionStatus::Online; }));
    // The presence from before the drop.
    EXPECT_EQ(server()->loginUser()->statusType(), 2);
    // The context of the first sign-in serves the reconnect.
    EXPECT_EQ(server()->loginUserContext(), context);
}

}  // namespace
}  // namespace quenda
