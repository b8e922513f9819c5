/*
 * Keeps cloud file transfers in two lists, one for requests built from messages or saved records
 * and one for pane requests built from file info or a path, and runs them as tasks. A build method
 * reuses a matching request or adds a new one; startRequest picks a way to run it, and the ways
 * all end in run(), whose listeners update the request and fire it to the observers. A failure
 * goes through handleFailure, which may renew the passport and run the request once more. Each
 * list has its own lock, and where both are needed requestListLock_ is taken first. The rest finds
 * default folders, reports results and passes bookmark records to the store.
 */
#include "app/cloudfiles/CloudFileManager.h"

#include <cstdlib>
#include <fstream>

#include <QString>
#include <nlohmann/json.hpp>

#include "app/cloudfiles/CloudFileAgent.h"
#include "app/cloudfiles/CloudFileKeyText.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/kernel/TypedEventBinding.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/ui/OnMain.h"
#include "runtime/execution/EasyAsyncTask.h"
#include "runtime/events/EventPort.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/http/HttpResponseJSONParser.h"
#include "runtime/log/LogHelper.h"
#include "runtime/http/URLRequestOperation.h"
#include "runtime/http/URLResponseWrapper.h"
#include "model/media/CloudFileDataProvider.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

using nlohmann::json;

// Exceptions carry the HTTP answer under "response" in their user info; null means that the
// failure came without one, and the callers treat that as a normal case.
URLResponseWrapperPtr responseOf(const Exception& e) {
    if (const auto* r = dictionaryValue<URLResponseWrapperPtr>(e.userInfo(), "response"))
        return *r;
    return nullptr;
}

// Reads the integer "error_code" from the JSON body of a failed answer. A missing response, a body
// that is not a JSON object or a code of another type, such as the string "31062", gives nullopt,
// so handleFailure goes on to its general rules.
std::optional<int64_t> velmErrorCode(const Exception& e) {
    const auto response = responseOf(e);
    if (!response)
        return std::nullopt;
    // The pointer taken by any_cast points into this local, so it has to live as long as body is
    // used. The pointer form of any_cast gives null for another type instead of throwing.
    const std::any data = response->resultData();
    const JsonPtr* body = std::any_cast<JsonPtr>(&data);
    if (!body || !*body || !(*body)->is_object())
        return std::nullopt;
    const auto it = (*body)->find("error_code");
    if (it == (*body)->end() || !it->is_number_integer())
        return std::nullopt;
    return it->get<int64_t>();
}

// Both the name and the code must match. An exception without a "code" yields an empty optional,
// which never equals a number, so it does not match even when code is 0.
bool hasCode(const Exception& e, const char* name, int64_t code) {
    return e.name() == name && dictionaryInteger(e.userInfo(), "code") == code;
}

std::string chatLine(const CloudFileChatPtr& chat) {
    return chat ? std::to_string(chat->chatTypeCode()) : "0";
}

}  // namespace

// The way to make a manager that can report: the event port needs a shared_ptr to its owner, which
// does not exist yet inside the constructor. fire() and run() call shared_from_this(), so the
// manager must be owned by a shared_ptr as well.
std::shared_ptr<CloudFileManager> CloudFileManager::create(std::shared_ptr<CloudFileEnv> env,
                                                           Links links,
                                                           std::string downloadFolder) {
    auto manager = std::make_shared<CloudFileManager>(std::move(env), std::move(links),
                                                      std::move(downloadFolder));
    manager->onRequestStatusUpdate_ = EventPort::create(manager);
    return manager;
}

CloudFileManager::CloudFileManager(std::shared_ptr<CloudFileEnv> env, Links links,
                                   std::string downloadFolder)
    : env_(std::move(env)),
      links_(std::move(links)),
      downloadFolder_(downloadFolder.empty() ? defaultDownloadFolder() : std::move(downloadFolder)) {}

