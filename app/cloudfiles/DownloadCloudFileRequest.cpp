/*
 * Fetches one cloud file or video and puts it under a free name in its folder. A request is built
 * from a message or from a file-list entry, and its download type and chat type choose the route.
 * Three routes first ask the agent for a signed URL, while the plain personal one passes the path
 * straight to the agent. They all write to a temporary file and meet in finish, which checks the
 * size, moves the file and records it in the store. Failures travel as exceptions, and a guard
 * object removes the temporary file on the way out.
 */
#include "app/cloudfiles/DownloadCloudFileRequest.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/files/FileHelper.h"
#include "runtime/base/JsonReader.h"
#include "runtime/log/LogHelper.h"
#include "model/media/CloudFileDataProvider.h"

namespace quenda::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Bounds how much of a wrong-sized download is read into memory: a file above 65536 bytes is not
// examined as an error answer.
constexpr int64_t kLargestParsedBody = 64 * 1024;

double nowMilliseconds() {
    return std::floor(std::chrono::duration<double, std::milli>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count());
}

// Uses lstat, so a link whose target is gone still counts as taken.
bool pathTaken(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Moves without ever replacing what is at the target.
bool moveNoReplace(const std::string& from, const std::string& to, std::string& error) {
    // The test for an existing target and the move are one step in the kernel, so a file that
    // appears at the target just before is not overwritten.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL || errno == ENOSYS) {
        // A file system without the flag: a hard link fails on an existing target too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
    }
    // Holds the error of the last call that failed: the link's when the fallback was tried,
    // otherwise the rename's.
    error = std::strerror(errno);
    return false;
}

// A download's temporary file (and the file it was received as, when another), removed when
// the download ends without moving it to its place: every failure, thrown or not, and a cancel.
class DownloadLeftover {
  public:
    // The temporary path is the first entry, which temporary() and receivedAs() rely on.
    explicit DownloadLeftover(std::string temporary) { paths_.push_back(std::move(temporary)); }
    // A copy would remove the same files a second time, possibly after the original had been
    // marked as placed.
    DownloadLeftover(const DownloadLeftover&) = delete;
    DownloadLeftover& operator=(const DownloadLeftover&) = delete;
    ~DownloadLeftover() {
        for (const std::string& path : paths_)
            ::unlink(path.c_str());
    }
    // Must not be called after placed(), which empties the list that front() reads.
    const std::string& temporary() const { return paths_.front(); }
    // Call this as soon as the agent returns and before any check that can throw, so that a file
    // received under another name is removed as well.
    void receivedAs(const std::optional<std::string>& received) {
        if (received && !received->empty() && *received != paths_.front())
            paths_.push_back(*received);
    }
    // The file went to its place: nothing is left to remove.
    void placed() { paths_.clear(); }

  private:
    std::vector<std::string> paths_;
};

std::string senderName(const std::shared_ptr<ZuBMBaseCharacter>& sender) {
    return sender ? sender->userName().value_or("") : std::string();
}

}  // namespace

// Returns null when the content is neither a cloud file nor a video; the caller has to handle
// that.
std::shared_ptr<DownloadCloudFileRequest> DownloadCloudFileRequest::requestWithMessage(
    const ZuBMMessage& message, const std::shared_ptr<ZuBMMessageContent>& content,
    const std::string& downloadFolder, CloudFileChatPtr chat, std::shared_ptr<CloudFileEnv> env) {
    auto cloud = std::dynamic_pointer_cast<ZuBMMessageContentCloud>(content);
    auto video = std::dynamic_pointer_cast<ZuBMMessageContentVideo>(content);
    if (!cloud && !video)
        return nullptr;
    auto request = std::make_shared<DownloadCloudFileRequest>(env);
    // The name and type come from the message and later become part of a path, so both go through
    // the component filters first.
    const std::string name = safeFileComponent(cloud ? cloud->name : video->name);
    const std::string ext = safeExtension(cloud ? cloud->type : video->type);
    // A video has no cPath of its own here; its fid takes that role in the calls to the agent.
    request->setCPath(cloud ? cloud->cPath : video->fid);
    request->setFileName(name + ext);
    request->setFileNamePart(name);
    request->setFileExtPart(ext);
    // A negative size becomes 0. Cast directly, -1 would turn into 18446744073709551615.
    request->setSize(static_cast<uint64_t>(std::max<int64_t>(cloud ? cloud->size : video->size, 0)));
    request->setRequestId(message.s_basemsgid());
    request->setSender(message.addresser());
    request->setFileId(cloud ? cloud->fileID : video->fileID);
    if (cloud) {
        request->setDownloadFolder(downloadFolder);
        // This type changes the route in a Person chat only; group and topic chats take their own
        // route whatever it is.
        request->setDownloadType(cloud->transType == 9 ? kTypePersonTrask : kTypeFile);
    } else {
        request->setDownloadFolder(env ? env->videoFolder : downloadFolder);
        request->setDownloadType(kTypeVideo);
    }
    request->setContext(std::move(chat));
    request->setStatus(kCloudFileWaiting);
    return request;
}

