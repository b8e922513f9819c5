#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/foundation/MainQueue.h"
#include "tests/support/TempDir.h"

// Each test process gets its own HOME and XDG folders, so nothing a test writes reaches the
// machine's real ones, and tests of several processes never share files.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quenda::MainQueue::bindToCurrentThread();

    quenda::test::TempDir home("quenda-test-home");
    // A test that runs part of itself as a second process hands that process its own folders
    // (the child then reads and writes the same store as a restarted application would).
    const char* inherited = std::getenv("QUENDA_TEST_HOME");
    const std::filesystem::path root =
        inherited != nullptr && *inherited != '\0' ? std::filesystem::path(inherited) : home.path();
    setenv("HOME", root.c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const auto dir = root / (std::string(var).substr(4));
        std::filesystem::create_directories(dir);
        setenv(var, dir.c_str(), 1);
    }
    return RUN_ALL_TESTS();
}