std::string CloudFileManager::xdgUserDir(const std::string& name, const std::string& fallback) {
    const char* home = std::getenv("HOME");
    // An unset or empty HOME becomes /tmp, so the later steps can still build an absolute path.
    const std::string homeDir = home && *home ? home : "/tmp";
    const std::string var = "XDG_" + name + "_DIR";
    // A relative value is ignored, and the search goes on in the file.
    if (const char* dir = std::getenv(var.c_str()); dir && *dir == '/')
        return dir;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // XDG_CONFIG_HOME counts only as an absolute path; otherwise the file is sought in .config
    // below the home folder. If it can't be opened, the loop reads no line and the fallback is
    // used.
    const std::string dirs =
        (config && *config == '/' ? std::string(config) : homeDir + "/.config") + "/user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = var + "=\"";
        // The key ends in a quote itself, so a line holding just the key would pass the test for a
        // closing quote. The size test rejects it and keeps the length computed below from
        // wrapping under zero.
        if (line.rfind(key, 0) != 0 || line.size() <= key.size() || line.back() != '"')
            continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0)
            value = homeDir + value.substr(5);
        // The home folder itself means "not set".
        if (!value.empty() && value.front() == '/' && value != homeDir && value != homeDir + "/")
            return value;
    }
    // An empty fallback means the home folder itself. That is what defaultDownloadFolder gets when
    // nothing is set, while defaultVideoFolder gets Videos below home.
    return fallback.empty() ? homeDir : homeDir + "/" + fallback;
}

std::string CloudFileManager::defaultDownloadFolder() {
    return xdgUserDir("DOWNLOAD", "");
}

std::string CloudFileManager::defaultVideoFolder() {
    return xdgUserDir("VIDEOS", "Videos");
}

std::string CloudFileManager::downloadFolder() const {
    return downloadFolder_;
}

// The download folder comes first, and the video folder follows only when the environment names
// one. Equal paths are not merged, so a caller may see the same folder twice.
std::vector<std::string> CloudFileManager::downloadFolders() const {
    std::vector<std::string> folders{downloadFolder_};
    if (env_ && !env_->videoFolder.empty())
        folders.push_back(env_->videoFolder);
    return folders;
}

std::shared_ptr<IEventSource> CloudFileManager::onRequestStatusUpdate() const {
    return onRequestStatusUpdate_;
}

// Calls the handler with the request itself, taken out of the event's payload; an event with a
// null request is dropped, so handlers need no null check. The same event serves start, progress
// and finish, and a handler tells them apart by the request's state.
void CloudFileManager::observeRequests(
    std::function<void(const std::shared_ptr<CloudFileRequest>&)> handler,
    ResourceHost* host) const {
    bindTyped<std::shared_ptr<CloudFileRequest>>(
        onRequestStatusUpdate_,
        [handler = std::move(handler)](const std::shared_ptr<CloudFileRequest>& request) {
            if (request)
                handler(request);
        },
        host);
}

// The payload is stored as a shared_ptr to the base class, the type that observeRequests binds to.
// std::any keeps the exact type, so a shared_ptr to a derived request would be a different
// payload.
void CloudFileManager::fire(const std::shared_ptr<CloudFileRequest>& request) {
    EventPort::fireEvent(onRequestStatusUpdate_, shared_from_this(), std::any(request));
}

// ---- building and finding ------------------------------------------------------------------

std::shared_ptr<ZuBMMessageContentCloud> CloudFileManager::getCloudMessageContentFromMessage(
    const std::shared_ptr<ZuBMMessage>& message) {
    if (!message || message->content().contents().empty())
        return nullptr;
    // Only the first content of a message is looked at. The cast gives null for another kind of
    // content, which lets buildDownloadFileRequest try cloud content and then video.
    return std::dynamic_pointer_cast<ZuBMMessageContentCloud>(message->content().contents().front());
}

std::shared_ptr<ZuBMMessageContentVideo> CloudFileManager::getVideoMessageContentFromMessage(
    const std::shared_ptr<ZuBMMessage>& message) {
    if (!message || message->content().contents().empty())
        return nullptr;
    return std::dynamic_pointer_cast<ZuBMMessageContentVideo>(message->content().contents().front());
}

// Searches the message list only, not the pane list. The kind is part of the match because an
// upload and a download may carry the same id; the build methods rely on it for their static
// casts.
std::shared_ptr<CloudFileRequest> CloudFileManager::getRequestById(uint64_t requestId,
                                                                   Kind kind) const {
    std::lock_guard lock(requestListLock_);
    for (const auto& request : requestList_) {
        if (request->requestId() != requestId)
            continue;
        if (kind == Kind::Any || (kind == Kind::Upload) == request->isUpload())
            return request;
    }
    return nullptr;
}

