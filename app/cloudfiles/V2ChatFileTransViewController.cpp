/*
 * Shows the current chat's transfers in a local web page and keeps waiting transfers moving.
 * Status changes from the file manager are brought to the GUI thread, where a finished transfer
 * starts the next waiting one of its chat and the page update is put off to the next frame.
 * Updates go through pushTasks, which compares the manager's list with shown_, the list the page
 * was last sent, and sends only the difference. In the other direction the page's calls arrive at
 * onWebJsCall, which turns them into cancel, retry, open and clean actions on the manager's
 * requests.
 */
#include "app/cloudfiles/V2ChatFileTransViewController.h"

#include <QFileInfo>
#include <QTimer>
#include <QWebEngineView>
#include <nlohmann/json.hpp>

#include "app/chat/ChatManager.h"
#include "app/pagekit/WebViewEx.h"
#include "app/cloudfiles/CloudFileChat.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/FileTransList.h"
#include "app/cloudfiles/SwitchTabDelegate.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "runtime/events/ResourceHost.h"
#include "runtime/files/FileHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/Workspace.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

using nlohmann::json;

// A frame at 60 Hz: transfers' progress reaches the page at most this often.
constexpr int kFrameMs = 16;

// Whatever is not a download request is treated as an upload throughout this code.
bool isDownload(const CloudFileRequest& request) {
    return dynamic_cast<const DownloadCloudFileRequest*>(&request) != nullptr;
}

// The first element of the event's "file" array: its file id and name.
std::optional<std::pair<std::string, std::string>> firstFile(const json& param) {
    // Anything but a non-empty array with an object in front gives no file, and the per-file
    // events are then ignored.
    if (!param.is_object() || !param.contains("file") || !param["file"].is_array() ||
        param["file"].empty() || !param["file"][0].is_object())
        return std::nullopt;
    const json& f = param["file"][0];
    // A missing or non-string key becomes an empty string instead of an exception. The key is
    // tested first because reading an absent key from a const json object is undefined. An element
    // with only fileGuid "a" yields "a" and an empty name.
    auto text = [&f](const char* key) {
        return f.contains(key) && f[key].is_string() ? f[key].get<std::string>() : std::string();
    };
    return std::make_pair(text("fileGuid"), text("fileName"));
}

}  // namespace

// Builds a new object on every call, so two results for the same chat are different pointers;
// compare them with sameChat.
std::shared_ptr<CloudFileChat> cloudFileChatOf(const ChatUIContextPtr& context) {
    if (!context)
        return nullptr;
    return std::make_shared<CloudFileChat>(context->uid(), context->chatType(), context->target());
}

// The type must match as well as the id: group 7 and person 7 are different chats. A null on
// either side never matches.
bool sameChat(const std::shared_ptr<CloudFileChat>& chat, const ChatUIContextPtr& context) {
    return chat && context && chat->uid() == context->uid() &&
           chat->chatType() == context->chatType();
}

V2ChatFileTransViewController::V2ChatFileTransViewController(
    std::shared_ptr<CloudFileManager> files, std::shared_ptr<ChatManager> chats, QWidget* parent)
    : files_(std::move(files)),
      chats_(std::move(chats)),
      view_(new WebViewEx(parent)),
      resourceHost_(std::make_unique<ResourceHost>()) {
    view_->setObjectName(QStringLiteral("fileTransView"));
    view_->setContextMenuPolicy(Qt::NoContextMenu);
    // A handler that the view already has is left in place.
    if (!view_->hasJsCallbackBlock()) {
        QPointer<WebViewEx> guard = view_;
        view_->setJsCallbackBlock([this, guard](const std::string& event, const json& param,
                                                const json&) -> std::optional<json> {
            if (!guard)
                return std::nullopt;
            // Errors from handling a page call stop here and are logged; the page gets no answer
            // on any path.
            try {
                onWebJsCall(event, param);
            } catch (const std::exception& e) {
                LogHelper::logWithLevel(3, "BlockOperationException", e.what());
            }
            return std::nullopt;
        });
    }
    // A page that loads again shows nothing of what it was sent: it asks for the list when
    // ready, and gets it whole.
    QObject::connect(view_.data(), &QWebEngineView::loadStarted, view_.data(),
                     [this] { shown_ = {}; });
    // The loadStarted handler is connected before this first load, so shown_ is reset for this
    // load and for the reload below alike.
    view_->loadPage(QStringLiteral("zuGroupFileTrans.html"));
    // Reloaded once half a second later.
    QTimer::singleShot(500, view_.data(), [guard = view_] {
        if (guard)
            guard->reload();
    });
    if (files_) {
        QPointer<WebViewEx> guard = view_;
        // The notification only passes the request on. The guard is tested again inside the onMain
        // task, since the view can be destroyed between the notification and the moment the task
        // runs.
        files_->observeRequests(
            [this, guard](const std::shared_ptr<CloudFileRequest>& request) {
                ui::onMain(guard.data(), [this, guard, request] {
                    if (guard)
                        onRequestStatusUpdateEventHandler(request);
                });
            },
            resourceHost_.get());
    }
}

