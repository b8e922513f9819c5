/*
 * Sends two kinds of data to a server: log files created around a requested time range, and a text
 * report of connection lines. A log request picks files by creation date, zips each into the
 * logger's zip folder and hands the archive to the upload hooks. Connection lines are appended to
 * a report file, which is renamed aside, posted, and then deleted or merged back. Both jobs are
 * handed to the queue from LogHelper::uplogQueue. One lock guards the service URL and date reader,
 * another the report files; the report lock is not held during the post.
 */
#include "runtime/logupload/LogUpload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <system_error>

#include "runtime/execution/ExecutionHelper.h"
#include "runtime/files/FileHelper.h"
#include "runtime/http/HttpFields.h"
#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpResponseMemoryParser.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUploadAgentHooks.h"
#include "runtime/log/RollingFileLogger.h"
#include "runtime/http/URLRequest.h"
#include "runtime/http/URLResponseWrapper.h"
#include "runtime/files/ZipHelper.h"
#include "runtime/files/ZuBMFileContext.h"
#include "platform/foundation/PrivateFiles.h"

namespace fs = std::filesystem;

namespace quenda {

namespace {

constexpr int32_t kAllLogFileCount = 20;
constexpr double kReportTimeoutSeconds = 5.0;
constexpr const char* kReportFolder = "KorvaMacZu/ConnectionReport";
constexpr const char* kReportFile = "connectionData";
// Added to the report's own path, so both files share a folder and rename can swap them without
// copying.
constexpr const char* kSendingSuffix = ".sending";

// The reader is held by shared pointer so that fileCreationDate can take its own reference under
// the lock and call it after unlocking.
struct UploadState {
    std::mutex mutex;  // the service URL and the date reader
    std::string logServiceURL;
    std::shared_ptr<const LogUpload::FileDateReader> dateReader;
};

UploadState& uploadState() {
    // Never deleted, so a task still running while the process exits cannot meet a destroyed
    // mutex.
    static auto* state = new UploadState;  // lives to the end of the process
    return *state;
}

// Appending to the connection report, and moving its files around, happen under this lock.
std::mutex& connectionDataMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

// Prefers the birth time and falls back to the last modification where the file system reports no
// birth time. Without either the result is empty, and uploadRange leaves the file out.
std::optional<double> fileSystemCreationDate(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) !=
        0) {
        return std::nullopt;
    }
    const auto seconds = [](const statx_timestamp& t) {
        // Keeps the fraction of a second: 5 s and 250000000 ns give 5.25. Files created within the
        // same second can thus remain separate keys in uploadRange.
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    // statx can succeed without supplying every requested field; the returned mask tells which
    // ones are filled in.
    if ((info.stx_mask & STATX_BTIME) != 0) {
        return seconds(info.stx_btime);
    }
    if ((info.stx_mask & STATX_MTIME) != 0) {
        return seconds(info.stx_mtime);
    }
    return std::nullopt;
}

// A date as the log shows dates: "yyyy-MM-dd HH:mm:ss +0000".
std::string describeDate(double seconds) {
    const auto whole = static_cast<time_t>(seconds);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &tm);
    return buffer;
}

// The archive name of a log file: its creation time "yyyyMMddHHmmss", local time.
std::string archiveName(double seconds) {
    const auto whole = static_cast<time_t>(seconds);
    std::tm tm{};
    localtime_r(&whole, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &tm);
    return buffer;
}

// The parameters as they may be logged: values under names that speak of secrets redacted.
nlohmann::json redactedParams(const nlohmann::json& value) {
    if (value.is_array()) {
        nlohmann::json out = nlohmann::json::array();
        for (const auto& item : value) {
            out.push_back(redactedParams(item));
        }
        return out;
    }
    if (!value.is_object()) {
        // A plain value carries no name of its own, so it passes unchanged; the object branch
        // below decides by key before it recurses.
        return value;
    }
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, item] : value.items()) {
        if (HttpFields::isSensitiveName(key)) {
            // A string is taken without JSON quotes. Any other value, even a whole object or
            // array, becomes its JSON text and is redacted as one piece, so nothing nested under a
            // sensitive name is visited separately.
            const std::string text = item.is_string() ? item.get<std::string>() : item.dump();
            out[key] = HttpFields::redactedValue(key, text);
        } else {
            out[key] = redactedParams(item);
        }
    }
    return out;
}

