/*
 * Packs small folder trees with ZipHelper and reads the archives back through libarchive into a
 * map from entry name to content, which is compared with the expected map. One of the two packers
 * writes a gzip tar without the hidden entries at the top of the folder; the other writes a zip
 * that keeps them, or packs a single file. Each test works in its own temporary folder, and one
 * archive is also unpacked by the system's tar as a second opinion.
 */
#include "runtime/files/ZipHelper.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/TempDir.h"

// POSIX leaves this declaration to the program; run() hands it on so that the child gets this
// process's environment.
extern char** environ;

namespace quenda {
namespace {

namespace fs = std::filesystem;

// Parent folders are created first because ofstream does not make them. The stream is a temporary,
// so the file is flushed and closed when the statement ends.
void writeZipTestFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// A missing file and an empty one both read as an empty string.
std::string readZipTestFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Entry name -> content (files), "/" (folders) or "-> target" (links), read back with libarchive.
std::map<std::string, std::string> listArchive(const fs::path& path, bool* isZip = nullptr) {
    std::map<std::string, std::string> entries;
    archive* reader = archive_read_new();
    // With every filter and format enabled, libarchive detects the kind from the content, so the
    // same reader serves gzip tars and zips.
    archive_read_support_filter_all(reader);
    archive_read_support_format_all(reader);
    if (archive_read_open_filename(reader, path.c_str(), 10240) != ARCHIVE_OK) {
        // ADD_FAILURE marks the test as failed but lets it go on, which a function returning a
        // value needs; the ASSERT macros only fit void functions.
        ADD_FAILURE() << "cannot open " << path << ": " << archive_error_string(reader);
        archive_read_free(reader);
        return entries;
    }
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) {
        const std::string name = archive_entry_pathname(entry);
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFDIR) {
            entries[name] = "/";
        } else if (type == AE_IFLNK) {
            entries[name] = std::string("-> ") + archive_entry_symlink(entry);
        } else {
            std::string content;
            char buffer[4096];
            la_ssize_t count = 0;
            // A read returns 0 at the end of the entry and a negative number on an error. The
            // 200000 byte file needs at least 49 rounds of 4096 bytes.
            while ((count = archive_read_data(reader, buffer, sizeof buffer)) > 0) {
                content.append(buffer, static_cast<size_t>(count));
            }
            entries[name] = content;
        }
    }
    // The format is known only once a header has been read, and the reader must still exist, so
    // this stands between the loop and the free. The mask strips the variant bits from the format
    // code.
    if (isZip != nullptr) {
        *isZip = archive_format(reader) == ARCHIVE_FORMAT_ZIP ||
                 (archive_format(reader) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
    }
    archive_read_free(reader);
    return entries;
}

// Runs a program found through PATH, waits for it and returns its exit code, or -1 if it could not
// start or was ended by a signal. Without a shell, each string arrives as exactly one argument,
// spaces and quotes included.
int run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    // The pointers refer to the by-value strings' own buffers, which stay alive until the function
    // returns.
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Has a hidden file both at the top and one level down, so that the tests can tell whether a
// filter applies to the top level only.
void makeTree(const fs::path& root) {
    writeZipTestFile(root / "a.txt", "alpha");
    writeZipTestFile(root / ".hidden", "secret");
    writeZipTestFile(root / "sub" / "b.txt", std::string(200000, 'b'));  // several write blocks
    writeZipTestFile(root / "sub" / ".inner", "inner");
    fs::create_symlink("a.txt", root / "link");
}

TEST(ZipHelperTest, ZipFolderPacksTheVisibleEntriesAsGzipTar) {
    test::TempDir dir;
    makeTree(dir.path() / "logs");
    // Shell characters in the archive path are just characters: nothing runs a shell.
    const auto archivePath = dir.path() / "crash $(touch pwned); `x` 'q'.tar.gz";

    ASSERT_TRUE(ZipHelper::zipFolder((dir.path() / "logs").string(), archivePath.string()));
    // A shell would have created the file in its working directory, so both likely places are
    // checked.
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    const auto entries = listArchive(archivePath);
    // The top-level .hidden is gone but sub/.inner stays. The link is stored as a link, not as a
    // copy of its target.
    const std::map<std::string, std::string> expected{
        {"a.txt", "alpha"},
        {"link", "-> a.txt"},
        {"sub/", "/"},
        {"sub/.inner", "inner"},
        {"sub/b.txt", std::string(200000, 'b')},
    };
    EXPECT_EQ(entries, expected);

    // The system's tar reads it back.
    const auto out = dir.path() / "out";
    fs::create_directories(out);
    ASSERT_EQ(run({"tar", "-xzf", archivePath.string(), "-C", out.string()}), 0);
    EXPECT_EQ(readZipTestFile(out / "sub" / "b.txt"), std::string(200000, 'b'));
    EXPECT_EQ(fs::read_symlink(out / "link"), "a.txt");
}

TEST(ZipHelperTest, ZipFolderLeavesOutTheArchiveWrittenInsideIt) {
    test::TempDir dir;
    writeZipTestFile(dir.path() / "one.log", "1");
    const auto archivePath = dir.path() / "packed.tar.gz";
    ASSERT_TRUE(ZipHelper::zipFolder(dir.path().string(), archivePath.string()));
    // The extra parentheses keep the preprocessor from splitting the macro argument at the commas
    // inside the braces.
    EXPECT_EQ(listArchive(archivePath), (std::map<std::string, std::string>{{"one.log", "1"}}));
}

TEST(ZipHelperTest, ZipFolderFailsWithoutVisibleEntriesOrFolder) {
    test::TempDir dir;
    writeZipTestFile(dir.path() / "only" / ".hidden", "x");
    const auto archivePath = dir.path() / "a.tar.gz";
    EXPECT_FALSE(ZipHelper::zipFolder((dir.path() / "only").string(), archivePath.string()));
    EXPECT_FALSE(ZipHelper::zipFolder((dir.path() / "missing").string(), archivePath.string()));
    // Neither refusal, for a folder with only hidden entries or for a missing one, leaves an
    // archive behind.
    EXPECT_FALSE(fs::exists(archivePath));
    writeZipTestFile(dir.path() / "src" / "f", "x");
    // The source is fine here; the call fails because the archive's parent folders do not exist,
    // and they are not created for it.
    EXPECT_FALSE(ZipHelper::zipFolder((dir.path() / "src").string(),
                                      (dir.path() / "no" / "such" / "a.tar.gz").string()));
}

TEST(ZipHelperTest, ZipSourcePathPacksAFoldersWholeContentAsZip) {
    test::TempDir dir;
    makeTree(dir.path() / "logs");
    const auto archivePath = dir.path() / "upload.zip";
    ASSERT_TRUE(ZipHelper::zipSourcePath((dir.path() / "logs").string(), archivePath.string()));

    bool isZip = false;
    const auto entries = listArchive(archivePath, &isZip);
    EXPECT_TRUE(isZip);
    // Unlike the gzip tar, the zip also holds the hidden file at the top.
    const std::map<std::string, std::string> expected{
        {".hidden", "secret"}, {"a.txt", "alpha"},      {"link", "-> a.txt"},
        {"sub/", "/"},         {"sub/.inner", "inner"}, {"sub/b.txt", std::string(200000, 'b')},
    };
    EXPECT_EQ(entries, expected);
}

TEST(ZipHelperTest, ZipSourcePathPacksAFileUnderItsName) {
    test::TempDir dir;
    writeZipTestFile(dir.path() / "logs" / "today.log", "lines");
    const auto archivePath = dir.path() / "one.zip";
    ASSERT_TRUE(ZipHelper::zipSourcePath((dir.path() / "logs" / "today.log").string(),
                                         archivePath.string()));
    // The entry carries the bare file name, without the "logs" folder it came from.
    EXPECT_EQ(listArchive(archivePath),
              (std::map<std::string, std::string>{{"today.log", "lines"}}));

    EXPECT_FALSE(ZipHelper::zipSourcePath((dir.path() / "missing").string(),
                                          (dir.path() / "m.zip").string()));
    EXPECT_FALSE(fs::exists(dir.path() / "m.zip"));
}

}  // namespace
}  // namespace quenda
