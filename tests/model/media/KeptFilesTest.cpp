// The names of kept files known without a look at the disk, against a real folder: each stays
// known until something is done under its name or to its folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <unistd.h>

#include "model/media/KeptFiles.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

void keptFilesWrite(const fs::path& path, const char* text) {
    std::ofstream(path, std::ios::binary) << text;
}

class KeptFilesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("quenda-kept-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

// "a" and "b" noted in a watched folder; after each act "a" is known or not, "b" (left alone)
// stays known unless the folder itself went.
TEST_F(KeptFilesTest, ANameIsKnownUntilSomethingIsDoneUnderIt) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& folder)> act;
        bool aKnown;
        bool bKnown;
    };
    const fs::path away = root_ / "away";
    const Case cases[] = {
        {"nothing done", [](const fs::path&) {}, true, true},
        {"another file written beside it", [](const fs::path& f) { keptFilesWrite(f / "c", "c"); },
         true, true},
        {"removed", [](const fs::path& f) { fs::remove(f / "a"); }, false, true},
        {"moved away", [&](const fs::path& f) { fs::rename(f / "a", away); }, false, true},
        {"replaced by one moved over it",
         [](const fs::path& f) {
             keptFilesWrite(f / "a.new", "new");
             fs::rename(f / "a.new", f / "a");
         },
         false, true},
        {"replaced by a link",
         [&](const fs::path& f) {
             keptFilesWrite(away, "elsewhere");
             fs::create_symlink(away, f / "a.link");
             fs::rename(f / "a.link", f / "a");
         },
         false, true},
        {"removed and written again",
         [](const fs::path& f) {
             fs::remove(f / "a");
             keptFilesWrite(f / "a", "again");
         },
         false, true},
        {"the folder removed", [](const fs::path& f) { fs::remove_all(f); }, false, false},
        {"the folder moved", [&](const fs::path& f) { fs::rename(f, root_ / "moved"); }, false,
         false},
        {"the folder removed and made again with its files",
         [](const fs::path& f) {
             fs::remove_all(f);
             fs::create_directories(f);
             keptFilesWrite(f / "a", "a");
             keptFilesWrite(f / "b", "b");
         },
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* leftover : {"folder", "moved", "away"})
            fs::remove_all(root_ / leftover);
        const fs::path folder = root_ / "folder";
        fs::create_directories(folder);
        keptFilesWrite(folder / "a", "a");
        keptFilesWrite(folder / "b", "b");

        KeptFiles kept;
        ASSERT_TRUE(kept.watch(folder.string()));
        EXPECT_FALSE(kept.contains(folder.string(), "a"));
        kept.note(folder.string(), "a");
        kept.note(folder.string(), "b");
        kept.refresh();
        ASSERT_TRUE(kept.contains(folder.string(), "a"));

        c.act(folder);
        kept.refresh();
        EXPECT_EQ(kept.contains(folder.string(), "a"), c.aKnown);
        EXPECT_EQ(kept.contains(folder.string(), "b"), c.bKnown);
        // Whatever went, the folder as it is now can be watched and noted in again.
        fs::create_directories(folder);
        ASSERT_TRUE(kept.watch(folder.string()));
        kept.note(folder.string(), "a");
        kept.refresh();
        EXPECT_TRUE(kept.contains(folder.string(), "a"));
    }
}

// Nothing is known in a folder that is not watched, nor in one that cannot be.
TEST_F(KeptFilesTest, NothingIsKnownOutsideAWatchedFolder) {
    KeptFiles kept;
    kept.note(root_.string(), "a");
    EXPECT_FALSE(kept.contains(root_.string(), "a"));
    EXPECT_FALSE(kept.watch((root_ / "missing").string()));
    kept.note((root_ / "missing").string(), "a");
    EXPECT_FALSE(kept.contains((root_ / "missing").string(), "a"));
}

}  // namespace
}  // namespace quenda
