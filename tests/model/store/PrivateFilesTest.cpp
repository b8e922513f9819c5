// The application's folders are 0700 and its files 0600 (the history, its journals, settings),
// under the permissive umask most desktops run with.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/files/ZuBMFileContext.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/SqliteDatabase.h"
#include "model/store/UserConfigFile.h"
#include "tests/model/store/StoreTestSupport.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

struct UmaskScope {
    explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

// The permission bits of a path; -1 when it is not there.
int modeOf(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
}

TEST(PrivateFilesTest, FoldersAndFilesAreTheUsersAloneUnderUmask022) {
    const UmaskScope permissive(022);
    test::TempDir dir{"quenda-private"};
    const fs::path root = dir.path() / "data";

    // The folder layout: root, users' folder, the user's folder, one of its folders.
    ZuBMFileContext context(ZuBMFileContext::kModeDocuments, 5);
    context.setRootPath(root.string());
    auto folder = context.createUserDirectoryIfNotExitsWithPath("db");
    ASSERT_TRUE(folder.ok());
    auto shared = context.createShareDirectoryIfNotExitsWithPath("images");
    ASSERT_TRUE(shared.ok());

    // The user's encrypted store through its pool (write-ahead log), looked at while open.
    const fs::path store = fs::path(*folder) / "store.sqlite";
    std::map<std::string, int> whileOpen;
    auto pool = KRZuDatabasePool::poolWithDBPath(store.string());
    pool->setCipherKeyValue("0123456789abcdef0123456789abcdef");
    (void)pool->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        ASSERT_NE(db, nullptr);
        ASSERT_TRUE(db->executeUpdate("create table t (a integer)"));
        ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
        for (const char* suffix : {"", "-wal", "-shm"}) {
            whileOpen[suffix] = modeOf(store.string() + suffix);
        }
    });
    pool->destroy();

    // A database kept with a rollback journal that stays on disk.
    const fs::path journaled = root / "journaled.sqlite";
    {
        SqliteDatabase db(journaled.string());
        ASSERT_TRUE(db.open());
        auto rs = db.executeQuery("PRAGMA journal_mode = PERSIST");
        ASSERT_TRUE(rs && rs->next());
        rs.reset();
        ASSERT_TRUE(db.executeUpdate("create table t (a integer)"));
        db.close();
    }

    // Settings kept as JSON.
    const fs::path settings = fs::path(*folder) / "settings.json";
    ASSERT_TRUE(UserConfigFile::write(settings.string(), nlohmann::json{{"k", "v"}}));

    struct Case {
        const char* name;
        int mode;
        int expected;
    };
    const Case cases[] = {
        {"data root", modeOf(root), 0700},
        {"users' folder", modeOf(root / "User"), 0700},
        {"the user's folder", modeOf(root / "User" / "5"), 0700},
        {"a user folder", modeOf(*folder), 0700},
        {"shared folder", modeOf(root / "Share"), 0700},
        {"a shared folder", modeOf(*shared), 0700},
        {"store", whileOpen[""], 0600},
        {"store's write-ahead log", whileOpen["-wal"], 0600},
        {"store's shared memory", whileOpen["-shm"], 0600},
        {"journaled database", modeOf(journaled), 0600},
        {"its journal", modeOf(journaled.string() + "-journal"), 0600},
        {"settings", modeOf(settings), 0600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.mode, c.expected) << c.name << std::oct << ": " << c.mode;
    }
}

// What an earlier version left readable to others is the user's alone once it is used again.
TEST(PrivateFilesTest, AnEarlierVersionsFilesAreTakenBack) {
    const UmaskScope permissive(022);
    test::TempDir dir{"quenda-private"};
    const fs::path root = dir.path() / "data";
    fs::create_directories(root);
    fs::permissions(root, fs::perms(0755));
    const fs::path old = root / "old.sqlite";
    std::ofstream(old).close();
    fs::permissions(old, fs::perms(0644));

    ZuBMFileContext context(ZuBMFileContext::kModeDocuments, 5);
    context.setRootPath(root.string());
    ASSERT_TRUE(context.createUserDirectoryIfNotExitsWithPath("db").ok());
    SqliteDatabase db(old.string());
    ASSERT_TRUE(db.open());
    db.close();
    EXPECT_EQ(modeOf(root), 0700);
    EXPECT_EQ(modeOf(old), 0600);
}

}  // namespace
}  // namespace quenda