// Builds a request for an entry of a file list, which has no message behind it. The id is
// therefore 0, and that value later selects the clock-based temporary name and the store record
// keyed by cPath.
std::shared_ptr<DownloadCloudFileRequest> DownloadCloudFileRequest::requestWithFileInfo(
    const json& info, CloudFileChatPtr chat, std::shared_ptr<CloudFileEnv> env) {
    // Gives a string value without quotes, any other value as its JSON text (the number 123 gives
    // "123"), and an empty string for a missing key.
    auto text = [&info](const char* key) {
        const auto it = info.find(key);
        if (it == info.end())
            return std::string();
        return it->is_string() ? it->get<std::string>() : it->dump();
    };
    auto request = std::make_shared<DownloadCloudFileRequest>(env);
    const std::string fid = text("fid");
    request->setCPath(fid);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, "_%.0f", nowMilliseconds());
    // The time suffix tells repeated downloads of one fid apart: "abc" at 1700000000000 ms becomes
    // "abc_1700000000000".
    request->setFileId(fid + suffix);
    const std::string fn = text("fn");
    // Only the last extension is split off: "report.tar.gz" gives the stem "report.tar" and ".gz".
    // For "name." the extension is a lone dot, so the size test keeps the whole text as the stem.
    const std::string ext = fs::path(fn).extension().string();
    const std::string stem = ext.size() > 1 ? fn.substr(0, fn.size() - ext.size()) : fn;
    request->setFileNamePart(safeFileComponent(stem));
    request->setFileExtPart(ext.size() > 1 ? safeExtension(ext) : std::string());
    request->setFileName(request->fileNamePart() + request->fileExtPart());
    // The size may arrive as a number or as text; the text "2048" gives 2048, and text that does
    // not start with a number gives 0.
    const auto sizeValue = info.find("fs");
    if (sizeValue != info.end())
        request->setSize(static_cast<uint64_t>(
            sizeValue->is_number() ? sizeValue->get<int64_t>() : std::atoll(text("fs").c_str())));
    request->setDownloadFolder(text("folder"));
    request->setFileMd5(text("fm"));
    request->setFileUpTime(text("ut"));
    request->setFileUperName(text("up"));
    request->setRequestId(0);
    request->setDownloadType(kTypeFile);
    // The entry carries only the uploader's name, so the sender is worked out by comparing it with
    // the peer's name: equal means the peer sent the file, anything else is taken as the current
    // user.
    if (chat && chat->chatType() == ZUBMChatType::Person) {
        const auto target = chat->target();
        if (target && target->userName().value_or("") == text("up")) {
            request->setSender(target);
        } else {
            LogHelper::logWithLevelAndFormat(1, "uploader %s is not the chat's peer %s",
                                             text("up").c_str(), senderName(target).c_str());
            request->setSender(env && env->currentUser ? env->currentUser() : nullptr);
        }
    }
    // Moved last, because the sender choice above still reads chat.
    request->setContext(std::move(chat));
    request->setStatus(kCloudFileWaiting);
    return request;
}

std::string DownloadCloudFileRequest::objId() const {
    return "cloud_download_" + std::to_string(static_cast<int64_t>(requestId()));
}

// The name parts and the folder are returned as copies made under the lock, so a reader never
// holds a string that another thread is replacing.
std::string DownloadCloudFileRequest::fileNamePart() const {
    std::lock_guard lock(partsMutex_);
    return fileNamePart_;
}
void DownloadCloudFileRequest::setFileNamePart(std::string value) {
    std::lock_guard lock(partsMutex_);
    fileNamePart_ = std::move(value);
}
std::string DownloadCloudFileRequest::fileExtPart() const {
    std::lock_guard lock(partsMutex_);
    return fileExtPart_;
}
void DownloadCloudFileRequest::setFileExtPart(std::string value) {
    std::lock_guard lock(partsMutex_);
    fileExtPart_ = std::move(value);
}
std::string DownloadCloudFileRequest::downloadFolder() const {
    std::lock_guard lock(partsMutex_);
    return downloadFolder_;
}
void DownloadCloudFileRequest::setDownloadFolder(std::string value) {
    std::lock_guard lock(partsMutex_);
    downloadFolder_ = std::move(value);
}