V2ChatFileTransViewController::~V2ChatFileTransViewController() {
    resourceHost_->disposeResources();
}

WebViewEx* V2ChatFileTransViewController::view() const {
    return view_.data();
}

bool V2ChatFileTransViewController::canOpenFileListPanel(const ChatUIContextPtr& context) {
    if (!context)
        return false;
    const ZUBMChatType type = context->chatType();
    return type == ZUBMChatType::Group || type == ZUBMChatType::Topic ||
           type == ZUBMChatType::Person;
}

// Does not touch the page. shown_ still holds the previous chat's list, which is what the page
// still displays, so the next push is correctly compared against it.
void V2ChatFileTransViewController::setContext(const ChatUIContextPtr& context) {
    if (canOpenFileListPanel(context))
        context_ = context;
}

void V2ChatFileTransViewController::refreshFileTransPanel() {
    UpdateTasks();
}

// Gives the text of the current list without sending it or changing shown_; without a manager or
// chat it is the text of an empty list.
std::string V2ChatFileTransViewController::listText() const {
    if (!files_ || !context_)
        return FileTransList::updateTaskText({});
    return FileTransList::updateTaskText(
        files_->getCloudFileRequestListByContext(cloudFileChatOf(context_)));
}

void V2ChatFileTransViewController::UpdateTasks() {
    pushTasks(false);
}

void V2ChatFileTransViewController::pushTasks(bool whole) {
    if (!view_)
        return;
    // Without a manager or chat this stays empty, and the push then clears the page.
    FileTransList::TaskList now;
    if (files_ && context_)
        now = FileTransList::TaskList::of(
            files_->getCloudFileRequestListByContext(cloudFileChatOf(context_)));
    // The full list is sent without looking at shown_, for a page that has asked for it and may
    // hold nothing.
    if (whole) {
        view_->callWebScriptMethod("updateTask", json::array({now.text()}));
    } else {
        // When nothing changed the page is not called. If only rows changed they go to patchTask;
        // otherwise the text replaces the list through updateTask.
        auto push = FileTransList::taskPush(shown_, now);
        if (push.kind == FileTransList::TaskPush::Kind::Nothing)
            return;
        view_->callWebScriptMethod(
            push.kind == FileTransList::TaskPush::Kind::Rows ? "patchTask" : "updateTask",
            json::array({json(std::move(push.text))}));
    }
    // Has to follow every push: the next difference is taken from this list, and a stale one would
    // patch rows the page does not have.
    shown_ = std::move(now);
}

// Gathers a burst of notifications into one push. Calls at 0, 5 and 12 ms lead to a single push at
// about 16 ms, which reads the list as it is by then; a call at 20 ms starts the next wait.
void V2ChatFileTransViewController::scheduleTasks() {
    if (scheduled_ || !view_)
        return;
    scheduled_ = true;
    QTimer::singleShot(kFrameMs, view_.data(), [this] {
        // Cleared before the push, so a change reported during it schedules a further one instead
        // of being lost.
        scheduled_ = false;
        pushTasks(false);
    });
}

void V2ChatFileTransViewController::onWebJsCall(const std::string& event, const json& param) {
    const auto file = firstFile(param);
    if (event == "updateTask") {
        // The page's own request for the list gets it whole; refreshes from this side send
        // differences.
        pushTasks(true);
    } else if (event == "cancelTask" || event == "retryTask" || event == "openFile" ||
               event == "openFolder") {
        if (!file)
            return;
        if (event == "cancelTask")
            cancelTask(file->first, file->second);
        else if (event == "retryTask")
            retryTask(file->first, file->second);
        else if (event == "openFile")
            openFile(file->first, file->second);
        else
            openFolder(file->first, file->second);
    } else if (event == "cleanTask") {
        cleanTask();
    } else if (event == "pauseTask" || event == "resumeTask") {
        // nothing
    } else {
        LogHelper::logWithLevel(1, "methodName:" + event);
    }
}

