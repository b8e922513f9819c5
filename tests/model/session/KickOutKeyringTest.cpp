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

class KickOutKeyringTest : public test::SessionFixture {
  protected:
    void SetUp() override {
        if (std::getenv("QUENDA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "no test Secret Service: run this test through "
                            "scripts/with-test-keyring (ctest does) after scripts/setup";
        }
        // The peer settings keep clients away from the desktop's keyring; this test uses the
        // throwaway one.
        const std::string bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string runtimeDir = runtime ? runtime : "";
        SessionFixture::SetUp();
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        if (!runtimeDir.empty())
            setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    }
};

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