void DownloadCloudFileRequest::updateStatusForProgress(const Dictionary& data) {
    CloudFileRequest::updateStatusForProgress(data);
    // A report without a speed sets it to 0, so that an earlier figure does not stay on show.
    const auto* speed = dictionaryValue<double>(data, "downloadSpeed");
    setSpeed(speed ? *speed : 0);
}

void DownloadCloudFileRequest::reportFailure(const ExceptionPtr& exception) {
    if (downloadType() != kTypeVideo) {
        CloudFileRequest::reportFailure(exception);
        return;
    }
    // A video shows why it cannot be downloaded in its bubble, not in a tip line.
    const int64_t code = errorCode();
    // Stays empty for codes not listed below, and the store is then left untouched; the policy's
    // handling of the exception runs in either case.
    std::optional<int64_t> reason;
    if (code == 30014 || code == 30015 || code == 30016 || code == 30018 || code == -2)
        reason = 2;
    else if (code == 30024)
        reason = 1;
    if (reason)
        if (const auto store = env_->store())
            store->setVideoInfo(std::to_string(static_cast<int64_t>(requestId())), *reason);
    CloudFilePolicy::handleVideoException(exception, *this);
}

// The word for the chat kind in the agent's signing calls. A topic is tested first and wins even
// with groupByDefault set; without that flag a chat that is neither topic nor group gives an empty
// word.
std::string DownloadCloudFileRequest::typeWord(bool groupByDefault) const {
    const auto chat = context();
    if (chat && chat->targetIsTopic())
        return "topic";
    if (groupByDefault || (chat && chat->targetIsGroup()))
        return "group";
    return {};
}

// Video is tested before the chat type, so a video sent in a group still takes the personal signed
// route. The Person test with kTypePersonTrask has to stand before the plain Person test, which
// would otherwise catch those requests.
void DownloadCloudFileRequest::startFileTransport(const Control& control) {
    const auto chat = context();
    const ZUBMChatType type = chat ? chat->chatType() : ZUBMChatType::None;
    if (downloadType() == kTypeVideo)
        startTraskPersonalFileTransport(control);
    else if (type == ZUBMChatType::Group || type == ZUBMChatType::Topic)
        startGroupOrTopicFileTransport(control);
    else if (type == ZUBMChatType::Person && downloadType() == kTypePersonTrask)
        startPersonalTraskFileDownLoad(control);
    else if (type == ZUBMChatType::Person)
        startPersonalFileTransport(control);
}

// With a message id the name is fixed: id 42 gives "file-42.download" on each attempt. Without one
// the name comes from the clock.
std::string DownloadCloudFileRequest::temporaryPath() {
    const std::string folder = downloadFolder();
    std::error_code ec;
    // The error_code overload keeps a failure to create the folder from throwing here.
    fs::create_directories(folder, ec);
    std::string path;
    if (requestId() != 0) {
        path = folder + "/file-" + std::to_string(static_cast<int64_t>(requestId())) + ".download";
        // Our own name: whatever is planted there (a link) goes, never followed.
        struct stat st {};
        // Uses lstat to look at the entry itself, not at what a link points to. A regular file
        // from an earlier attempt is left in place.
        if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            ::unlink(path.c_str());
        return path;
    }
    double ms = nowMilliseconds();
    char name[64];
    // Steps one millisecond at a time past names in use: if 1700000000000 is taken, 1700000000001
    // is tried next.
    do {
        std::snprintf(name, sizeof name, "/file-%.0f.download", ms);
        path = folder + name;
        ms += 1;
    } while (pathTaken(path));
    return path;
}

// Returns only for an answer whose code is the number 0, so callers may dereference the answer
// afterwards. A missing answer or code is thrown as gfs_err 8, a code that is not a number as -1,
// and any other code as itself.
void DownloadCloudFileRequest::checkZuServerCode(const std::shared_ptr<json>& answer,
                                                 const std::string& reason) {
    if (!answer || !answer->contains("code"))
        throw Exception("CloudFileException", reason, {{"gfs_err", int64_t{8}}});
    const json& value = (*answer)["code"];
    const int64_t code = value.is_number() ? value.get<int64_t>() : -1;
    if (code == 0)
        return;
    throw Exception("CloudFileException", reason, {{"gfs_err", code}, {"code", code}});
}

