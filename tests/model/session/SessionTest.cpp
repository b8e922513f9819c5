#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "model/entity/ZuBMUser.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSPacket.h"
#include "model/runtime/Block_IEventListener.h"
#include "model/runtime/IEventSource.h"
#include "model/session/BizFacade.h"
#include "model/session/LoginManager.h"
#include "model/session/UtilityManager.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMConfigManager.h"
#include "model/session/ZuBMContext.h"
#include "model/session/ZuServerManager.h"
#include "model/store/KRZuDatabasePool.h"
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
    const auto outcome = signIn(alice("secret"));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error->description;
    ASSERT_TRUE(outcome->reply.loginReadyReply);
    EXPECT_EQ(logins->values().size(), 1u);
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
    const auto code = context->configManager()->getConfigValueByCharId(
        10001, ZuBMCharacterType::User, "device_UUID");
    ASSERT_TRUE(code);
    EXPECT_EQ(loginReadyPcCodes(), std::vector<std::string>{*code});

    // Exit closes the context and its database.
    auto loggedOut = std::make_shared<Collected<int>>();
    login()->onLogout()->addEventListener(Block_IEventListener::create(
        [loggedOut](const EventObject&, const std::any&) { loggedOut->add(1); }));
    login()->logout();
    EXPECT_EQ(loggedOut->values().size(), 1u);
    EXPECT_FALSE(context->databasePool()->isReady());
    EXPECT_FALSE(login()->isInMainWindow());
}

}  // namespace
}  // namespace quenda