// Gives one download per message id: an earlier request is returned whatever its status, with the
// chat passed now left unused. Cloud content is preferred and video content is the second choice.
// A null message, or one whose first content is neither, throws InvalidArgumentException.
std::shared_ptr<DownloadCloudFileRequest> CloudFileManager::buildDownloadFileRequest(
    const std::shared_ptr<ZuBMMessage>& message, CloudFileChatPtr chat) {
    if (!message)
        throw Exception("InvalidArgumentException",
                        "Cloud message content not found while creating cloud file request.");
    if (auto existing = getRequestById(message->s_basemsgid(), Kind::Download))
        return std::static_pointer_cast<DownloadCloudFileRequest>(existing);
    std::shared_ptr<ZuBMMessageContent> content = getCloudMessageContentFromMessage(message);
    if (!content)
        content = getVideoMessageContentFromMessage(message);
    if (!content)
        throw Exception("InvalidArgumentException",
                        "Cloud message content not found while creating cloud file request.");
    auto request = DownloadCloudFileRequest::requestWithMessage(*message, content, downloadFolder_,
                                                                std::move(chat), env_);
    std::lock_guard lock(requestListLock_);
    requestList_.push_back(request);
    return request;
}

// Unlike the download, this accepts cloud content alone; a message starting with a video throws.
// An upload already listed under the message id is returned as it is.
std::shared_ptr<UploadCloudFileRequest> CloudFileManager::buildUploadFileRequest(
    const std::shared_ptr<ZuBMMessage>& message) {
    if (!message)
        throw Exception("InvalidArgumentException",
                        "Cloud message content not found while creating cloud file request.");
    if (auto existing = getRequestById(message->s_basemsgid(), Kind::Upload))
        return std::static_pointer_cast<UploadCloudFileRequest>(existing);
    const auto content = getCloudMessageContentFromMessage(message);
    if (!content)
        throw Exception("InvalidArgumentException",
                        "Cloud message content not found while creating cloud file request.");
    auto request = UploadCloudFileRequest::requestWithMessage(*message, *content, env_);
    std::lock_guard lock(requestListLock_);
    requestList_.push_back(request);
    return request;
}

// Rebuilds an upload from a saved record, found again by the record's message id. An empty record
// throws, and if the environment has no currentUser function the request is built with a null
// user.
std::shared_ptr<UploadCloudFileRequest> CloudFileManager::buildUploadFileRequest(
    const std::optional<UploadFileRequest>& record, CloudFileChatPtr chat) {
    if (!record)
        throw Exception("InvalidArgumentException", "File request cannot be empty.");
    if (auto existing = getRequestById(record->s_basemsgid, Kind::Upload))
        return std::static_pointer_cast<UploadCloudFileRequest>(existing);
    auto request = UploadCloudFileRequest::requestWithFileRequest(
        *record, env_->currentUser ? env_->currentUser() : nullptr, std::move(chat), env_);
    std::lock_guard lock(requestListLock_);
    requestList_.push_back(request);
    return request;
}

// Finds the pane request of a chat that matches the given file info. Download compares "fid", "fn"
// and "folder"; the other kinds compare the local path. Without a chat nothing matches.
std::shared_ptr<CloudFileRequest> CloudFileManager::getRequestWithFileInfo(
    const json& info, const CloudFileChatPtr& chat, Kind kind) const {
    // A missing key or a value that is not a string reads as empty text, so odd input leads to a
    // comparison with an empty string instead of a JSON exception.
    auto text = [&info](const char* key) {
        const auto it = info.find(key);
        return it != info.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::vector<std::shared_ptr<CloudFileRequest>> list;
    {
        // The list is copied so that the comparisons run without the lock.
        std::lock_guard lock(fileListLock_);
        list = fileListRequestList_;
    }
    // New requests are appended, so walking backwards finds the latest one first. When a file was
    // fetched and then requested again, the callers judge the status of the newer request, not of
    // the finished one.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        const auto& request = *it;
        const auto context = request->context();
        if (!context || !chat || !context->isEqualContext(*chat))
            continue;
        if (kind == Kind::Download) {
            const auto download = std::dynamic_pointer_cast<DownloadCloudFileRequest>(request);
            // The given fid only has to be the beginning of the request's file id: "ab12" matches
            // "ab12" and also "ab12-7". Name and folder must be equal, so the same file saved to
            // another folder is a separate download.
            if (download && download->fileId().rfind(text("fid"), 0) == 0 &&
                download->fileName() == text("fn") && download->downloadFolder() == text("folder"))
                return request;
        } else if (request->localFilePath() == text("path") &&
                   (kind == Kind::Any || request->isUpload() == (kind == Kind::Upload))) {
            return request;
        }
    }
    return nullptr;
}