void V2ChatFileTransViewController::cancelTask(const std::string& fileId,
                                               const std::string& fileName) {
    if (!files_)
        return;
    auto request = files_->getCloudFileRequestWithfileId(fileId, fileName);
    // Cancelling a running upload frees its place, so the first waiting upload of the same chat is
    // started here, before the request is deleted. Cancelling a waiting upload or a download
    // starts nothing.
    if (request && !isDownload(*request) && request->status() == kCloudFileTransferring) {
        auto chat = request->context();
        if (chat) {
            auto waiting = files_->getCloudFileRequestListByContext(chat);
            for (const auto& next : waiting)
                if (!isDownload(*next) && next->status() == kCloudFileWaiting) {
                    LogHelper::logWithLevel(1, "传输列表开始待上传任务,文件名:" + fileName);
                    files_->startRequest(next);
                    break;
                }
        }
    }
    files_->deleteCloudFileRequestWithfileId(fileId, fileName);
    UpdateTasks();
}

void V2ChatFileTransViewController::retryTask(const std::string& fileId,
                                              const std::string& fileName) {
    if (!files_)
        return;
    auto request = files_->getCloudFileRequestWithfileId(fileId, fileName);
    // The download type is set again before the restart, from the chat now shown; uploads have no
    // such setting.
    if (auto download = std::dynamic_pointer_cast<DownloadCloudFileRequest>(request))
        download->setDownloadType(getCloudFileDownloadTypeByContext(context_));
    if (request)
        files_->startRequest(request);
    UpdateTasks();
}

// Finds where the request's file is now. The bookmark, a path in Base64, is preferred while a file
// exists there; otherwise the recorded path is returned without checking that it exists. With no
// recorded path the result is empty and the bookmark is not consulted.
QString V2ChatFileTransViewController::localFile(const CloudFileRequest& request) {
    const std::string path = request.localFilePath();
    if (path.empty())
        return {};
    const std::string bookmark = request.bookmarkData();
    if (!bookmark.empty()) {
        const auto resolved = StringHelper::decodeBase64(bookmark);
        if (resolved && !resolved->empty() && QFileInfo::exists(QString::fromStdString(*resolved)))
            return QString::fromStdString(*resolved);
    }
    return QString::fromStdString(path);
}

void V2ChatFileTransViewController::openFile(const std::string& fileId,
                                             const std::string& fileName) {
    auto request = files_ ? files_->getCloudFileRequestWithfileId(fileId, fileName) : nullptr;
    // Logged before the null test, so a call for an unknown file leaves a trace too, with an empty
    // path.
    LogHelper::logWithLevel(1, "openFile:" + (request ? request->localFilePath() : std::string()));
    if (!request)
        return;
    const QString path = localFile(*request);
    // Only a document is opened with its application; anything else is shown in its folder.
    if (!path.isEmpty())
        ui::workspace().openFile(path);
}

void V2ChatFileTransViewController::openFolder(const std::string& fileId,
                                               const std::string& fileName) {
    auto request = files_ ? files_->getCloudFileRequestWithfileId(fileId, fileName) : nullptr;
    if (!request)
        return;
    const QString path = localFile(*request);
    if (!path.isEmpty())
        FileHelper::activeFileUrlOnFinder(path.toStdString());
}

void V2ChatFileTransViewController::cleanTask() {
    if (files_ && context_) {
        // Only requests with status kCloudFileDone are removed; those in any other state stay in
        // the list, where they can still be retried or cancelled.
        for (const auto& request :
             files_->getCloudFileRequestListByContext(cloudFileChatOf(context_)))
            if (request->status() == kCloudFileDone)
                files_->deleteCloudFileRequestWithfileId(request->fileId(), request->fileName());
    }
    UpdateTasks();
}

