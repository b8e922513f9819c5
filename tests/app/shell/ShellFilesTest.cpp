/*
 * Checks the files the shell keeps for a user: the log settings, the record of update prompts and
 * ignored versions, and saved pictures. The tests that touch the disk create a test::ShellHome
 * first and work inside it, then compare what the shell's functions return with the bytes, names
 * or access modes they leave behind. Version comparison is tested on its own, without files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kernel/AppDefaults.h"
#include "app/kernel/FileMangeHelper.h"
#include "app/shell/LogSettings.h"
#include "app/shell/UpdateCheck.h"
#include "runtime/log/LogHelper.h"
#include "tests/app/shell/ShellTestSupport.h"

namespace quenda::app {
namespace {

std::string readAllOf(const std::filesystem::path& path) {
    // Binary mode keeps carriage returns as they are, which the settings tests compare. A file
    // that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeAll(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so the text is flushed and the file closed before the function
    // returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(LogSettingsTest, MissingOrOldFilesAreReplacedByTheDefaultsAndNothingIsApplied) {
    test::ShellHome home;
    const auto path = home.path() / "App" / "logSetting.cfg";
    EXPECT_FALSE(LogSettings::readSettingsFile(path.string()));
    // Spelled out in full, so a change of any default fails here. 10485760 is 10 * 1024 * 1024, or
    // 10 MiB, and the last line has no line break.
    EXPECT_EQ(readAllOf(path),
              "VERSION=4\nFILE_OUTPUT_LEVEL=1\nFILE_MAX_SIZE=10485760\nFILE_MAX_COUNT=20\n"
              "UPLOAD_MAX_COUNT=1\nREAL_TIME_LOG=0");

    writeAll(path, "VERSION=3\nFILE_OUTPUT_LEVEL=0");
    // An older version number makes the whole file void: its output level of 0 is not carried over
    // into the new one.
    EXPECT_FALSE(LogSettings::readSettingsFile(path.string()));
    EXPECT_EQ(readAllOf(path), LogSettings::defaultFileText());
}

TEST(LogSettingsTest, LinesAreReadAsTheSupportStaffWroteThem) {
    test::ShellHome home;
    const auto path = home.path() / "logSetting.cfg";
    writeAll(path,
             "VERSION=4\r\n"
             "FILE_OUTPUT_LEVEL =0\n"                // a space before "=" is not the key
             "FILE_MAX_SIZE=  2048  \n"              // spaces around the value are trimmed
             "FILE_MAX_COUNT=5\nFILE_MAX_COUNT=7\n"  // the later line wins
             "UPLOAD_MAX_COUNT=3\r\n"                // the carriage return ends the number
             "REAL_TIME_LOG=\n");                    // nothing after "=": that setting stays
    const auto values = LogSettings::readSettingsFile(path.string());
    ASSERT_TRUE(values);
    EXPECT_FALSE(values->outputLevel);
    EXPECT_EQ(values->fileMaxSize, 2048);
    EXPECT_EQ(values->fileMaxCount, 7);
    EXPECT_EQ(values->uploadMaxCount, 3);
    EXPECT_FALSE(values->realTimeLog);
    // The first ten characters are the nine of "VERSION=4" and the carriage return. The default
    // text has a line feed there, so a rewritten file would fail.
    EXPECT_EQ(readAllOf(path).substr(0, 10), "VERSION=4\r");  // a good file is not rewritten
}

TEST(UpdateCheckRulesTest, VersionsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    };
    for (const Case& c :
         {Case{"1.0.10", "1.0.9", 1}, Case{"1.1.0", "1.0.10", 1}, Case{"1.0", "1.0.0", 0},
          Case{"2.0.0.1", "2.0.0.1", 0}, Case{"1.9", "1.10", -1}}) {
        const int r = UpdateCheck::compareVersions(c.a, c.b);
        // Only the sign of the result is fixed, so it is reduced to 1, 0 or -1: a result of 7
        // gives 1 - 0 = 1, and -3 gives 0 - 1 = -1. Compared as text, "1.0.10" would come before
        // "1.0.9".
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
    EXPECT_EQ(UpdateCheck::vcode("abc", ""), "900150983cd24fb0d6963f7d28e17f72");  // MD5("abc")
}

TEST(UpdateCheckRulesTest, PromptAtMostOncePerDayAndVersion) {
    test::ShellHome home;
    // The calls build on each other: a call that answers true also stores the day and the version,
    // and the next one is judged against them. Their order matters.
    EXPECT_TRUE(UpdateCheck::isNeedCheckUpdateZu("1.0.9", "20261214"));  // first run
    EXPECT_EQ(AppDefaults::stringForKey("lastUpdateZuDate"), "20261214");
    EXPECT_EQ(AppDefaults::stringForKey("lastZuVersion"), "1.0.9");
    EXPECT_FALSE(UpdateCheck::isNeedCheckUpdateZu("1.0.9", "20261214"));
    EXPECT_TRUE(UpdateCheck::isNeedCheckUpdateZu("1.0.10", "20261214"));  // newer as a number
    // The stored version is now 1.0.10, so the older 1.0.9 does not prompt again on the same day.
    EXPECT_FALSE(UpdateCheck::isNeedCheckUpdateZu("1.0.9", "20261214"));
    EXPECT_TRUE(UpdateCheck::isNeedCheckUpdateZu("1.0.10", "20261215"));  // a new day

    EXPECT_FALSE(UpdateCheck::isVersionIgnored("1.0.10"));  // no file yet
    UpdateCheck::setIgnoredVersion("1.0.10");
    EXPECT_TRUE(UpdateCheck::isVersionIgnored("1.0.10"));
    // "1.0.1" is the beginning of the ignored "1.0.10", so this fails if only a prefix is
    // compared.
    EXPECT_FALSE(UpdateCheck::isVersionIgnored("1.0.1"));
}

// Under the umask most desktops run with (022) the settings, the pending link, the log settings
// and the pictures the shell keeps are the user's alone, and so are their folders.
TEST(ShellFilesTest, SettingsAndTheirFoldersAreTheUsersAlone) {
    // The umask belongs to the whole process, so the destructor puts the old one back even when an
    // ASSERT leaves the test early. Under 022 a file created with 0666 ends up 0644 and a folder
    // created with 0777 ends up 0755, so the modes expected below come only from code that asks
    // for them.
    struct UmaskScope {
        mode_t old = ::umask(022);
        ~UmaskScope() { ::umask(old); }
    } permissive;
    test::ShellHome home;
    AppDefaults::setString("pendingLink", std::string("quenda://open?krsid=k"));
    // The file does not exist yet, so this call writes the defaults; only the file matters here,
    // not the result.
    LogSettings::readSettingsFile(FileMangeHelper::appSettingsDir() + "logSetting.cfg");
    UpdateCheck::setIgnoredVersion("9.9.9");
    QImage small(4, 4, QImage::Format_RGB32);
    small.fill(Qt::blue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "BMP");
    const auto picture = FileMangeHelper::ConvertTIFFDataToLocalPng(
        std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_TRUE(picture);

    // lstat looks at the path itself, not at what a link points to. The mask drops the file type
    // but keeps the setuid, setgid and sticky bits, so a stray one fails the check. A path that
    // cannot be examined gives -1, which matches no expected mode.
    auto modeOf = [](const std::filesystem::path& path) {
        struct stat info {};
        return ::lstat(path.c_str(), &info) == 0 ? static_cast<int>(info.st_mode & 07777) : -1;
    };
    const std::filesystem::path settings = FileMangeHelper::appSettingsDir();
    struct Case {
        std::filesystem::path path;
        int mode;
    };
    const Case cases[] = {
        {AppDefaults::path(), 0600},
        {std::filesystem::path(AppDefaults::path()).parent_path(), 0700},
        {settings / "logSetting.cfg", 0600},
        {settings, 0700},
        {std::filesystem::path(*picture), 0600},
        {std::filesystem::path(*picture).parent_path(), 0700},
    };
    for (const Case& c : cases) {
        // The message adds the mode in octal, because the values in the failure text are decimal:
        // 0600 appears there as 384.
        EXPECT_EQ(modeOf(c.path), c.mode) << c.path << std::oct << " " << modeOf(c.path);
    }
    EXPECT_EQ(modeOf(UpdateCheck::getVersionSettingPath()), 0600);
}

TEST(FileMangeHelperTest, PicturesGetUniqueNamesAndTheirRealFormat) {
    test::ShellHome home;
    // Two calls in a row may fall in the same instant, so the time alone is not enough to tell the
    // names apart.
    EXPECT_NE(FileMangeHelper::GetZuTmpImagePathByTime(),
              FileMangeHelper::GetZuTmpImagePathByTime());
    // Three bytes are too few to recognise a GIF, and the answer falls back to "png"; the fourth
    // byte settles it.
    EXPECT_EQ(FileMangeHelper::fileType({'G', 'I', 'F'}), "png");
    EXPECT_EQ(FileMangeHelper::fileType({'G', 'I', 'F', '8'}), "gif");
    EXPECT_EQ(FileMangeHelper::fileSizeAtPath((home.path() / "missing").string()), 0u);
    // Bytes that are no image give an empty result instead of a path.
    EXPECT_FALSE(FileMangeHelper::ConvertTIFFDataToLocalPng({1, 2, 3}));

    auto encoded = [](const QImage& image) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "BMP");  // pasted bitmaps; BMP is always readable
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    };
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::red);
    const auto smallPath = FileMangeHelper::ConvertTIFFDataToLocalPng(encoded(small));
    ASSERT_TRUE(smallPath);
    EXPECT_TRUE(smallPath->ends_with(".png"));
    EXPECT_EQ(QImage(QString::fromStdString(*smallPath)).size(), small.size());

    // Noise does not compress: its PNG form passes 1 MB and it is stored as a JPEG.
    QImage noise(800, 800, QImage::Format_RGB32);
    // The fixed seed makes the same picture on every run. The unsigned arithmetic wraps at 32
    // bits, and the shift by 8 leaves 24 bits, one byte for each colour. That is 800 * 800 * 3 =
    // 1,920,000 bytes of noise, well over the limit.
    uint32_t seed = 7;
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            noise.setPixel(x, y, seed >> 8);
        }
    }
    const auto bigPath = FileMangeHelper::ConvertTIFFDataToLocalPng(encoded(noise));
    ASSERT_TRUE(bigPath);
    EXPECT_TRUE(bigPath->ends_with(".jpg"));
    const auto bytes = FileMangeHelper::fileDataAtPath(*bigPath);
    // Stops the test before the bytes are indexed if the file is missing or too short.
    ASSERT_TRUE(bytes && bytes->size() > 3);
    EXPECT_EQ((*bytes)[0], 0xFF);  // JPEG start-of-image
    EXPECT_EQ((*bytes)[1], 0xD8);
}

}  // namespace
}  // namespace quenda::app
