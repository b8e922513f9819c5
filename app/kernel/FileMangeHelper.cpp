/*
 * Builds the application's cache and data paths from the environment and does small file work on
 * them. The path methods rest on xdgFolder, and those for the picture cache and the crash file
 * also pass through ensured, which creates the folder. ConvertTIFFDataToLocalPng joins the parts:
 * it decodes, encodes below a size limit where it can, names the result by its hash and writes it.
 */
#include "app/kernel/FileMangeHelper.h"

#include <sys/stat.h>
#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/PrivateFiles.h"
#include "runtime/crypto/DataIMNET.h"

namespace fs = std::filesystem;

namespace quenda::app {
namespace {

// Only an absolute value of the variable counts; an unset, empty or relative one falls back to
// HOME. With HOME=/home/u and no XDG_CACHE_HOME, the cache base is /home/u/.cache/Quenda.
std::string xdgFolder(const char* variable, const char* belowHome) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] == '/') {
        return (fs::path(value) / "Quenda").string();
    }
    const char* home = std::getenv("HOME");
    return (fs::path(home != nullptr ? home : "/tmp") / belowHome / "Quenda").string();
}

// The folder name is returned even when creation failed, so a caller learns of that only when it
// uses the path.
std::string ensured(const std::string& folder) {
    std::error_code ignored;
    FileMangeHelper::createDirectoryIfNotExitsWithPath(folder, ignored);
    return folder;
}

constexpr size_t kMaxPngBytes = 1000000;
constexpr int kMaxJpegRounds = 11;

}  // namespace

std::string FileMangeHelper::cacheBase() {
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

std::string FileMangeHelper::documentsBase() {
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

// Only names the folder, without creating it, unlike GetZuImageDir.
std::string FileMangeHelper::appSettingsDir() {
    return documentsBase() + "/Share/App/";
}

std::string FileMangeHelper::GetZuImageDir() {
    return ensured(cacheBase() + "/Share/images/");
}

std::string FileMangeHelper::getCrashFilePath() {
    return ensured(cacheBase() + "/CrashReport/") + "korvamaczu";
}

std::string FileMangeHelper::GetZuTmpImagePathByTime() {
    // The counter separates calls within one second, also across threads: second 1700000000 can
    // give "1700000000-1.png" and then "1700000000-2.png".
    static std::atomic<uint64_t> counter{0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    return GetZuImageDir() + std::to_string(seconds) + "-" + std::to_string(++counter) + ".png";
}

std::string FileMangeHelper::GetZuLocalImagePathByMD5(const std::string& name,
                                                      const std::string& ext) {
    return GetZuImageDir() + name + "." + ext;
}

std::optional<std::string> FileMangeHelper::ConvertTIFFDataToLocalPng(
    const std::vector<uint8_t>& data) {
    QImage image;
    if (data.empty() || !image.loadFromData(reinterpret_cast<const uchar*>(data.data()),
                                            static_cast<int>(data.size()))) {
        return std::nullopt;
    }
    auto encode = [](const QImage& picture, const char* format, int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format, quality);
        return bytes;
    };
    QByteArray bytes = encode(image, "PNG", -1);
    std::string ext = "png";
    // A PNG of 1500000 bytes whose JPEG form takes 300000 needs one round and is stored as "jpg".
    // Each further round encodes the decoded result of the last one, always at quality 50. After
    // 11 rounds the bytes are kept whatever their size.
    for (int round = 0; static_cast<size_t>(bytes.size()) >= kMaxPngBytes && round < kMaxJpegRounds;
         ++round) {
        bytes = encode(image, "JPEG", 50);
        image.loadFromData(bytes, "JPEG");
        ext = "jpg";
    }
    // An encoder that wrote nothing also ends the loop above, as zero bytes are below the limit.
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    // The hash is taken over the encoded bytes, not the pasted ones, so equal output maps to the
    // same file.
    const std::string name = DataIMNET::md5(std::span<const uint8_t>(
        reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size())));
    const std::string path = GetZuLocalImagePathByMD5(name, ext);
    if (!PrivateFiles::writeFile(
            path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())))) {
        return std::nullopt;
    }
    return path;
}

// "png" here just means "not a GIF": JPEG and empty data get it too.
std::string FileMangeHelper::fileType(const std::vector<uint8_t>& data) {
    if (data.size() >= 4 && data[0] == 'G' && data[1] == 'I' && data[2] == 'F') {
        return "gif";
    }
    return "png";
}

uint64_t FileMangeHelper::fileSizeAtPath(const std::string& path) {
    struct stat info {};
    // lstat does not follow a link, so a symbolic link reports its own size.
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return static_cast<uint64_t>(info.st_size);
}

// An empty file gives an empty vector, unlike one that cannot be opened.
std::optional<std::vector<uint8_t>> FileMangeHelper::fileDataAtPath(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

void FileMangeHelper::createDirectoryIfNotExitsWithPath(const std::string& path,
                                                        std::error_code& error) {
    error.clear();
    std::error_code probe;
    // Asks only whether an entry exists, not whether it is a folder, so a clear `error` does not
    // prove that the folder is usable.
    if (fs::exists(fs::symlink_status(path, probe))) {
        return;
    }
    if (!PrivateFiles::makeFolder(path)) {
        // EIO stands in when errno is 0; otherwise the failure would read as success.
        error = std::error_code(errno != 0 ? errno : EIO, std::generic_category());
    }
}

}  // namespace quenda::app
