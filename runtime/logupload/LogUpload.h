#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quenda {

// The two ways diagnostics leave the client, beside the log itself (these are the log's class
// operations for uploads; see LogHelper for writing).
//
// Log upload for a time range: the log files that cover the range are packed one by one into
// ZIP archives in the file logger's zip folder (named by the file's creation time
// "yyyyMMddHHmmss", no extension) and handed to the session's log upload agent
// (LogUploadAgentHooks), which sends them. Runs on "uplogQueue".
//
// Connection report: one line per connection attempt in a small text file, posted whole to the
// log service's "/net/" endpoint and removed once the service answered 200. While a report is
// being sent its lines sit in a sending file next to it, so lines appended meanwhile go to a new
// report file; a send that fails puts the sent lines back in front of them.
class LogUpload {
  public:
    LogUpload() = delete;

    // The files of indices 0 to 19 of the current log folder that exist, index order (always
    // those 20 indices, whatever the configured file count).
    static std::vector<std::string> getAllLogFiles();
    // The same for indices 0 up to the upload file count minus one.
    static std::vector<std::string> getLogFilesForReport();
    // Copies the file to the target path when nothing exists there; errors are ignored.
    static void copyFile(const std::string& sourcePath, const std::string& targetPath);

    // Uploads the log files covering [startTime, endTime] (whole seconds since 1970): every
    // file created within the range, and the newest file created before its start (it holds the
    // range's beginning); newest first, each archive with "logname" set to its name in its own
    // copy of the parameters. The trace id and platform are the caller's and unused here. With
    // no parameters (null or not an object) only a log line is written.
    static void uploadLogFileToServer(const std::string& traceId, const std::string& plat,
                                      int64_t startTime, int64_t endTime, const std::string& dstUrl,
                                      const nlohmann::json& params);
    // Asks the agent to send again the archives whose upload did not finish.
    static void upLoadLogFilesWhenLogInAfter();

    // The connection report file ("" when no path can be formed); its folder is made when
    // missing. Under the caches root: KorvaMacZu/ConnectionReport/connectionData.
    static std::string getConnectionDataFilePath();
    // Appends the line and a line feed to the report. Safe from any thread.
    static void appendConnectionData(const std::string& line);
    // When there is a report, posts it on "uplogQueue" (POST, time-out 5 s, empty User-Agent,
    // the report as the body) and removes it after an answer with status 200; any other
    // outcome keeps its lines for the next upload.
    static void uploadConnectionDataReport();

    // The base URL of the log service ("https://host[:port]"); "/net/" is appended. Until it is
    // set nothing is posted and the report keeps growing.
    static void setLogServiceURL(std::string baseURL);
    static std::string logServiceURL();

    // A file's creation time in seconds since 1970, or nothing when it cannot be read: the file
    // system's birth time, or its modification time where the file system keeps no birth time.
    // Tests install their own reader (null restores the file system's).
    using FileDateReader = std::function<std::optional<double>(const std::string& path)>;
    static void setFileDateReader(FileDateReader reader);
    static std::optional<double> fileCreationDate(const std::string& path);
};

}  // namespace quenda