std::shared_ptr<CloudFileRequest> CloudFileManager::getCloudFileRequestWithfileId(
    const std::string& fileId, const std::string& fileName) const {
    std::lock_guard lock(fileListLock_);
    for (const auto& request : fileListRequestList_)
        if (request->fileId() == fileId && request->fileName() == fileName)
            return request;
    return nullptr;
}

// Drops the first pane request with this id and name and then cancels it. True means that an entry
// was removed, even if cancelRequest found nothing to stop.
bool CloudFileManager::deleteCloudFileRequestWithfileId(const std::string& fileId,
                                                        const std::string& fileName) {
    std::shared_ptr<CloudFileRequest> found;
    {
        std::lock_guard lock(fileListLock_);
        for (auto it = fileListRequestList_.begin(); it != fileListRequestList_.end(); ++it) {
            if ((*it)->fileId() == fileId && (*it)->fileName() == fileName) {
                found = *it;
                fileListRequestList_.erase(it);
                break;
            }
        }
    }
    if (!found)
        return false;
    // Called after the lock is released, so that whatever the cancel sets off does not meet
    // fileListLock_ held by this thread.
    cancelRequest(found);
    return true;
}

// Returns the chat's pane requests in the order they were added, as a copy; appendPaneRequest
// depends on this order to find the oldest at the front.
std::vector<std::shared_ptr<CloudFileRequest>> CloudFileManager::getCloudFileRequestListByContext(
    const CloudFileChatPtr& chat) const {
    std::vector<std::shared_ptr<CloudFileRequest>> out;
    if (!chat)
        return out;
    std::lock_guard lock(fileListLock_);
    for (const auto& request : fileListRequestList_) {
        const auto context = request->context();
        if (context && context->isEqualContext(*chat))
            out.push_back(request);
    }
    return out;
}

// Makes room before adding. With a limit of 3, for example, and 3 requests present, 3 > 2 holds,
// so the oldest is removed and cancelled and the new one brings the count back to 3. The lock is
// taken just for the push, since the two calls before it lock the list themselves.
void CloudFileManager::appendPaneRequest(const std::shared_ptr<CloudFileRequest>& request,
                                         const CloudFileChatPtr& chat) {
    const auto current = getCloudFileRequestListByContext(chat);
    if (current.size() > kPaneRequestsPerChat - 1) {
        const auto& oldest = current.front();
        deleteCloudFileRequestWithfileId(oldest->fileId(), oldest->fileName());
    }
    std::lock_guard lock(fileListLock_);
    fileListRequestList_.push_back(request);
}

// Null is returned when the info is no object, lacks "fid" or "fn", or there is no chat; unlike
// the message builders this does not throw. A match is reused while it is not done, so a failed or
// waiting one can be started again, whereas a finished one leads to a new request.
std::shared_ptr<DownloadCloudFileRequest> CloudFileManager::buildDownloadFileRequestWithFileInfo(
    const json& info, CloudFileChatPtr chat) {
    if (!info.is_object() || !info.contains("fid") || !info.contains("fn") || !chat)
        return nullptr;
    if (auto match = getRequestWithFileInfo(info, chat, Kind::Download);
        match && match->status() != kCloudFileDone)
        return std::static_pointer_cast<DownloadCloudFileRequest>(match);
    auto request = DownloadCloudFileRequest::requestWithFileInfo(info, chat, env_);
    appendPaneRequest(request, chat);
    return request;
}

// Follows the same reuse rule as the download by file info, with the local path as the key:
// choosing a file again while its upload is unfinished returns the existing request, and after it
// is done a new upload is made.
std::shared_ptr<UploadCloudFileRequest> CloudFileManager::buildUploadFileRequestWithFilePath(
    const std::string& path, CloudFileChatPtr chat) {
    if (path.empty() || !chat)
        return nullptr;
    if (auto match = getRequestWithFileInfo(json{{"path", path}}, chat, Kind::Upload);
        match && match->status() != kCloudFileDone)
        return std::static_pointer_cast<UploadCloudFileRequest>(match);
    auto request = UploadCloudFileRequest::requestWithFileRequestWithPath(
        path, env_->currentUser ? env_->currentUser() : nullptr, chat, env_);
    appendPaneRequest(request, chat);
    return request;
}

