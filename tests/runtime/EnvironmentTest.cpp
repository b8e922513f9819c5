/*
 * Checks what the program reports about its version, network addresses, language and resource
 * folder. The version, the locale variables and the folder override are process-wide, so the tests
 * that change them put them back for those that follow. Interface lookup runs on a made-up folder
 * tree in a temporary directory, which makes its answer predictable; the tests that ask the real
 * host accept that it may have no address.
 */
#include "runtime/files/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "tests/support/TempDir.h"

namespace quenda {
namespace {

// Restores the short version after a test changes it.
class VersionTest : public testing::Test {
  protected:
    // Keeps what was set before, nullopt included. GoogleTest runs TearDown even after a fatal
    // assertion in the test body, so a failing test does not leak its version into the next.
    void SetUp() override { saved_ = Environment::shortVersionString(); }
    void TearDown() override { Environment::setShortVersionString(saved_); }

  private:
    std::optional<std::string> saved_;
};

TEST_F(VersionTest, VersionFormsCutToFourPartsAndSwapTheSeparator) {
    // Both forms keep at most four parts, so 2.1.0.15.7 loses its 7, and the server form also
    // turns dots into commas. Shorter versions are not padded: 3.2 keeps two parts.
    struct Case {
        const char* version;
        const char* server;
        const char* update;
    } cases[] = {
        {"2.1.0.15.7", "2,1,0,15", "2.1.0.15"},
        {"1.0.1.3", "1,0,1,3", "1.0.1.3"},
        {"1.0.1", "1,0,1", "1.0.1"},
        {"3.2", "3,2", "3.2"},
        {"7", "7", "7"},
    };
    for (const auto& c : cases) {
        Environment::setShortVersionString(std::string(c.version));
        EXPECT_EQ(Environment::versionNameInServerFormat(), c.server) << c.version;
        EXPECT_EQ(Environment::versionNameForUpdateChecking(), c.update) << c.version;
        EXPECT_EQ(Environment::versionName(), c.version);
    }
    Environment::setShortVersionString(std::string("1.2.3"));
    // A limit of 0 keeps all the parts; it does not mean none.
    EXPECT_EQ(Environment::versionNameWithSeparator(std::string("_"), 0), "1_2_3");
    EXPECT_EQ(Environment::versionNameWithSeparator(std::string("."), 0), "1.2.3");
}

TEST_F(VersionTest, NoShortVersionGivesNothingForEveryForm) {
    Environment::setShortVersionString(std::nullopt);
    EXPECT_EQ(Environment::versionName(), std::nullopt);
    EXPECT_EQ(Environment::versionNameInServerFormat(), std::nullopt);
    EXPECT_EQ(Environment::versionNameForUpdateChecking(), std::nullopt);
}

TEST(EnvironmentTest, LocalIpAddressIsTheFirstIPv4Address) {
    EXPECT_EQ(Environment::firstIPv4Address({"fe80::1", "::1"}), std::nullopt);
    EXPECT_EQ(Environment::firstIPv4Address({"fe80::1", "10.0.0.7", "127.0.0.1"}), "10.0.0.7");
    EXPECT_EQ(Environment::firstIPv4Address({}), std::nullopt);

    // This host: whatever it answers is one of its own IPv4 addresses.
    const auto addresses = Environment::hostAddresses();
    const auto local = Environment::getLocalIpAddress();
    if (local) {
        EXPECT_NE(std::find(addresses.begin(), addresses.end(), *local), addresses.end());
        EXPECT_TRUE(std::regex_match(*local, std::regex(R"(\d+\.\d+\.\d+\.\d+)")));
    }
}

// Lays out one interface the way Linux shows it under its net folder: an address file, a type file
// and, for real hardware, a device link. Both files end in a newline as the kernel's do, so the
// reader has to strip it.
void makeInterface(const std::filesystem::path& root, const std::string& name,
                   const std::string& address, int type, bool physical) {
    const auto folder = root / name;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "address") << address << "\n";
    std::ofstream(folder / "type") << type << "\n";
    if (physical) {
        // The link's target is made first so that it resolves. It lies under the scanned root,
        // which adds a "devices" entry without address or type files that the lookup must pass
        // over.
        std::filesystem::create_directories(root / "devices" / name);
        std::filesystem::create_directory_symlink(root / "devices" / name, folder / "device");
    }
}

TEST(EnvironmentTest, PrimaryEthernetAddressIsTheFirstPhysicalEthernetInterface) {
    test::TempDir sys;
    const auto root = sys.path() / "net";
    // Only wlan0 and wwan0 meet all the conditions, and wlan0 comes first both by name and by
    // creation. The other entries each lack a device link, a usable address or the Ethernet type.
    makeInterface(root, "lo", "00:00:00:00:00:00", 772, false);
    makeInterface(root, "br0", "02:42:ac:11:00:01", 1, false);  // virtual
    makeInterface(root, "eth0", "00:00:00:00:00:00", 1, true);  // no address
    makeInterface(root, "wlan0", "A4:5E:60:0B:CD:EF", 1, true);
    makeInterface(root, "wwan0", "a4:5e:60:00:00:02", 1, true);
    makeInterface(root, "ib0", "80:00:02:08:fe:80:00:00", 32, true);  // not Ethernet

    // Written in upper case above, the address must come back in lower case and without its
    // newline.
    EXPECT_EQ(Environment::primaryEthernetAddress(root), "a4:5e:60:0b:cd:ef");

    test::TempDir empty;
    EXPECT_EQ(Environment::primaryEthernetAddress(empty.path()), std::nullopt);
    // A folder that does not exist must give nothing, just as an empty one does, and must not
    // throw.
    EXPECT_EQ(Environment::primaryEthernetAddress(empty.path() / "missing"), std::nullopt);
}

TEST(EnvironmentTest, MacAddressIsKeptOnceFound) {
    const auto first = Environment::getMacAddress();
    if (!first) {
        GTEST_SKIP() << "this host has no interface with a hardware address";
    }
    EXPECT_TRUE(std::regex_match(*first, std::regex("([0-9a-f]{2}:){5}[0-9a-f]{2}"))) << *first;
    EXPECT_EQ(Environment::getMacAddress(), first);
}

TEST(EnvironmentTest, CurrentLanguageComesFromTheLocaleVariables) {
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    std::vector<std::optional<std::string>> saved;
    for (const char* name : names) {
        const char* value = std::getenv(name);
        // Copied into a string right away, because the pointer from getenv may no longer be valid
        // once the variable is unset.
        saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
        unsetenv(name);
    }
    EXPECT_EQ(Environment::getCurrentLanguage(), std::nullopt);
    setenv("LANG", "zh_CN.UTF-8", 1);
    EXPECT_EQ(Environment::getCurrentLanguage(), "zh-CN");
    // LANG is still set, so this shows LANGUAGE taking precedence. Of its colon-separated list the
    // first entry counts, with the underscore turned into a hyphen.
    setenv("LANGUAGE", "en_GB:zh_CN", 1);
    EXPECT_EQ(Environment::getCurrentLanguage(), "en-GB");
    unsetenv("LANGUAGE");
    // LC_ALL outranks LANG, which still says zh_CN. C names no language, so the answer is nothing
    // and not a fall back to LANG.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(Environment::getCurrentLanguage(), std::nullopt);
    for (size_t i = 0; i < std::size(names); ++i) {
        if (saved[i]) {
            setenv(names[i], saved[i]->c_str(), 1);
        } else {
            // A variable that was absent is removed again, since an empty value is not the same as
            // none.
            unsetenv(names[i]);
        }
    }
}

TEST(EnvironmentTest, TheResourceFolderLiesBesideTheProgramElseInTheInstalledShare) {
    test::TempDir dir("quenda-resources");
    // Only the first program folder gets a resources folder beside it. For usr/bin the answer is
    // the sibling share/quenda, which the test does not create, so the path must come back without
    // having to exist.
    std::filesystem::create_directories(dir.path() / "build" / "app" / "resources");
    std::filesystem::create_directories(dir.path() / "usr" / "bin");
    struct Case {
        std::filesystem::path program;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {dir.path() / "build" / "app", dir.path() / "build" / "app" / "resources"},
        {dir.path() / "usr" / "bin", dir.path() / "usr" / "share" / "quenda"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Environment::applicationResourceFolder(c.program), c.folder.string()) << c.program;

    // A program that is not the application names it; empty goes back to the default.
    const std::string byDefault = Environment::applicationResourceFolder();
    Environment::setApplicationResourceFolder("/opt/res");
    EXPECT_EQ(Environment::applicationResourceFolder(), "/opt/res");
    // Also keeps the override from reaching later tests.
    Environment::setApplicationResourceFolder({});
    EXPECT_EQ(Environment::applicationResourceFolder(), byDefault);
}

TEST(EnvironmentTest, AFolderBecomesAnEscapedFileUrlWithItsClosingSlash) {
    struct Case {
        const char* folder;
        const char* url;
    };
    // A bare # or ? would start a fragment or a query, so they become %23 and %3F. Dot segments
    // are folded first: /opt/a/../b/. is /opt/b. Other characters are escaped per UTF-8 byte, so
    // two characters of three bytes give six escapes. The closing slash makes relative links
    // resolve inside the folder.
    const Case cases[] = {
        {"/opt/quenda/resources", "file:///opt/quenda/resources/"},
        {"/opt/quenda/resources/", "file:///opt/quenda/resources/"},
        {"/opt/my app/res#1?x", "file:///opt/my%20app/res%231%3Fx/"},
        {"/opt/a/../b/./资源", "file:///opt/b/%E8%B5%84%E6%BA%90/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Environment::fileUrlOfFolder(c.folder), c.url) << c.folder;
    // A relative folder is taken from the working folder.
    const std::string here = std::filesystem::current_path().string();
    EXPECT_EQ(Environment::fileUrlOfFolder("res"), Environment::fileUrlOfFolder(here + "/res"));
}

}  // namespace
}  // namespace quenda
