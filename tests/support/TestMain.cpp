#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "tests/support/TempDir.h"

namespace {

void useHome(const std::filesystem::path& root) {
    setenv("HOME", root.c_str(), 1);
    for (const char* var : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
        const auto dir = root / (std::string(var).substr(4));
        std::filesystem::create_directories(dir);
        setenv(var, dir.c_str(), 1);
    }
}

// Several tests of one process (a test suite is one ctest entry) each get HOME and XDG folders
// of their own, as if each ran alone: a test never finds what an earlier one wrote. The folders
// go with the process, so what a test left running can still write to its own.
class FreshHomePerTest : public testing::EmptyTestEventListener {
  public:
    void OnTestStart(const testing::TestInfo&) override {
        homes_.push_back(std::make_unique<quenda::test::TempDir>("quenda-test-home"));
        useHome(homes_.back()->path());
    }

  private:
    std::vector<std::unique_ptr<quenda::test::TempDir>> homes_;
};

}  // namespace

// Each test gets its own HOME and XDG folders, so nothing a test writes reaches the machine's
// real ones, and tests never share files.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    quenda::MainQueue::bindToCurrentThread();

    // The process's own folders, for what the global test environments set up (the
    // application's caches of fonts and the like).
    quenda::test::TempDir home("quenda-test-home");
    // A test that runs part of itself as a second process hands that process its own folders
    // (the child then reads and writes the same store as a restarted application would).
    const char* inherited = std::getenv("QUENDA_TEST_HOME");
    if (inherited != nullptr && *inherited != '\0') {
        useHome(inherited);
    } else {
        useHome(home.path());
        testing::UnitTest::GetInstance()->listeners().Append(new FreshHomePerTest);
    }
    return RUN_ALL_TESTS();
}