// ---- running -------------------------------------------------------------------------------

void CloudFileManager::startRequest(const std::shared_ptr<CloudFileRequest>& request) {
    if (!request)
        return;
    const auto chat = request->context();
    LogHelper::logWithLevelAndFormat(1, "startRequest file %s chatType:%d fileName:%s uid:%lld",
                                     request->isUpload() ? "upload" : "download",
                                     chat ? chat->chatTypeCode() : 0, request->fileName().c_str(),
                                     static_cast<long long>(chat ? chat->uid() : 0));
    // An early way out only. Two callers may both get past it, and claimForStart in run() decides
    // which of them starts.
    if (request->status() == kCloudFileTransferring) {
        LogHelper::logWithLevelAndFormat(0, "Cloud file request already in progress.");
        return;
    }
    // Video downloads take their own way whatever the chat's type is; everything else is routed by
    // the chat in the overload below.
    const auto download = std::dynamic_pointer_cast<DownloadCloudFileRequest>(request);
    if (download && download->downloadType() == DownloadCloudFileRequest::kTypeVideo)
        startTraskPersonalRequest(request, true);
    else
        startRequest(request, true);
}

// Chooses the way by chat type. With no chat, or with a type other than person, group or topic,
// nothing starts and the request keeps its status. needRetry is false for the second attempt,
// which limits a transfer to one automatic retry.
void CloudFileManager::startRequest(const std::shared_ptr<CloudFileRequest>& request,
                                    bool needRetry) {
    if (!request)
        return;
    if (request->status() == kCloudFileTransferring) {
        LogHelper::logWithLevelAndFormat(0, "Cloud file request already in progress.");
        return;
    }
    const auto chat = request->context();
    const ZUBMChatType type = chat ? chat->chatType() : ZUBMChatType::None;
    if (type == ZUBMChatType::Person)
        startPersonalRequest(request, needRetry);
    else if (type == ZUBMChatType::Group || type == ZUBMChatType::Topic)
        startGroupOrTopicRequest(request, needRetry);
}

void CloudFileManager::startPersonalRequest(const std::shared_ptr<CloudFileRequest>& request,
                                            bool needRetry) {
    run(request, needRetry, Way::Personal);
}

void CloudFileManager::startTraskPersonalRequest(const std::shared_ptr<CloudFileRequest>& request,
                                                 bool needRetry) {
    run(request, needRetry, Way::TraskPersonal);
}

void CloudFileManager::startGroupOrTopicRequest(const std::shared_ptr<CloudFileRequest>& request,
                                                bool needRetry) {
    run(request, needRetry, Way::GroupOrTopic);
}

// Builds the task with its listeners and starts it. The listeners hold the request strongly, so it
// lives through the transfer, and the manager weakly, so a running task does not keep the manager
// alive.
void CloudFileManager::run(const std::shared_ptr<CloudFileRequest>& request, bool needRetry,
                           Way way) {
    // The status turns to 1 here, before the task runs: a second start in the meantime (two
    // callers waiting for the same download) must find the run and leave it alone, or the file
    // would be fetched twice and saved under a second name.
    if (!request->claimForStart()) {
        LogHelper::logWithLevelAndFormat(0, "Cloud file request already in progress.");
        return;
    }
    std::weak_ptr<CloudFileManager> weak = shared_from_this();
    // Set when a retry takes over: the failed run then reports no finish.
    auto retrying = std::make_shared<bool>(false);
    auto task = EasyAsyncTask::asyncTaskWithBlock(
        [request, weak](const std::shared_ptr<IExecutionControl>& control)
            -> std::shared_ptr<ICallbackRunnable> {
            request->updateStatusForStart();
            // The start is announced on the main thread, because this block runs inside the task.
            // The status is updated before that, so observers see the new state.
            ui::onMainNow(weak, [request, weak] {
                if (auto self = weak.lock())
                    self->fire(request);
            });
            try {
                request->startFileTransport(control);
            } catch (const Exception&) {
                throw;
            } catch (const std::exception& e) {
                // Anything else (a malformed answer's value, a file system error) fails the
                // transfer like any failure instead of ending the process.
                throw Exception("ServerOperationException", e.what());
            }
            return nullptr;
        });
    task->setProgressUpdateListenerBlock([request, weak](const Dictionary& data) {
        request->updateStatusForProgress(data);
        if (auto self = weak.lock())
            self->fire(request);
    });
    task->setExceptionHandlerBlock([request, weak, needRetry, way, retrying](const ExceptionPtr& e) {
        if (auto self = weak.lock())
            self->handleFailure(request, e, needRetry, way, retrying);
    });
    // The status is set before the event, so observers read the final state, and it is set even if
    // the manager is gone. Only a normal finish is logged here, with zero codes; handleFailure
    // sends the line for a failed run.
    task->setFinishListenerBlock([request, weak, retrying](int64_t code) {
        if (*retrying)
            return;
        request->updateStatusForFinish(code);
        auto self = weak.lock();
        if (!self)
            return;
        if (code == EasyAsyncTask::kFinishNormal)
            self->sendLog(*request, 0, 0, 0);
        self->fire(request);
    });
    // The task must be stored before it runs, since cancelRequest and clearAllFileRequest reach it
    // through the request.
    request->setTask(task);
    task->execute();
}

