/*
 * Checks how a signed-in account is remembered between runs. Saving goes through the account
 * manager, which writes the account to a property list with a single entry, puts five secrets in
 * the keychain under the account's name and copies the head image beside the list. The tests read
 * each place back directly, and call reload() where the answer must come from storage instead of
 * memory. The manager and its serial are shared by the whole process, so every test first has to
 * drop what an earlier one left.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "runtime/files/PropertyList.h"
#include "model/session/ZuBMAppUser.h"
#include "model/session/ZuBMConsoleService.h"
#include "platform/foundation/Keychain.h"

namespace quenda {
namespace {

// Runs through scripts/with-test-keyring: a throwaway gnome-keyring on a private session bus.
class SavedAccountTest : public testing::Test {
  protected:
    // GTEST_FAIL returns from SetUp, and gtest then skips the test body, so without the test
    // keyring nothing here reaches the user's own one.
    void SetUp() override {
        if (std::getenv("QUENDA_TEST_KEYRING") == nullptr) {
            GTEST_FAIL() << "no test Secret Service: run this test through "
                            "scripts/with-test-keyring (ctest does) after scripts/setup";
        }
        // The file has to go before the reload, or the shared serial would read the previous
        // test's account again. Keychain items are not removed here.
        std::filesystem::remove(serial().plistPath());
        serial().reload();
    }
    static ZuBMAppUserSerial& serial() { return ZuBMAppUserSerial::shared(); }
    static ZuBMAppUserManager& manager() { return ZuBMAppUserManager::sharedManager(); }

    // Every secret is built from its kind and the name, so a swapped item or account shows up as a
    // wrong value: account(21, "alpha") has the password "pw-alpha" and the krsid "krsid-alpha".
    static ZuBMAppUserPtr account(int64_t id, const std::string& name) {
        auto user = std::make_shared<ZuBMAppUser>();
        user->userId = id;
        user->loginName = name;
        user->passWord = "pw-" + name;
        user->token = "token-" + name;
        user->krsid = "krsid-" + name;
        user->stoken = "stoken-" + name;
        user->ptoken = "ptoken-" + name;
        return user;
    }
    // Reads the secrets straight from the keychain, past the manager. The order of the suffixes
    // fixes the indexes the tests use: 0 is the password, 2 the krsid, 4 the ptoken. An item that
    // does not exist is a successful read holding nullopt; a failed read also yields nullopt but
    // fails the test.
    static std::array<std::optional<std::string>, 5> items(const std::string& account) {
        std::array<std::optional<std::string>, 5> found;
        const char* suffixes[] = {"", ".token", ".krsid", ".stoken", ".ptoken"};
        for (size_t i = 0; i < 5; ++i) {
            auto read = Keychain::password(
                std::string(ZuBMAppUserSerial::kKeychainService) + suffixes[i], account);
            EXPECT_TRUE(read.ok());
            found[i] = read.ok() ? *read : std::nullopt;
        }
        return found;
    }
    // Returns what the command wrote to its standard output. pclose waits for the command to end,
    // so a following run sees its finished work, and a non-zero exit status fails the test.
    static std::string run(const std::string& command) {
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return output;
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe) != nullptr)
            output += buffer;
        EXPECT_EQ(pclose(pipe), 0) << command;
        return output;
    }
};

TEST_F(SavedAccountTest, RememberedPasswordSurvivesARestartOfTheProcess) {
    const std::string tool = QUENDA_SAVED_ACCOUNT_TOOL;
    // The save happens in another process, so the values read below cannot come from this one's
    // memory.
    run(tool + " save");
    EXPECT_EQ(run(tool + " read"),
              "userId=4242\nloginName=restart.user\npassWord=remembered pw\nkrsid=krsid-r\n"
              "stoken=stoken-r\nptoken=ptoken-r\nautoLogin=1\n");
    // This process, reading afresh, finds it too.
    serial().reload();
    // SetUp loaded an empty state before the tool wrote the file, which is why the reload has to
    // come first.
    ASSERT_NE(manager().getLastAppUser(), nullptr);
    EXPECT_EQ(manager().getLastAppUser()->passWord, "remembered pw");
    EXPECT_TRUE(manager().isMySelf(4242));
}

TEST_F(SavedAccountTest, ClearingThePasswordRemovesAllFiveItemsAndKeepsTheAccount) {
    auto ann = account(11, "Ann");
    ann->headPath = "";
    ASSERT_TRUE(manager().setAppUser(ann).ok());
    // Seeing the items present first gives the later nullopt checks their meaning: the items were
    // removed, not missing from the start.
    EXPECT_EQ(items("Ann")[0], "pw-Ann");
    EXPECT_EQ(items("Ann")[4], "ptoken-Ann");

    ASSERT_TRUE(manager().clearPassword(ann).ok());
    for (const auto& item : items("Ann"))
        EXPECT_EQ(item, std::nullopt);
    // Drops the account held in memory, so the empty password and krsid below are what storage
    // gives back.
    serial().reload();
    auto saved = manager().getAppUserByUsername("ann");  // names compare without case
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(saved->userId, 11);
    EXPECT_EQ(saved->passWord, "");
    EXPECT_EQ(saved->krsid, "");
    // Unset texts are stored empty, never as "(null)".
    const auto file = PropertyList::readFile(serial().plistPath());
    ASSERT_TRUE(file && file->is_array() && file->size() == 1);
    EXPECT_EQ((*file)[0]["headPath"], "");
    std::ifstream raw(serial().plistPath());
    // Searches the raw bytes, so the check covers every field of the file and does not depend on
    // the parser.
    const std::string text((std::istreambuf_iterator<char>(raw)), {});
    EXPECT_EQ(text.find("(null)"), std::string::npos);
}

TEST_F(SavedAccountTest, SavingAnotherAccountReplacesTheFileButLeavesTheOldItems) {
    ASSERT_TRUE(manager().setAppUser(account(21, "alpha")).ok());
    ASSERT_TRUE(manager().setAppUser(account(22, "beta")).ok());
    // The second save leaves one entry, beta's, while the keychain keeps items per account name;
    // alpha's password is therefore still found although its id no longer counts as the user's
    // own.
    const auto file = PropertyList::readFile(serial().plistPath());
    ASSERT_TRUE(file && file->size() == 1);
    EXPECT_EQ((*file)[0]["loginName"], "beta");
    EXPECT_EQ(items("alpha")[0], "pw-alpha");
    EXPECT_EQ(items("beta")[2], "krsid-beta");
    EXPECT_FALSE(manager().isMySelf(21));
    // The entrance console clears the last account's password.
    ASSERT_TRUE(ZuBMConsoleService::sharedEntranceConsole().removeLastLoginUser().ok());
    EXPECT_EQ(items("beta")[0], std::nullopt);
}

TEST_F(SavedAccountTest, HeadImageIsCopiedBesideTheListAndGoesWithThePassword) {
    // The source lies next to the head folder, not in it, so the copy is a separate file.
    const auto source = std::filesystem::path(serial().headFolder()).parent_path() / "portrait.png";
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // save copies them.
    std::ofstream(source) << "png bytes";
    auto ann = account(51, "ann");
    ann->headPath = source.string();
    ASSERT_TRUE(manager().setAppUser(ann).ok());
    const std::string copy = (std::filesystem::path(serial().headFolder()) / "51.png").string();
    // The save rewrites headPath in the object passed in; the copy is named after the user id,
    // here 51.
    EXPECT_EQ(ann->headPath, copy);
    EXPECT_TRUE(std::filesystem::exists(copy));
    // Saving again with the copy as its path copies nothing and keeps the path.
    ASSERT_TRUE(manager().setAppUser(ann).ok());
    EXPECT_EQ(ann->headPath, copy);

    // A new portrait replaces the copy; the keychain is not touched.
    std::ofstream(source) << "new portrait";
    auto saved = manager().getAppUserByUsername("ann");
    saved->headPath = source.string();
    manager().updateUserHeadImage(saved);
    std::ifstream in(copy);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "new portrait");

    ASSERT_TRUE(manager().clearPassword(saved).ok());
    EXPECT_FALSE(std::filesystem::exists(copy));
}

TEST_F(SavedAccountTest, PhoneAccountsUseTheCountryCodeAndIncompleteAccountsAreNotSaved) {
    // The password is built from the bare login name, so it stays "pw-13800000000" while the
    // keychain account becomes "86-13800000000".
    auto phone = account(31, "13800000000");
    phone->lidType = 3;
    phone->countryCode = 86;
    EXPECT_EQ(phone->accountName(), "86-13800000000");
    ASSERT_TRUE(manager().setAppUser(phone).ok());
    EXPECT_EQ(items("86-13800000000")[0], "pw-13800000000");

    EXPECT_FALSE(manager().setAppUser(account(0, "zero")).ok());
    EXPECT_FALSE(manager().setAppUser(account(5, "")).ok());
    // A zero id and an empty login name are both refused before they replace anything: account 31
    // is still the last one.
    EXPECT_EQ(manager().getLastAppUser()->userId, 31);
}

TEST_F(SavedAccountTest, WithoutSecretServiceSavingFailsClearlyAndTheFileIsStillWritten) {
    // Copied into a string because the pointer from getenv may not outlive the unsetenv below.
    const std::string address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string runtimeDir = runtime ? runtime : "";
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // D-Bus clients can also find the session bus through a socket in this directory, so removing
    // the address alone might not cut the connection.
    unsetenv("XDG_RUNTIME_DIR");
    auto saved = manager().setAppUser(account(41, "offline"));
    // Restored before the first ASSERT, which would leave the function on failure and keep later
    // tests in this process without a bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    if (!runtimeDir.empty())
        setenv("XDG_RUNTIME_DIR", runtimeDir.c_str(), 1);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error()->domain, Keychain::kErrorDomain);
    EXPECT_EQ(manager().getLastAppUser()->loginName, "offline");
}

}  // namespace
}  // namespace quenda
