/*
 * Ties a cloud-file message to one transfer request and keeps that request in step with the stored
 * record and the disk. make and setContext both run bind, which picks an upload or a download,
 * restores its state and stores it; preGenerateContentNode may still swap it before
 * processBubbleNode draws the fragment. Start and cancel clicks go to the transfer manager, open
 * and show-in-folder clicks to the local copy, and a copy found missing marks the request and asks
 * the host for an update. The request pointer is read and replaced under requestMutex_.
 */
#include "app/messageobjects/CloudMessageBubbleMessageWebUIObject.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/DownloadCloudFileRequest.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/messageobjects/CloudFileBubbleFiles.h"
#include "app/messageobjects/CloudFileRequestWebUIHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMMessageContent.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {
namespace {

std::string textOf(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool exists(const std::string& path) {
    // With the error code a path that cannot be examined counts as not existing instead of
    // throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::exists(path, error);
}

}  // namespace

std::shared_ptr<CloudMessageBubbleMessageWebUIObject> CloudMessageBubbleMessageWebUIObject::make(
    std::shared_ptr<MessageUIObj> message, std::shared_ptr<ChatPageContext> context) {
    auto bubble = create<CloudMessageBubbleMessageWebUIObject>(std::move(message), context);
    bubble->bind();
    return bubble;
}

std::shared_ptr<CloudFileRequest> CloudMessageBubbleMessageWebUIObject::cloudFileRequest() const {
    // The caller gets its own shared pointer, so the request stays alive for it even if bind
    // replaces the member meanwhile. The lock covers the pointer, not the request's fields.
    std::lock_guard lock(requestMutex_);
    return cloudFileRequest_;
}

void CloudMessageBubbleMessageWebUIObject::setCloudFileRequest(
    std::shared_ptr<CloudFileRequest> request) {
    std::lock_guard lock(requestMutex_);
    cloudFileRequest_ = std::move(request);
}

std::optional<std::string> CloudMessageBubbleMessageWebUIObject::objId() const {
    // The id follows the bound request, so replacing an upload by a download changes it. With no
    // request bound, the message id of the base class is used.
    if (auto request = cloudFileRequest())
        return request->objId();
    return ZuBMMessageBubbleMessageWebUIObject::objId();
}

void CloudMessageBubbleMessageWebUIObject::setContext(std::shared_ptr<ChatPageContext> context) {
    context_ = std::move(context);
    bind();
}

void CloudMessageBubbleMessageWebUIObject::bind() {
    // The request is prepared in a local variable and stored only in the last step. Leaving early,
    // here or through the exception, keeps whatever was bound before; a new bubble then has no
    // request and draws no file fragment.
    auto files = CloudFileBubbleFiles::managerOf(context_);
    auto message = message_ ? message_->message() : nullptr;
    auto content = CloudFileManager::getCloudMessageContentFromMessage(message);
    if (!files || !content)
        return;
    auto chat = CloudFileBubbleFiles::chatOf(context_);
    // context_ needs no test of its own: managerOf returns a manager only for a context that has
    // services.
    const int64_t me = context_->services ? context_->services->currentUserId() : 0;
    const auto from = message->addresser();
    std::shared_ptr<CloudFileRequest> request;
    nlohmann::json record;
    try {
        if (from && from->uid() == me) {
            // For the user's own message the stored record tells the direction. A record whose
            // DATA has the transType "down" means the file was fetched here, so a download is
            // built; any other record means an upload; no record at all means a download.
            record = files->queryCloudFileBookmarkData(content->fileID);
            const bool hasRecord = record.is_object() && !record.empty();
            const auto data = hasRecord ? record.find("DATA") : record.end();
            const bool down = hasRecord && data != record.end() && data->is_object() &&
                              textOf(*data, "transType") == "down";
            if (hasRecord && !down) {
                request = files->buildUploadFileRequest(message);
                request->setContext(chat);
            } else {
                request = files->buildDownloadFileRequest(message, chat);
            }
            // The record may restore only a request that is still waiting. One that comes back in
            // another state already has its own progress, which older stored values would
            // overwrite.
            if (!hasRecord || request->status() != kCloudFileWaiting)
                record = nlohmann::json();
        } else {
            request = files->buildDownloadFileRequest(message, chat);
            if (request->status() == kCloudFileWaiting)
                record = files->queryCloudFileBookmarkData(request->fileId());
        }
        if (record.is_object() && !record.empty()) {
            const auto status = record.find("STATUS");
            // A STATUS that is absent or not an integer counts as waiting.
            request->setStatus(status != record.end() && status->is_number_integer()
                                   ? status->get<int64_t>()
                                   : kCloudFileWaiting);
            // Comes after the stored status because it must win: a record that says done still
            // shows as failed when the message itself failed.
            if (message->status() == ZuBMMessageStatus::Failed)
                request->setStatus(kCloudFileFailed);
            if (const std::string path = textOf(record, "LOCALPATH"); !path.empty())
                request->setLocalFilePath(path);
            // A bookmark that does not decode to an absolute path is left out, so localFileOf
            // falls back to the local path.
            if (const std::string bookmark = textOf(record, "BOOKMARKDATA");
                !CloudFileBubbleFiles::resolveBookmark(bookmark).empty())
                request->setBookmarkData(bookmark);
        }
        if (request->status() == kCloudFileDone) {
            // Done holds only while the file is on disk. Otherwise both statuses go back to
            // waiting and the record is deleted, so the next bind does not restore done from it.
            // An upload is also replaced by a download, because a waiting upload shows no button
            // while a waiting download offers to fetch the file.
            if (!exists(CloudFileBubbleFiles::localFileOf(*request))) {
                request->setStatus(kCloudFileWaiting);
                request->setLastStatus(kCloudFileWaiting);
                files->deleteCloudFileBookmarkData(request->fileId());
                if (request->isUpload()) {
                    request = files->buildDownloadFileRequest(message, chat);
                    request->setStatus(kCloudFileWaiting);
                    request->setLastStatus(kCloudFileWaiting);
                }
            }
        } else if (request->status() == kLocalFileMissing) {
            // The missing mark does not outlast a new bind: the bubble starts again as waiting,
            // without the tip about the missing file.
            request->setStatus(kCloudFileWaiting);
            request->setLastStatus(kCloudFileWaiting);
        }
    } catch (const Exception& e) {
        QUENDA_LOG(3, "A cloud-file bubble found no transfer: %s", e.what());
        return;
    }
    setCloudFileRequest(std::move(request));
}

void CloudMessageBubbleMessageWebUIObject::preGenerateContentNode() {
    // Must run first: it sets displayError_ from the message status, and the check at the end then
    // only adds the failure of the transfer.
    ZuBMMessageBubbleMessageWebUIObject::preGenerateContentNode();
    auto request = cloudFileRequest();
    // With the local file gone, the start click has to fetch the file, not send it, so a download
    // takes the upload's place. It gets the same missing status, which keeps the tip on screen. If
    // building it throws, the upload stays bound.
    if (request && request->status() == kLocalFileMissing && request->isUpload()) {
        auto files = CloudFileBubbleFiles::managerOf(context_);
        auto message = message_ ? message_->message() : nullptr;
        try {
            if (files && message) {
                auto download = files->buildDownloadFileRequest(
                    message, CloudFileBubbleFiles::chatOf(context_));
                download->setStatus(kLocalFileMissing);
                request = download;
                setCloudFileRequest(download);
            }
        } catch (const Exception& e) {
            QUENDA_LOG(3, "No download for a missing file: %s", e.what());
        }
    }
    if (request && request->status() == kCloudFileFailed)
        displayError_ = true;
}

std::unique_ptr<ui::PageElement> CloudMessageBubbleMessageWebUIObject::processBubbleNode(
    std::unique_ptr<ui::PageElement> bubble) {
    bubble->addClass("msg-bubble-file");
    if (auto request = cloudFileRequest()) {
        bubble->appendChild(CloudFileRequestWebUIHelper::buildCloudFileNodeWithFileRequest(
            *request, objId().value_or(std::string())));
    }
    return bubble;
}

bool CloudMessageBubbleMessageWebUIObject::handleEvent(std::string_view name) {
    // The file buttons are tried first; the base class sees the event only when its name is none
    // of the four.
    return CloudFileBubbleFiles::handleButtonEvent(*this, name) || ZuBMMessageBubbleMessageWebUIObject::handleEvent(name);
}

void CloudMessageBubbleMessageWebUIObject::onStartClick() {
    CloudFileBubbleFiles::startRequest(context_, cloudFileRequest());
}

void CloudMessageBubbleMessageWebUIObject::onCancelClick() {
    CloudFileBubbleFiles::cancelRequest(context_, cloudFileRequest());
}

std::string CloudMessageBubbleMessageWebUIObject::existingLocalFile() const {
    auto request = cloudFileRequest();
    if (!request)
        return {};
    const std::string path = CloudFileBubbleFiles::localFileOf(*request);
    return exists(path) ? path : std::string();
}

void CloudMessageBubbleMessageWebUIObject::onOpenFileClick() {
    // The disk is asked at the moment of the click, since the file can disappear after the bubble
    // was drawn as done.
    const std::string path = existingLocalFile();
    if (path.empty()) {
        refreshUIbyCloudFileDeleted();
        return;
    }
    CloudFileBubbleFiles::openFile(path);
}

void CloudMessageBubbleMessageWebUIObject::onOpenFolderClick() {
    const std::string path = existingLocalFile();
    if (path.empty()) {
        refreshUIbyCloudFileDeleted();
        return;
    }
    CloudFileBubbleFiles::revealFile(path);
}

void CloudMessageBubbleMessageWebUIObject::refreshUIbyCloudFileDeleted() {
    auto request = cloudFileRequest();
    if (!request)
        return;
    // Both are set because the fragment reads both: status chooses the tip and the buttons,
    // lastStatus the folder link of a download. They are set before the host is told, so the
    // redraw finds them.
    request->setLastStatus(kLocalFileMissing);
    request->setStatus(kLocalFileMissing);
    if (auto files = CloudFileBubbleFiles::managerOf(context_))
        files->deleteCloudFileBookmarkData(request->fileId());
    if (auto host = delegate())
        host->onWebUIObjectNeedsUpdate(shared_from_this());
}

void CloudMessageBubbleMessageWebUIObject::onRecallReceived(int32_t chatType, int64_t chatId,
                                                            uint64_t sBasemsgid,
                                                            uint64_t sMsgid2) {
    auto message = message_ ? message_->message() : nullptr;
    const auto opposite = message ? message->opposite() : nullptr;
    // The same chat, peer and two message ids as the base class compares, so a recall of another
    // message leaves this transfer running. The cancel comes before the base call, which marks the
    // message as recalled and asks for the redraw.
    if (message && context_ && opposite && chatType == static_cast<int32_t>(context_->chatType) &&
        chatId == opposite->uid() && sBasemsgid == message->s_basemsgid() &&
        sMsgid2 == message->s_msgid2())
        onCancelClick();
    ZuBMMessageBubbleMessageWebUIObject::onRecallReceived(chatType, chatId, sBasemsgid, sMsgid2);
}

}  // namespace quenda::app