// Decides between three outcomes: a tip for the user, one retry after renewing the passport, or a
// final failure. In the first and last the run's finish listener still sets the status and fires;
// in a retry it stays silent because of the retrying flag, so this method must take over those
// duties.
void CloudFileManager::handleFailure(const std::shared_ptr<CloudFileRequest>& request,
                                     const ExceptionPtr& e, bool needRetry, Way way,
                                     const std::shared_ptr<bool>& retrying) {
    if (!e)
        return;
    printFileRequestException(request.get(), e.get());
    // On the personal way a few server codes mean that a second attempt would not help: a bad file
    // name or a full quota. They are turned into a TipException with localised text and return
    // early, with no retry and no statistic line. Other codes fall through.
    if (way == Way::Personal) {
        if (const auto code = velmErrorCode(*e)) {
            const char* reason = nullptr;
            const char* key = nullptr;
            if (*code == 31062) {
                reason = "file name is invalid";
                key = "cloudFileManager_Invalid";
            } else if (*code == 31065 || *code == 31112 || *code == 31218) {
                reason = "file quota overflow";
                key = "cloudFileManager_Overflow";
            }
            if (reason) {
                request->handleException(std::make_shared<const Exception>(
                    "TipException", reason, Dictionary{{"tip", localizedText(key)}}));
                return;
            }
        }
    }
    bool retry = false;
    if (needRetry) {
        switch (way) {
        case Way::Personal: {
            const auto response = responseOf(*e);
            // Without an HTTP answer the status stays 0 and cannot cause a retry; the exception's
            // own code 30001 still can. A 403 is retried, a 404 is not.
            const auto http = response ? response->httpResponse() : nullptr;
            const int64_t status = http ? http->statusCode() : 0;
            retry = status == 400 || status == 401 || status == 403 ||
                    hasCode(*e, "CloudFileException", 30001);
            break;
        }
        case Way::TraskPersonal:
            retry = hasCode(*e, "CloudFileException", 30001);
            break;
        case Way::GroupOrTopic:
            // Groups and topics are retried on code 10000 alone; HTTP statuses play no part here.
            retry = hasCode(*e, "CloudFileException", 10000);
            break;
        }
    }
    // With no renewal function a retry is impossible, so the failure is final even if it qualified
    // for one. The exception is handed to the request, and the finish listener completes the run.
    if (!retry || !links_.renewPassport) {
        sendExceptionLog(*request, *e);
        request->handleException(e);
        return;
    }
    *retrying = true;
    // The failed run left the request transferring, and both startRequest and claimForStart guard
    // against that state. Waiting makes the restart possible.
    request->setStatus(kCloudFileWaiting);
    LogHelper::logWithLevelAndFormat(1, "Cookie过期，获取krsid, 重试一次");
    std::weak_ptr<CloudFileManager> weak = shared_from_this();
    links_.renewPassport([weak, request, e, way](ErrorPtr error) {
        // The answer may come on any thread; the restart and the report run on the main one.
        ui::onMainNow(weak, [weak, request, e, way, error] {
            auto self = weak.lock();
            if (!self)
                return;
            ExecutionHelper::runGuarded([&] {
                if (!error) {
                    // The video way has to be named again: startRequest with a retry flag routes
                    // by chat type and would send the file down another way. Passing false stops a
                    // second failure from renewing once more.
                    if (way == Way::TraskPersonal)
                        self->startTraskPersonalRequest(request, false);
                    else
                        self->startRequest(request, false);
                    return;
                }
                LogHelper::logError(*error);
                // The request gets the transfer's first exception, and the renewal error only goes
                // to the log. The finish listener was silenced, so the status, the statistic line
                // and the event are made up for here.
                request->handleException(e);
                request->updateStatusForFinish(1);
                self->sendExceptionLog(*request, *e);
                self->fire(request);
            });
        });
    });
}

