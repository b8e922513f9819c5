/*
 * Exercises writing, reading and deleting keyring items, then the errors returned when no session
 * bus can be found. The fixture stops a test before its body unless QUENDA_TEST_KEYRING is set.
 * The second test changes the environment of the whole process, so it puts the variables back
 * before it checks any result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/foundation/Keychain.h"

namespace quenda {
namespace {

// These tests talk to a real Secret Service: ctest runs them through scripts/with-test-keyring,
// which starts a throwaway gnome-keyring on a private session bus.
class KeychainTest : public testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no keyring call is made
        // without the variable.
        if (std::getenv("QUENDA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "no test Secret Service: run this test through "
                            "scripts/with-test-keyring (ctest does) after scripts/setup";
        }
    }
    const std::string service = "org.quenda.test.keychain";
};

TEST_F(KeychainTest, StoresReplacesReadsAndDeletesItemsByServiceAndAccount) {
    ASSERT_TRUE(Keychain::setPassword(service, "alice", "first").ok());
    ASSERT_TRUE(Keychain::setPassword(service, "alice", "sécret 2").ok());
    // Same account, and a service name that merely extends the first: the two must stay separate
    // items, so a match on the prefix would fail here.
    ASSERT_TRUE(Keychain::setPassword(service + ".token", "alice", "tok").ok());
    ASSERT_TRUE(Keychain::setPassword(service, "bob", "bobs").ok());

    auto alice = Keychain::password(service, "alice");
    ASSERT_TRUE(alice.ok()) << alice.error()->description;
    EXPECT_EQ(*alice, std::optional<std::string>("sécret 2"));
    EXPECT_EQ(*Keychain::password(service + ".token", "alice"), std::optional<std::string>("tok"));
    EXPECT_EQ(*Keychain::password(service, "bob"), std::optional<std::string>("bobs"));

    ASSERT_TRUE(Keychain::deletePassword(service, "alice").ok());
    // A missing item is a successful read holding nullopt, not an error; the dereference takes the
    // optional out of the result.
    EXPECT_EQ(*Keychain::password(service, "alice"), std::nullopt);
    // The other items of the account and of other accounts stay.
    EXPECT_EQ(*Keychain::password(service + ".token", "alice"), std::optional<std::string>("tok"));
    EXPECT_EQ(*Keychain::password(service, "bob"), std::optional<std::string>("bobs"));
    // Deleting what is not there succeeds.
    EXPECT_TRUE(Keychain::deletePassword(service, "nobody").ok());
    EXPECT_EQ(*Keychain::password(service, "nobody"), std::nullopt);
}

TEST_F(KeychainTest, WithoutSessionBusEveryCallFailsAtOnceWithAClearError) {
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string runtime =
        std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    // Both variables go, since D-Bus clients can also look for the bus socket under the runtime
    // directory.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("XDG_RUNTIME_DIR");
    auto read = Keychain::password(service, "alice");
    auto write = Keychain::setPassword(service, "alice", "x");
    auto remove = Keychain::deletePassword(service, "alice");
    // Restored ahead of the assertions: a failing ASSERT returns from the test and would leave
    // later ones without a bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (!runtime.empty())
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    for (const ErrorPtr& error : {read.errorOrNull(), write.errorOrNull(), remove.errorOrNull()}) {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, Keychain::kErrorDomain);
        EXPECT_NE(error->description.find("D-Bus session bus"), std::string::npos);
    }
}

}  // namespace
}  // namespace quenda
