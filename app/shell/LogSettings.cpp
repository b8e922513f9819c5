/*
 * Reads a KEY=value text file and hands the numbers found in it to LogHelper. checkLogSettings
 * calls readSettingsFile, which splits the text into lines, lets parseLines pick out the known
 * keys and converts their values; apply then calls one setter for each value present. When the
 * file is missing, unreadable or too old, the default text is written to disk and no setter runs,
 * so the log keeps its settings until a later call reads the new file.
 */
#include "app/shell/LogSettings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/kernel/FileMangeHelper.h"
#include "runtime/log/LogHelper.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PrivateFiles.h"

namespace quenda::app::LogSettings {
namespace {

constexpr const char* kVersion = "VERSION";
constexpr const char* kOutputLevel = "FILE_OUTPUT_LEVEL";
constexpr const char* kMaxSize = "FILE_MAX_SIZE";
constexpr const char* kMaxCount = "FILE_MAX_COUNT";
constexpr const char* kUploadCount = "UPLOAD_MAX_COUNT";
constexpr const char* kRealTime = "REAL_TIME_LOG";

// A decimal text read the way the platform converts it: leading blanks, a sign, the digits up
// to the first non-digit, 0 when there are none.
int64_t number(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

void logFileError(const std::string& what, const std::string& path) {
    LogHelper::logError(*makeError("LogSettings", errno, what + ": " + path));
}

void writeDefaults(const std::string& path) {
    // The folder may not exist yet on a fresh machine: without it the defaults could never be
    // written.
    PrivateFiles::makeFolder(std::filesystem::path(path).parent_path().string());
    // A failed write is only logged: the caller gives up on this file anyway, and the next read
    // tries again if it is still missing.
    if (!PrivateFiles::writeFile(path, defaultFileText())) {
        logFileError("cannot write the log settings file", path);
    }
}

}  // namespace

std::string defaultPath() {
    return FileMangeHelper::appSettingsDir() + "logSetting.cfg";
}

std::string defaultFileText() {
    std::ostringstream text;
    // The version comes from the same constant that readSettingsFile compares against, so a
    // freshly written default file passes that check.
    text << kVersion << "=" << kCurrentVersion << "\n"
         << kOutputLevel << "=1\n"
         << kMaxSize << "=10485760\n"
         << kMaxCount << "=20\n"
         << kUploadCount << "=1\n"
         << kRealTime << "=0";
    return text.str();
}

std::map<std::string, std::string> parseLines(const std::vector<std::string>& lines,
                                              const std::vector<std::string>& keys) {
    std::map<std::string, std::string> found;
    for (const std::string& line : lines) {
        for (const std::string& key : keys) {
            // The length test comes first so that line[key.size()] is a valid index. The '=' must
            // follow the key directly: "FILE_MAX_COUNT =5" or a line with a leading blank does not
            // match.
            if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 ||
                line[key.size()] != '=') {
                continue;
            }
            std::string value = line.substr(key.size() + 1);
            const size_t first = value.find_first_not_of(' ');
            // A blank value counts as absent, so an earlier value for the same key survives it.
            if (first == std::string::npos) {
                continue;
            }
            // For "FILE_MAX_COUNT=  20 " the value is "  20 ": first is 2, the last non-blank is
            // 3, so 2 characters are kept, "20".
            value = value.substr(first, value.find_last_not_of(' ') - first + 1);
            found[key] = value;
        }
    }
    return found;
}

std::optional<Values> readSettingsFile(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        writeDefaults(path);
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    if (!in) {
        logFileError("cannot read the log settings file", path);
        writeDefaults(path);
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(content, line, '\n')) {
        lines.push_back(line);
    }
    const auto found =
        parseLines(lines, {kOutputLevel, kMaxSize, kMaxCount, kUploadCount, kVersion, kRealTime});
    auto version = found.find(kVersion);
    // An unreadable version converts to 0 and so counts as too old, like a missing one. The whole
    // file is then overwritten, edited values included; a version above the current one is
    // accepted.
    if (version == found.end() || number(version->second) < kCurrentVersion) {
        writeDefaults(path);
        return std::nullopt;
    }
    Values values;
    // Keeps an absent key (nullopt) apart from a value of 0. Text without digits also gives 0, and
    // that 0 is applied.
    auto take = [&found](const char* key) -> std::optional<int64_t> {
        auto it = found.find(key);
        return it == found.end() ? std::nullopt : std::optional<int64_t>(number(it->second));
    };
    values.outputLevel = take(kOutputLevel);
    values.fileMaxSize = take(kMaxSize);
    if (auto v = take(kMaxCount))
        values.fileMaxCount = static_cast<int32_t>(*v);
    if (auto v = take(kUploadCount))
        values.uploadMaxCount = static_cast<int32_t>(*v);
    if (auto v = take(kRealTime))
        values.realTimeLog = static_cast<int32_t>(*v);
    return values;
}

// Each test asks whether a value is present, not whether it is non-zero: "REAL_TIME_LOG=0" still
// reaches setRealTimeLog with 0.
void apply(const Values& values) {
    if (values.outputLevel)
        LogHelper::setOutputLevel(*values.outputLevel);
    if (values.fileMaxSize)
        LogHelper::setOutputFileMaxSize(*values.fileMaxSize);
    if (values.fileMaxCount)
        LogHelper::setOutputFileMaxCount(*values.fileMaxCount);
    if (values.uploadMaxCount)
        LogHelper::setUploadFileMaxCount(*values.uploadMaxCount);
    if (values.realTimeLog)
        LogHelper::setRealTimeLog(*values.realTimeLog);
}

void checkLogSettings(const std::string& path) {
    if (auto values = readSettingsFile(path)) {
        apply(*values);
    }
}

}  // namespace quenda::app::LogSettings