// Stops a request only while it is transferring and not yet sending its message. The status is not
// changed here; it follows when the task reports its end.
void CloudFileManager::cancelRequest(const std::shared_ptr<CloudFileRequest>& request) {
    if (!request || request->status() != kCloudFileTransferring || request->isMessageSending())
        return;
    if (const auto task = request->task())
        task->cancel();
}

bool CloudFileManager::hasFileTransferInProgress() const {
    // A cancelled run stays "transferring" until its task reports its end on the main thread;
    // it is going all the same: a relaunch that cancelled everything is not asked about it.
    const auto going = [](const std::shared_ptr<CloudFileRequest>& request) {
        if (request->status() != kCloudFileTransferring)
            return false;
        const auto task = request->task();
        // No task yet counts as going: run() claims the status before it stores the task, and a
        // transfer in that gap is about to start.
        return !task || !task->isCanceled();
    };
    std::lock_guard lock(requestListLock_);
    for (const auto& request : requestList_)
        if (going(request))
            return true;
    // Taken while requestListLock_ is still held, in the same order as in clearAllFileRequest. The
    // reverse order in any method could deadlock with these two.
    std::lock_guard listLock(fileListLock_);
    for (const auto& request : fileListRequestList_)
        if (going(request))
            return true;
    return false;
}

// Cancels every listed task whatever its status, even while its message is being sent, which
// cancelRequest would leave alone. The requests stay in their lists. They are collected under the
// locks and cancelled after both are released.
void CloudFileManager::clearAllFileRequest() {
    std::vector<std::shared_ptr<CloudFileRequest>> all;
    {
        std::lock_guard lock(requestListLock_);
        all = requestList_;
        std::lock_guard listLock(fileListLock_);
        all.insert(all.end(), fileListRequestList_.begin(), fileListRequestList_.end());
    }
    for (const auto& request : all)
        if (const auto task = request->task())
            task->cancel();
}

// ---- reporting -----------------------------------------------------------------------------

std::string CloudFileManager::statisticLine(const CloudFileRequest& request, int32_t code,
                                            int32_t traskCode, int32_t gfsCode) {
    // The chat type is written less one: a person's 2 becomes 1, a group's 3 becomes 2, a topic's
    // 4 becomes 3, and no chat gives -1. snprintf cuts the line at the buffer's size.
    const auto chat = request.context();
    char line[256];
    std::snprintf(line, sizeof line,
                  "code=%d trans_type=%s file_size=%lu chattype=%d svr_err=%d gfs_err=%d", code,
                  request.isUpload() ? "upload" : "download",
                  static_cast<unsigned long>(request.size()),
                  (chat ? chat->chatTypeCode() : 0) - 1, traskCode, gfsCode);
    return line;
}

void CloudFileManager::sendLog(const CloudFileRequest& request, int32_t code, int32_t traskCode,
                               int32_t gfsCode) {
    if (links_.sendStatistic)
        links_.sendStatistic("kpi_fileshare", statisticLine(request, code, traskCode, gfsCode));
}

