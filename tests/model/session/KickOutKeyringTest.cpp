// A kick-out that asks for it clears the saved password in the keyring; one that does not
// keeps it. Runs through scripts/with-test-keyring (a throwaway gnome-keyring).
#include <gtest/gtest.h>

#include <cstdlib>

#include "model/entity/ZuBMUser.h"
#include "model/session/ZuBMAppUser.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/model/session/SessionTestSupport.h"

namespace quenda {
namespace {

using KickOutKeyringTest = test::KeyringSessionFixture;

TEST_F(KickOutKeyringTest, ClearAccClearsTheSavedPasswordAndOtherwiseKeepsIt) {
    for (const auto& [clearAcc, password] :
         {std::pair<std::string, std::string>{"0", "secret"}, {"1", ""}}) {
        SCOPED_TRACE(clearAcc);
        startFacade();
        ASSERT_TRUE(signIn(alice("secret")));
        auto& accounts = ZuBMAppUserManager::sharedManager();
        ASSERT_EQ(accounts.getAppUserByUsername("alice")->passWord, "secret");
        auto posted = std::make_shared<test::Collected<int>>();
        const auto token = NotificationCenter::defaultCenter().addObserver(
            nullptr, kKickoffNotification, nullptr,
            [posted](const NotificationCenter::Notification&) { posted->add(1); });
        ASSERT_TRUE(peer.kickOut("1", "3", clearAcc));
        ASSERT_TRUE(posted->waitFor(1));
        NotificationCenter::defaultCenter().removeObserver(token);
        server()->managerQueue()->sync([] {});
        EXPECT_EQ(accounts.getAppUserByUsername("alice")->passWord, password);
        stopFacade();
    }
}

}  // namespace
}  // namespace quenda