// Returns only when the file has exactly the size the request expects. Otherwise it throws, and
// the kind of exception depends on what the file holds: say 5000 bytes were expected and 120 came.
// A JSON object with error_code 31066 means the file does not exist, another JSON object is a
// server error, and anything else is a damaged file.
void DownloadCloudFileRequest::checkDownloadFile(const std::string& path) {
    const int64_t n = FileHelper::getFileSize(path);
    // The sign is tested before the cast, since a negative result would become a huge unsigned
    // number.
    if (n >= 0 && static_cast<uint64_t>(n) == size())
        return;
    // Stays null when the file is too large to examine, which leads to the damaged-file branch.
    json body;
    if (n >= 0 && n <= kLargestParsedBody) {
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        body = JsonReader::read(text);
        LogHelper::logWithLevelAndFormat(1, "dohttp: %s", body.is_object() ? body.dump().c_str() : "");
    }
    if (body.is_object()) {
        const auto code = body.find("error_code");
        if (code != body.end() && code->is_number_integer() && code->get<int64_t>() == 31066) {
            const auto msg = body.find("error_msg");
            throw Exception("CloudFileNotFoundException",
                            msg != body.end() && msg->is_string() ? msg->get<std::string>()
                                                                  : "file does not exist");
        }
        throw Exception("ServerOperationException",
                        "Message file size does not match the downloaded real file.");
    }
    // A body of another size that is no error answer is a damaged file: it is not kept.
    LogHelper::logWithLevelAndFormat(1, "下载文件大小不一致，文件可能已经损坏:%s", path.c_str());
    ::unlink(path.c_str());
    throw Exception("FileIOException", "The downloaded file does not have the expected size.",
                    {{"filePath", path}});
}

// The one route without a signing step, and the one that passes velm as true to finish.
void DownloadCloudFileRequest::startPersonalFileTransport(const Control& control) {
    // Created before the agent is called, so that an exception from the transfer also removes the
    // temporary file.
    DownloadLeftover leftover(temporaryPath());
    const auto sender = this->sender();
    const auto received = env_->agent->downloadCloudFile(
        cPath(), sender ? sender->uid() : 0, senderName(sender), leftover.temporary(), control);
    leftover.receivedAs(received);
    if (finish(received, leftover.temporary(), control, true))
        leftover.placed();
}

// The shared tail of the three signed routes. The part control goes with the transfer itself,
// while the whole control is what finish asks about cancelling.
void DownloadCloudFileRequest::downloadFromTrask(const std::string& url, const std::string& sign,
                                                 const Control& part, const Control& control) {
    DownloadLeftover leftover(temporaryPath());
    const auto received = env_->agent->traskDownloadFile(url, leftover.temporary(), sign, part);
    leftover.receivedAs(received);
    // A false result leaves the guard armed, so a cancelled or empty download is cleaned up when
    // this method returns.
    if (finish(received, leftover.temporary(), control, false))
        leftover.placed();
}

void DownloadCloudFileRequest::startTraskPersonalFileTransport(const Control& control) {
    const Control a = control ? control->getSplitControl(95) : nullptr;
    const auto chat = context();
    const auto sender = this->sender();
    const auto grant = env_->agent->personFileDownloadsign(
        sender ? sender->uid() : 0, chat && chat->target() ? chat->target()->uid() : 0, cPath(),
        typeWord(false), control);
    // Must come before the grant is read below, because the agent's answer may be null or a
    // refusal.
    checkZuServerCode(grant, "personalFileDownloadsign");
    const Control b = a ? a->getSplitControl(95) : nullptr;
    downloadFromTrask((*grant).value("url", std::string()), (*grant).value("sign", std::string()),
                      b, control);
}

