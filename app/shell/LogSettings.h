#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quenda::app {

// The log settings file "logSetting.cfg": "KEY=value" lines that let support staff change the
// log's level, rolling-file size and count, report size and real-time forwarding.
namespace LogSettings {

inline constexpr int kCurrentVersion = 4;

// The settings a file asked for; an absent key leaves that setting as it is.
struct Values {
    std::optional<int64_t> outputLevel;
    std::optional<int64_t> fileMaxSize;
    std::optional<int32_t> fileMaxCount;
    std::optional<int32_t> uploadMaxCount;
    std::optional<int32_t> realTimeLog;
};

// "<documents>/Share/App/logSetting.cfg".
std::string defaultPath();
// The six default lines, without a line break after the last.
std::string defaultFileText();
// For every line and key: a line beginning with "KEY=" gives the rest, trimmed of spaces, when
// that is not empty; a later line replaces an earlier one.
std::map<std::string, std::string> parseLines(const std::vector<std::string>& lines,
                                              const std::vector<std::string>& keys);
// Reads the file at `path`: a missing or unreadable file, or one of a version below 4, is
// replaced by the default file and nothing is applied (nullopt). Otherwise the values found.
std::optional<Values> readSettingsFile(const std::string& path);
// Hands the values to the log.
void apply(const Values& values);
// What the UI manager runs once at start: read and apply.
void checkLogSettings(const std::string& path = defaultPath());

}  // namespace LogSettings
}  // namespace quenda::app
