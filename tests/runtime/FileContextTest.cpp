/*
 * Checks how folder paths are formed, created, looked up and removed, and how single files are
 * copied, against the real file system. Expected paths are built from the XDG environment
 * variables, so both must be set before the tests run. The FileContext tests share these roots and
 * keep apart through different user ids and folder names, while the copy test works in a temporary
 * folder. The caches-side manager lives as long as the process, so the order of the calls in its
 * test matters.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/files/FileManagerTool.h"
#include "runtime/files/ZuBMAppFileManager.h"
#include "runtime/files/ZuBMFileContext.h"
#include "tests/support/TempDir.h"

namespace quenda {
namespace {

namespace fs = std::filesystem;

// Worked out from the environment, apart from the code under test: XDG_DATA_HOME=/tmp/d gives
// /tmp/d/Quenda. An unset variable makes getenv return null, from which no path can be built.
std::string dataRoot() {
    return (fs::path(std::getenv("XDG_DATA_HOME")) / "Quenda").string();
}
std::string cacheRoot() {
    return (fs::path(std::getenv("XDG_CACHE_HOME")) / "Quenda").string();
}

// Parent folders come first because ofstream creates none. The unnamed stream closes at the end of
// its statement, so the content can be read back once this returns.
void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file reads as empty text, just like an empty one, so compare with non-empty content.
std::string readContextFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FileContext, RootsFollowTheXdgFolders) {
    EXPECT_EQ(ZuBMFileContext(ZuBMFileContext::kModeDocuments, 5).rootPath(), dataRoot());
    EXPECT_EQ(ZuBMFileContext(ZuBMFileContext::kModeCaches, 5).rootPath(), cacheRoot());
    // The user name is the id in decimal with its sign kept.
    EXPECT_EQ(ZuBMFileContext(ZuBMFileContext::kModeDocuments, -3).userName(), "-3");

    // An unknown mode has no root, so no folder can be formed.
    const ZuBMFileContext none(7, 5);
    EXPECT_EQ(none.rootPath(), "");
    const auto made = none.createShareDirectoryIfNotExitsWithPath("App");
    EXPECT_FALSE(made.ok());
    EXPECT_TRUE(made.errorOrNull());
}

TEST(FileContext, FolderNamesAreJoinedAsComponents) {
    const ZuBMAppFileManager files(42);
    const std::string user = dataRoot() + "/User/42";
    // The leading slash must not count as a root: joining with the plain path operator would let
    // "/db" replace everything to its left.
    EXPECT_EQ(files.createUserDirectoryIfNotExitsWithPath("/db").valueOr(""), user + "/db");
    // The look-ups answer a path only because the line above made the folder.
    EXPECT_EQ(files.getAbsoluteUserPath("db"), user + "/db");
    EXPECT_EQ(files.getAbsoluteUserPath("db/"), user + "/db");
    EXPECT_EQ(files.getAbsoluteUserPath(""), user);  // the user folder itself
    EXPECT_TRUE(fs::is_directory(user + "/db"));

    // Both levels, App and loginHead, are made in one call.
    EXPECT_EQ(files.createShareDirectoryIfNotExitsWithPath("/App/loginHead").valueOr(""),
              dataRoot() + "/Share/App/loginHead");
    EXPECT_TRUE(fs::is_directory(dataRoot() + "/Share/App/loginHead"));
}

TEST(FileContext, CreateRemoveAndLookUp) {
    const ZuBMAppFileManager files(43);
    const std::string share = dataRoot() + "/Share";

    // Creating what exists answers its path.
    ASSERT_TRUE(files.createUserDirectoryIfNotExitsWithPath("emotions").ok());
    EXPECT_EQ(files.createUserDirectoryIfNotExitsWithPath("emotions").valueOr(""),
              dataRoot() + "/User/43/emotions");

    // Looking up creates nothing.
    EXPECT_FALSE(files.getAbsoluteSharePath("notThere").has_value());
    EXPECT_FALSE(fs::exists(share + "/notThere"));

    // Removing takes the contents along; a missing folder is no error.
    writeFile(share + "/Gone/inner/file.txt", "x");
    EXPECT_TRUE(files.removeShareDirectoryWithPath("Gone").ok());
    EXPECT_FALSE(fs::exists(share + "/Gone"));
    EXPECT_TRUE(files.removeShareDirectoryWithPath("Gone").ok());

    // A file where a folder is needed: the file system's error.
    writeFile(share + "/blocker", "x");
    // The parent of "sub" is a regular file, so the folder cannot be made.
    const auto blocked = files.createShareDirectoryIfNotExitsWithPath("blocker/sub");
    ASSERT_FALSE(blocked.ok());
    EXPECT_NE(blocked.error()->code, 0);
}

TEST(FileContext, TextPathsAreNotChecked) {
    const ZuBMAppFileManager files(42);
    // The two text paths name the same folder, but only getZuUserPath ends in a slash.
    const std::string path = files.getZuUserPath("emotions");
    EXPECT_EQ(path, dataRoot() + "/User/42/emotions/");
    EXPECT_EQ(files.getZuDocPath(), dataRoot() + "/User/42/emotions");
    EXPECT_FALSE(fs::exists(files.getZuUserPath("fresh")));
}

TEST(FileContext, NamesCannotLeaveTheirFolder) {
    const ZuBMAppFileManager files(44);
    // The folder has to exist so that "keep/.." names something real, which a wrong removal would
    // destroy.
    ASSERT_TRUE(files.createShareDirectoryIfNotExitsWithPath("keep").ok());
    writeFile(dataRoot() + "/Share/keep/file", "keep me");

    // The rule is about the ".." component, not about where the path ends: "a/../../escape" climbs
    // out of Share, while "keep/.." ends at Share itself and is refused too.
    for (const char* name : {"..", "../escape", "a/../../escape", "/../../User/45", "keep/.."}) {
        const auto made = files.createShareDirectoryIfNotExitsWithPath(name);
        ASSERT_FALSE(made.ok()) << name;
        EXPECT_EQ(made.error()->code, EINVAL);
        EXPECT_FALSE(files.getAbsoluteUserPath(name).has_value()) << name;
        // Removing a missing folder counts as success, so EINVAL here shows that the name is
        // judged before the disk is looked at.
        EXPECT_EQ(files.removeShareDirectoryWithPath(name).error()->code, EINVAL) << name;
        EXPECT_EQ(files.removeUserDirectoryWithPath(name).error()->code, EINVAL) << name;
        // The text paths have no error to return, so a refused name gives the empty text.
        EXPECT_EQ(files.getZuUserPath(name), "") << name;
    }
    EXPECT_FALSE(fs::exists(dataRoot() + "/escape"));
    EXPECT_EQ(readContextFile(dataRoot() + "/Share/keep/file"), "keep me");

    // A user name that is not one plain component forms no user path.
    ZuBMFileContext context(ZuBMFileContext::kModeDocuments, 1);
    // Names set by hand go through the same check as folder names, although a numeric id could not
    // break it.
    context.setUserName("../../x");
    EXPECT_FALSE(context.createUserDirectoryIfNotExitsWithPath("db").ok());
    EXPECT_EQ(context.getZuDocPath(), "");
}

TEST(FileContext, OneCachesSideManagerPerProcess) {
    // The only test that asks for cache(): it is made once per process.
    const ZuBMAppFileManager beforeSignIn(0);
    const ZuBMAppFileManager first(1);
    const ZuBMAppFileManager second(2);

    // The order of the cache() calls decides the owner, not the order of construction. User 0 asks
    // first and leaves it open, user 1 claims it, and user 2 comes too late. The check for 0 must
    // come before first.cache(), which changes this same object.
    const auto cache = beforeSignIn.cache();
    ASSERT_TRUE(cache);
    EXPECT_EQ(cache->userId(), 0);
    // Once a user is known it becomes that user's, and stays so.
    EXPECT_EQ(first.cache(), cache);
    EXPECT_EQ(second.cache(), cache);
    EXPECT_EQ(cache->userId(), 1);
    EXPECT_EQ(beforeSignIn.cache(), cache);
    EXPECT_EQ(cache->userId(), 1);

    EXPECT_EQ(cache->createUserDirectoryIfNotExitsWithPath("/voices").valueOr(""),
              cacheRoot() + "/User/1/voices");
    EXPECT_EQ(cache->createShareDirectoryIfNotExitsWithPath("/images").valueOr(""),
              cacheRoot() + "/Share/images");

    // This call makes a manager of its own and leaves the shared one alone.
    const auto forUser9 = ZuBMAppFileManager::initForCacheWithUserId(9);
    EXPECT_NE(forUser9, cache);
    EXPECT_EQ(forUser9->getZuUserPath("videos"), cacheRoot() + "/User/9/videos/");
}

TEST(FileManagerTool, CopiesFiles) {
    test::TempDir dir;
    const fs::path source = dir.path() / "Source.txt";
    writeFile(source, "new content");

    // The same path in another letter case: nothing to do.
    std::string sameInOtherCase = source.string();
    // "Source.txt" has 10 characters, so size - 10 is where the name starts, and replacing 6 turns
    // it into "SOURCE.txt".
    sameInOtherCase.replace(sameInOtherCase.size() - 10, 6, "SOURCE");
    EXPECT_TRUE(FileManagerTool::copyFile(source.string(), sameInOtherCase));
    // Success was reported without a copy. On a file system that tells letter case apart, a real
    // copy would have left this second file.
    EXPECT_FALSE(fs::exists(sameInOtherCase));
    EXPECT_EQ(readContextFile(source), "new content");

    // Onto an existing file: replaced.
    const fs::path existing = dir.path() / "existing.txt";
    // The old text has 26 characters and the new one 11, so a copy that did not truncate would
    // leave a tail behind.
    writeFile(existing, "old content that is longer");
    EXPECT_TRUE(FileManagerTool::copyFile(source.string(), existing.string()));
    EXPECT_EQ(readContextFile(existing), "new content");

    // Into a missing folder: the folder is made first.
    const fs::path nested = dir.path() / "a" / "b" / "copy.txt";
    EXPECT_TRUE(FileManagerTool::copyFile(source.string(), nested.string()));
    EXPECT_EQ(readContextFile(nested), "new content");

    // A missing source, an empty source and an empty target are all answered with false.
    EXPECT_FALSE(FileManagerTool::copyFile((dir.path() / "missing").string(),
                                           (dir.path() / "target").string()));
    EXPECT_FALSE(FileManagerTool::copyFile("", existing.string()));
    EXPECT_FALSE(FileManagerTool::copyFile(source.string(), ""));
}

}  // namespace
}  // namespace quenda