void CloudFileManager::sendExceptionLog(const CloudFileRequest& request, const Exception& e) {
    const auto response = responseOf(e);
    int64_t code = dictionaryInteger(e.userInfo(), "code").value_or(0);
    int64_t gfs = dictionaryInteger(e.userInfo(), "gfs_err").value_or(0);
    int64_t trask = 0;
    // Negative codes and those from 1 to 199 are reported as they are; 0, a missing code and
    // larger ones become 1. So -5 stays -5 and 30001 is sent as 1.
    int64_t sent = (code < 0 || (code >= 1 && code <= 199)) ? code : 1;
    const auto error = response ? response->error() : nullptr;
    // A transport error is reported as 7 with the network error's code in svr_err, whatever code
    // the exception carried.
    if (error && error->domain == URLRequestOperation::kTransportErrorDomain) {
        sent = 7;
        trask = error->code;
    } else if (e.name() == "HttpResponseException" && response) {
        const auto http = response->httpResponse();
        // Without an HTTP answer the URL is empty, so neither non-empty host can be found in it
        // and http is not dereferenced below. The URL decides which field gets the HTTP status:
        // svr_err for the trask host, gfs_err for the file share, the latter only if the exception
        // brought no gfs_err of its own.
        const std::string url = http ? http->url() : std::string();
        const std::string& traskHost = env_ && env_->agent ? env_->agent->defaultTraskHost() : "";
        const std::string& share = env_ && env_->agent ? env_->agent->endpoints().fileShareBase : "";
        if (!traskHost.empty() && url.find(traskHost) != std::string::npos)
            trask = http->statusCode();
        else if (!share.empty() && url.find(share) != std::string::npos && gfs == 0)
            gfs = http->statusCode();
    }
    sendLog(request, static_cast<int32_t>(sent), static_cast<int32_t>(trask),
            static_cast<int32_t>(gfs));
}

void CloudFileManager::printFileRequestException(const CloudFileRequest* request,
                                                 const Exception* e) {
    if (!request || !e) {
        LogHelper::logWithLevelAndFormat(3, "参数无效，无法正常打印信息");
        return;
    }
    const auto chat = request->context();
    // Only the number of user info entries is written, not their contents, which may include a
    // whole response.
    const std::string exception = e->typeName() + ": " + e->name() + " \nReason: " + e->reason() +
                                  " \nUserInfo:" + std::to_string(e->userInfo().size()) + " keys";
    LogHelper::logWithLevelAndFormat(
        3,
        "TAG=[CloudFileRequest]文件请求出现异常:               fileID=%s, fileName=%s, cPath=%s,"
        "               chatType=%s, chatID=%lld,               fileUpTime=%s, "
        "fileUperName=%s,                transType=%s, exception=%s",
        request->fileId().c_str(), request->fileName().c_str(), request->cPath().c_str(),
        chatLine(chat).c_str(), static_cast<long long>(chat ? chat->uid() : 0),
        request->fileUpTime().c_str(), request->fileUperName().c_str(),
        request->isUpload() ? "up" : "down", exception.c_str());
}

// ---- records -------------------------------------------------------------------------------

void CloudFileManager::saveCloudFileBookmarkData(const std::string& requestId,
                                                 const std::string& path, const std::string& fid,
                                                 const std::string& bookmark,
                                                 const std::string& cPath, const json& data) {
    // The record methods work without a store: writes are dropped, updates and deletions return
    // false, and queries return an empty result. The environment itself must be present.
    if (const auto store = env_->store())
        store->saveCloudFileBookmarkData(requestId, path, fid, bookmark, cPath, &data);
}

json CloudFileManager::queryCloudFileBookmarkData(const std::string& fid) {
    const auto store = env_->store();
    // No store gives a null JSON value here, whereas the query by cPath returns nullopt, so
    // callers have to test the two results differently.
    return store ? store->queryCloudFileBookmarkData(fid) : json();
}

void CloudFileManager::saveCloudFileBookmarkDataByCPath(const std::string& cPath,
                                                        const std::string& path,
                                                        const std::string& bookmark,
                                                        const json& data) {
    if (const auto store = env_->store())
        store->saveCloudFileBookmarkDataByCPath(cPath, path, bookmark, &data);
}

std::optional<json> CloudFileManager::queryCloudFileBookmarkDataByCPath(
    const std::string& cPath, const std::string& fileName) {
    const auto store = env_->store();
    return store ? store->queryCloudFileBookmarkDataByCPath(cPath, fileName) : std::nullopt;
}

bool CloudFileManager::deleteCloudFileBookmarkData(const std::string& fid) {
    const auto store = env_->store();
    return store && store->deleteCloudFileBookmarkData(fid);
}

bool CloudFileManager::updateCloudFileStatus(const std::string& fid, int32_t status) {
    const auto store = env_->store();
    return store && store->updateCloudFileStatus(fid, status);
}

void CloudFileManager::setVideoInfo(const std::string& key, int64_t reason) {
    if (const auto store = env_->store())
        store->setVideoInfo(key, reason);
}

std::optional<json> CloudFileManager::getVideoInfo(const std::string& key) {
    const auto store = env_->store();
    return store ? store->getVideoInfo(key) : std::nullopt;
}

}  // namespace quenda::app