// Takes the first match in the manager's order and does not start it; null when there is no
// manager, chat or waiting upload.
std::shared_ptr<CloudFileRequest> V2ChatFileTransViewController::getFirstNotStartedUploadRequest(
    const ChatUIContextPtr& chat) {
    if (files_ && chat)
        for (const auto& request : files_->getCloudFileRequestListByContext(cloudFileChatOf(chat)))
            if (!isDownload(*request) && request->status() == kCloudFileWaiting)
                return request;
    LogHelper::logWithLevel(1, "没有待上传文件");
    return nullptr;
}

std::shared_ptr<CloudFileRequest>
V2ChatFileTransViewController::getFirstNotStartedDownloadRequest(const ChatUIContextPtr& chat) {
    if (files_ && chat)
        for (const auto& request : files_->getCloudFileRequestListByContext(cloudFileChatOf(chat)))
            if (isDownload(*request) && request->status() == kCloudFileWaiting)
                return request;
    LogHelper::logWithLevel(1, "没有待下载文件");
    return nullptr;
}

// Gives 2 for a person chat and 0 for other types and for no chat. The status handler applies the
// same rule to the finished request's chat.
int64_t V2ChatFileTransViewController::getCloudFileDownloadTypeByContext(
    const ChatUIContextPtr& chat) {
    return chat && chat->chatType() == ZUBMChatType::Person ? 2 : 0;
}

void V2ChatFileTransViewController::onRequestStatusUpdateEventHandler(
    const std::shared_ptr<CloudFileRequest>& request) {
    if (!files_ || !request)
        return;
    const int64_t status = request->status();
    const auto chat = request->context();
    // Any status besides waiting and transferring counts as the end of a transfer, so the queue
    // moves on after an unsuccessful end as well. The chat used is the request's own, which need
    // not be the one on show.
    if (status != kCloudFileWaiting && status != kCloudFileTransferring && chat) {
        const auto list = files_->getCloudFileRequestListByContext(chat);
        auto firstWaiting = [&list](bool download) -> std::shared_ptr<CloudFileRequest> {
            for (const auto& r : list)
                if (isDownload(*r) == download && r->status() == kCloudFileWaiting)
                    return r;
            return nullptr;
        };
        if (!isDownload(*request)) {
            // A finished upload adds to the chat's shared files, so the list is reloaded, but only
            // if that chat is the current one.
            if (status == kCloudFileDone && sameChat(chat, context_) && delegate_)
                delegate_->refreshFileListPanel();
            // An upload no longer found was deleted, and cancelTask has already filled its place.
            // With A and B running and C and D waiting, cancelling A starts C; a late status from
            // A must not start D as well.
            if (files_->getCloudFileRequestWithfileId(request->fileId(), request->fileName())) {
                if (auto next = firstWaiting(false)) {
                    LogHelper::logWithLevel(1, "传输列表开始待上传任务,文件名:" + request->fileName());
                    files_->startRequest(next);
                }
            }
        } else if (request->requestId() == 0) {
            // Only downloads whose request id is 0 get here; others are neither announced nor do
            // they start the next one.
            if (status == kCloudFileDone) {
                if (files_->env() && files_->env()->chats)
                    files_->env()->chats->addOnetimeMessage(
                        ui::localized(QStringLiteral("v2ChatFileTransViewController_Downloaded"))
                            .arg(QString::fromStdString(request->fileName()))
                            .toStdString(),
                        0, chat);
                if (delegate_) {
                    delegate_->addRedPointForContext(context_);
                    delegate_->updateTasks(request->cPath(), request->fileName());
                }
            }
            // Outside the test for kCloudFileDone, so the next waiting download starts however
            // this one ended.
            if (auto next = firstWaiting(true)) {
                if (auto download = std::dynamic_pointer_cast<DownloadCloudFileRequest>(next))
                    download->setDownloadType(chat->chatType() == ZUBMChatType::Person ? 2 : 0);
                LogHelper::logWithLevel(1, "传输列表开始待下载任务,文件名:" + request->fileName());
                files_->startRequest(next);
            }
        }
    }
    // Runs for progress too, not just for ended transfers, hence the delayed push. The request is
    // matched by pointer, and one that belongs to another chat causes no page update.
    if (context_) {
        for (const auto& listed :
             files_->getCloudFileRequestListByContext(cloudFileChatOf(context_)))
            if (listed == request) {
                scheduleTasks();
                break;
            }
    }
}

}  // namespace quenda::app