// Like the other signed routes, but the signing call needs a host, so that has to be known first.
void DownloadCloudFileRequest::startPersonalTraskFileDownLoad(const Control& control) {
    // Asked for only while empty; a host that was found stays on the request and is reused if it
    // is started again.
    if (host().empty())
        setHost(queryTraskHost(control ? control->getSplitControl(0.1) : nullptr));
    const Control d = control ? control->getSplitControl(95) : nullptr;
    const Control e = d ? d->getSplitControl(5) : nullptr;
    const auto chat = context();
    const auto sender = this->sender();
    const auto grant = env_->agent->personalTraskFileDownloadsign(
        sender ? sender->uid() : 0, chat && chat->target() ? chat->target()->uid() : 0, cPath(),
        std::string(), host(), e);
    checkZuServerCode(grant, "personalTraskFileDownloadsign");
    const Control f = d ? d->getSplitControl(95) : nullptr;
    downloadFromTrask((*grant).value("url", std::string()), (*grant).value("sign", std::string()),
                      f, control);
}

void DownloadCloudFileRequest::startGroupOrTopicFileTransport(const Control& control) {
    const Control a = control ? control->getSplitControl(95) : nullptr;
    const auto chat = context();
    // The id sent is that of the chat's target, or the chat's own uid when there is no target. The
    // word defaults to "group", so only a topic is named differently.
    const auto grant = env_->agent->cloudFileDownloadsign(
        chat && chat->target() ? chat->target()->uid() : (chat ? chat->uid() : 0), cPath(),
        typeWord(true), control);
    checkZuServerCode(grant, "cloudFileDownloadsign");
    const Control b = a ? a->getSplitControl(95) : nullptr;
    downloadFromTrask((*grant).value("url", std::string()), (*grant).value("sign", std::string()),
                      b, control);
}

// Returns true only once the file is at its final place, which tells the caller to disarm its
// guard. A cancel or a missing file gives false, while a wrong size or a failed move throws.
bool DownloadCloudFileRequest::finish(const std::optional<std::string>& received,
                                      const std::string& temporary, const Control& control,
                                      bool velm) {
    // A cancel can show on the task or on the control, so both are asked, before the file is
    // checked or moved.
    const auto task = this->task();
    if ((task && task->isCanceled()) || (control && control->isCancelled()))
        return false;
    if (!received || received->empty())
        return false;
    // Checked before the move, so that a file of the wrong size never appears under its final
    // name.
    checkDownloadFile(*received);
    const std::string folder = downloadFolder();
    const std::string target =
        CloudFilePolicy::generateUniqueFilePath(folder, fileNamePart(), fileExtPart());
    std::string error;
    // The unique name was free when it was chosen; if something has taken it since, the move fails
    // instead of replacing it.
    if (!moveNoReplace(*received, target, error))
        throw Exception("FileIOException",
                        "Failed to move file from " + temporary + " to " + target,
                        {{"error", error}});
    setLocalFilePath(target);
    setBookmarkData(bookmarkFor(target));
    const auto chat = context();
    const auto sender = this->sender();
    // The uploader's name from a file list takes precedence; a request made from a message has
    // none set by its builder and uses the sender's name.
    const std::string up = !fileUperName().empty() ? fileUperName() : senderName(sender);
    json data{{"transType", "down"},
              {"char_type", static_cast<uint32_t>(chat ? chat->chatTypeCode() : 0)},
              {"char_id", chat && chat->target() ? chat->target()->uid() : (chat ? chat->uid() : 0)},
              {"up", up},
              {"fname", fileNamePart() + fileExtPart()}};
    const auto store = env_->store();
    // The file is already in place, so a missing store still counts as success; returning false
    // would not bring the file back.
    if (!store)
        return true;
    // A message download is recorded under its id, with an empty cPath when it came by the velm
    // route. A list download has no id and is recorded under its cPath.
    if (requestId() != 0) {
        store->saveCloudFileBookmarkData(std::to_string(static_cast<int64_t>(requestId())),
                                                 target, fileId(), bookmarkData(),
                                                 velm ? std::string() : cPath(), &data);
    } else if (!velm) {
        store->saveCloudFileBookmarkDataByCPath(cPath(), target, bookmarkData(), &data);
    } else {
        // This combination is only logged and gets no record in the store, but the moved file
        // stays and the result is still true.
        LogHelper::logWithLevelAndFormat(
            3,
            "Tag=[DownloadCloudFileRequest-Person-VELM]文件列表下载通道理论上只会走TRASK同道，一旦进入该分之，"
            "说明出现错误：fileID=%s,fileNam=%s, chatType=%d, chatID=%ld",
            fileId().c_str(), (fileNamePart() + fileExtPart()).c_str(),
            chat ? chat->chatTypeCode() : 0,
            static_cast<long>(chat && chat->target() ? chat->target()->uid() : 0));
    }
    return true;
}

}  // namespace quenda::app