std::string describeParams(const nlohmann::json& params) {
    if (params.is_null()) {
        return "(null)";
    }
    // The replace handler puts a substitute character in place of invalid UTF-8, where the default
    // handler would throw from this dump.
    return redactedParams(params).dump(4, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool appendBytes(const std::string& path, const std::string& bytes) {
    // Without O_CREAT a missing file makes this fail, so callers check for existence first and
    // create a new report through writeAtomically.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool written = FileHelper::writeAll(fd, bytes.data(), bytes.size());
    // The close stands first so that it runs even after a failed write; an error reported by
    // either makes the result false.
    return ::close(fd) == 0 && written;
}

// Writes a new file whole: to a temporary name first, then renamed into place.
bool writeAtomically(const std::string& path, const std::string& bytes) {
    const std::string temporary = path + ".tmp";
    // O_TRUNC clears what an interrupted earlier attempt may have left under the temporary name.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    // The data is synced before the rename, so the final name does not come to stand for contents
    // that are not yet on disk.
    const bool written = FileHelper::writeAll(fd, bytes.data(), bytes.size()) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

// An empty file gives an empty string, while a failed open or read gives no value. Callers rely on
// the difference to avoid treating unreadable lines as if there were none.
std::optional<std::string> readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string out;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// Looks at the entry itself, so a symbolic link counts even if its target is gone. Any lstat
// failure counts as absent.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// Puts the lines of an unfinished send back in front of the report (called under the lock):
// the report's newer lines are added to the sending file, which then becomes the report.
void mergeBack(const std::string& sending, const std::string& report) {
    if (exists(report)) {
        const auto newer = readWhole(report);
        if (!newer || !appendBytes(sending, *newer)) {
            QUENDA_LOG(3, "connection report: cannot merge the unsent lines back (%s)",
                       std::strerror(errno));
            return;  // both files stay; the next upload tries again
        }
    }
    // The rename replaces the report in one step. With "a" and "b" in the sending file and "c" in
    // the report, the sending file by now holds a, b, c, and becomes the report in that order.
    if (::rename(sending.c_str(), report.c_str()) != 0) {
        QUENDA_LOG(3, "connection report: cannot restore the unsent lines (%s)",
                   std::strerror(errno));
    }
}

// Only status 200 counts as taken; another success status such as 204 gives false, and the caller
// keeps the lines for a later upload.
bool postReport(const std::string& url, const std::string& body) {
    auto request = std::make_shared<URLRequest>(url);
    request->setHTTPMethod("POST");
    request->setTimeoutInterval(kReportTimeoutSeconds);
    (void)request->setValue(std::string(), "User-Agent");
    request->setHTTPBody(Bytes(body.begin(), body.end()));
    // Exceptions become a false result, so sendConnectionReport still reaches the step that merges
    // the lines back.
    try {
        const auto wrapper =
            HttpHelper::sendRequest(request, std::make_shared<HttpResponseMemoryParser>(), nullptr);
        const auto response = wrapper ? wrapper->httpResponse() : nullptr;
        return response && response->statusCode() == 200;
    } catch (const Exception& e) {
        QUENDA_LOG(2, "connection report not taken: %s: %s", e.name().c_str(), e.reason().c_str());
    } catch (const std::exception& e) {
        QUENDA_LOG(2, "connection report not taken: %s", e.what());
    }
    return false;
}

void sendConnectionReport() {
    const std::string report = LogUpload::getConnectionDataFilePath();
    if (report.empty()) {
        return;
    }
    const std::string sending = report + kSendingSuffix;
    const std::string base = LogUpload::logServiceURL();
    std::string body;
    {
        // The lock covers everything up to reading the body, so no line can be appended between
        // the checks, the rename and the read.
        std::lock_guard lock(connectionDataMutex());
        if (exists(sending)) {
            mergeBack(sending, report);  // left by a send that never ended
        }
        if (!exists(report)) {
            return;
        }
        // Checked after the merge above, so lines left by an unfinished send return to the report
        // even when no service is set.
        if (base.empty()) {
            QUENDA_LOG(2, "connection report kept: no log service is set");
            return;
        }
        if (::rename(report.c_str(), sending.c_str()) != 0) {
            QUENDA_LOG(3, "connection report: cannot set it aside for sending (%s)",
                       std::strerror(errno));
            return;
        }
        auto bytes = readWhole(sending);
        if (!bytes) {
            mergeBack(sending, report);
            return;
        }
        body = std::move(*bytes);
    }
    std::fprintf(stderr, "Upload crash report to server\n");
    // Posted without the lock: appendConnectionData can meanwhile start a fresh report under the
    // original name, which mergeBack joins on if the send fails. The base has no trailing slash,
    // because setLogServiceURL strips it.
    const bool taken = postReport(base + "/net/", body);
    std::lock_guard lock(connectionDataMutex());
    if (taken) {
        ::unlink(sending.c_str());
    } else {
        mergeBack(sending, report);
    }
}

// Takes its own copy of the parameters because "logname" is rewritten for each archive.
void uploadRange(int64_t startTime, int64_t endTime, const std::string& dstUrl,
                 nlohmann::json params) {
    std::map<double, std::string> byDate;
    for (const auto& path : LogUpload::getAllLogFiles()) {
        QUENDA_LOG(1, "遍历所有文件： %s ", path.c_str());
        if (const auto date = LogUpload::fileCreationDate(path)) {
            byDate[*date] = path;  // a later file of the same date replaces the earlier
        }
    }
    // Newest first: everything created from the start on, plus the newest file created before
    // the start, which holds the range's beginning.
    QUENDA_LOG(1, "找到比start大的文件");
    std::vector<double> taken;
    // For files created at 100, 200, 300 and 400 with start 250 and end 350, this takes 400, 300
    // and 200, stopping at 200 as the first date before the start. The end filter below then drops
    // 400, leaving 300 and 200.
    for (auto it = byDate.rbegin(); it != byDate.rend(); ++it) {
        taken.push_back(it->first);
        QUENDA_LOG(1, "找到比start大的文件的日期 %s", describeDate(it->first).c_str());
        // Tested after the push, so the file that ends the loop is itself included. A file created
        // exactly at the start does not end it, and one older file is still taken.
        if (it->first < static_cast<double>(startTime)) {
            break;
        }
    }
    QUENDA_LOG(1, "找到比end 小的文件");
    std::vector<double> kept;
    for (double date : taken) {
        if (date <= static_cast<double>(endTime)) {
            kept.push_back(date);
            QUENDA_LOG(1, "找到比end 小的文件的日期 %s", describeDate(date).c_str());
        }
    }
    // Reached with no dated files, or when every file taken was created after the end.
    if (kept.empty()) {
        QUENDA_LOG(1, "没有找到相应的文件");
        return;
    }
    const std::string zipFolder = LogHelper::fileLogger().ziplogFolder();
    RollingFileLogger::makePrivateFolder(zipFolder);
    for (double date : kept) {
        const std::string& source = byDate[date];
        QUENDA_LOG(1, " 开始时间： %s", describeDate(static_cast<double>(startTime)).c_str());
        QUENDA_LOG(1, " 文件创建时间： %s", describeDate(date).c_str());
        QUENDA_LOG(1, " 结束时间： %s", describeDate(static_cast<double>(endTime)).c_str());
        const std::string name = archiveName(date);
        const std::string archive = (fs::path(zipFolder) / name).string();
        const bool zipped = ZipHelper::zipSourcePath(source, archive);
        QUENDA_LOG(1, "源文件：%s   || \n 压缩文件： %s  \n|| 成功否: %d", source.c_str(),
                   archive.c_str(), zipped ? 1 : 0);
        // One file that cannot be zipped does not stop the others.
        if (!zipped) {
            continue;
        }
        QUENDA_LOG(1, " 开始上传 zip file %s ", archive.c_str());
        params["logname"] = name;
        LogUploadAgentHooks::uploadZipLogFilePath(archive, dstUrl, params);
    }
}

std::vector<std::string> existingLogFiles(int32_t count) {
    std::vector<std::string> files;
    // Index 0 is the current file and higher ones are older. A gap in the numbering is skipped
    // rather than ending the search, and a count of zero or less gives an empty list.
    for (int32_t index = 0; index < count; ++index) {
        std::string path = LogHelper::fileLogger().getLogFileAtIndex(index);
        if (exists(path)) {
            files.push_back(std::move(path));
        }
    }
    return files;
}

}  // namespace

std::vector<std::string> LogUpload::getAllLogFiles() {
    return existingLogFiles(kAllLogFileCount);
}

std::vector<std::string> LogUpload::getLogFilesForReport() {
    return existingLogFiles(LogHelper::uploadFileMaxCount());
}

// Never overwrites: an existing target is left as it is. Copy errors are dropped, so a caller that
// needs the result must look for the target itself.
void LogUpload::copyFile(const std::string& sourcePath, const std::string& targetPath) {
    if (sourcePath.empty() || targetPath.empty() || exists(targetPath)) {
        return;
    }
    std::error_code ignored;
    fs::copy_file(sourcePath, targetPath, fs::copy_options::none, ignored);
}

// The first two arguments are not used. Parameters that are not a JSON object end the call before
// anything is queued, since uploadRange stores "logname" by key.
void LogUpload::uploadLogFileToServer(const std::string&, const std::string&, int64_t startTime,
                                      int64_t endTime, const std::string& dstUrl,
                                      const nlohmann::json& params) {
    QUENDA_LOG(1, " 上传参数为 ： %s", describeParams(params).c_str());
    if (!params.is_object()) {
        QUENDA_LOG(1, "上传参数为空 ： %s", describeParams(params).c_str());
        return;
    }
    // The task holds copies of its values, so it does not depend on the caller's strings and JSON
    // staying alive.
    ExecutionHelper::invokeQueue(LogHelper::uplogQueue(),
                                 [startTime, endTime, dstUrl, params = nlohmann::json(params)] {
                                     uploadRange(startTime, endTime, dstUrl, params);
                                 });
}

void LogUpload::upLoadLogFilesWhenLogInAfter() {
    LogUploadAgentHooks::upLoadZipFilesWhenLogInAfter();
}

// Creates the report folder on the way, so asking for the path has a side effect on disk. An empty
// result means there is no root path or the folder is not there afterwards; both users of the
// report check for it.
std::string LogUpload::getConnectionDataFilePath() {
    const std::string root = ZuBMFileContext::rootPathForMode(ZuBMFileContext::kModeCaches);
    if (root.empty()) {
        return {};
    }
    const fs::path folder = fs::path(root) / kReportFolder;
    std::error_code error;
    PrivateFiles::makeFolder(folder.string());
    if (!fs::is_directory(folder, error)) {
        return {};
    }
    return (folder / kReportFile).string();
}

void LogUpload::appendConnectionData(const std::string& line) {
    const std::string path = getConnectionDataFilePath();
    if (path.empty()) {
        QUENDA_LOG(3, "getConnectionDataFilePath return nil.");
        return;
    }
    const std::string bytes = line + "\n";
    std::lock_guard lock(connectionDataMutex());
    // The existence check needs the lock too: a send may have just renamed the report aside, and
    // then this line starts a new file.
    const bool saved = exists(path) ? appendBytes(path, bytes) : writeAtomically(path, bytes);
    if (!saved) {
        QUENDA_LOG(3, "Failed to save connection data.");
    }
}

void LogUpload::uploadConnectionDataReport() {
    ExecutionHelper::invokeQueue(LogHelper::uplogQueue(), [] { sendConnectionReport(); });
}

void LogUpload::setLogServiceURL(std::string baseURL) {
    // Strips every trailing slash, so "host//" becomes "host". A value of slashes alone ends up
    // empty, which counts as no service set.
    while (!baseURL.empty() && baseURL.back() == '/') {
        baseURL.pop_back();
    }
    std::lock_guard lock(uploadState().mutex);
    uploadState().logServiceURL = std::move(baseURL);
}

std::string LogUpload::logServiceURL() {
    std::lock_guard lock(uploadState().mutex);
    return uploadState().logServiceURL;
}

void LogUpload::setFileDateReader(FileDateReader reader) {
    // An empty function is stored as a null pointer, which brings back the file system's dates.
    auto shared = reader ? std::make_shared<const FileDateReader>(std::move(reader)) : nullptr;
    std::lock_guard lock(uploadState().mutex);
    uploadState().dateReader = std::move(shared);
}

std::optional<double> LogUpload::fileCreationDate(const std::string& path) {
    std::shared_ptr<const FileDateReader> reader;
    {
        std::lock_guard lock(uploadState().mutex);
        reader = uploadState().dateReader;
    }
    // Called after unlocking, because the mutex is not recursive and a reader that used this
    // class's settings would deadlock. The local reference keeps the reader alive if it is
    // replaced meanwhile.
    return reader ? (*reader)(path) : fileSystemCreationDate(path);
}

}  // namespace quenda
