/*
 * Shows a file the user picked as a bubble on their own side and ties it to its upload. The
 * constructor takes the picked file from the message, preGenerateContentNode asks the manager for
 * the upload request, and processBubbleNode then draws that request and starts it if it is still
 * waiting. The start, cancel, open and show-in-folder handlers work on the same request. Both
 * request pointers are shared state behind requestMutex_, so methods read them through the getters
 * once the object is built.
 */
#include "app/messageobjects/FileRequestBubbleMessageWebUIObject.h"

#include <filesystem>

#include "app/messageobjects/ChatPageContext.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/messageobjects/CloudFileBubbleFiles.h"
#include "app/messageobjects/CloudFileRequestWebUIHelper.h"
#include "app/messageobjects/MessageWebUIHelper.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/PageElement.h"

namespace quenda::app {
FileRequestBubbleMessageWebUIObject::FileRequestBubbleMessageWebUIObject(
    std::shared_ptr<MessageUIObj> message, std::shared_ptr<ChatPageContext> context)
    : BubbleMessageWebUIObject(std::move(message), std::move(context)) {
    // The argument has been moved from by now, so the member is read instead. No lock is needed,
    // as no other thread can know the object yet.
    if (message_)
        fileRequest_ = message_->fileToUpload();
}

std::shared_ptr<FileRequestBubbleMessageWebUIObject> FileRequestBubbleMessageWebUIObject::make(
    std::shared_ptr<MessageUIObj> message, std::shared_ptr<ChatPageContext> context) {
    auto bubble = std::make_shared<FileRequestBubbleMessageWebUIObject>(std::move(message),
                                                                        std::move(context));
    // Runs after make_shared because weak_from_this() is still empty inside a constructor.
    bubble->setupMenu();
    return bubble;
}

std::shared_ptr<UploadFileRequest> FileRequestBubbleMessageWebUIObject::fileRequest() const {
    // Returns a copy taken under the lock, so the caller's request stays alive even if a rebuild
    // replaces the pointer meanwhile.
    std::lock_guard lock(requestMutex_);
    return fileRequest_;
}

std::shared_ptr<UploadCloudFileRequest> FileRequestBubbleMessageWebUIObject::cloudFileRequest()
    const {
    std::lock_guard lock(requestMutex_);
    return cloudFileRequest_;
}

// Uses the bound upload's own id when there is one, else builds it from the picked file: base id
// 42 gives "cloud_upload_42". With neither, there is no id.
std::optional<std::string> FileRequestBubbleMessageWebUIObject::objId() const {
    if (auto request = cloudFileRequest())
        return request->objId();
    // The id the upload gets once it is bound (its request id is the file's base id).
    if (auto file = fileRequest())
        return "cloud_upload_" + std::to_string(static_cast<long long>(file->s_basemsgid));
    return std::nullopt;
}

// Fills in the fields the bubble is drawn from, anew on each call. Without services or a cached
// person for the user, the default avatar is used and no name is shown.
void FileRequestBubbleMessageWebUIObject::preGenerateContentNode() {
    auto services = context_ ? context_->services : nullptr;
    const int64_t me = services ? services->currentUserId() : 0;
    auto self = services ? services->cachedPerson(me) : nullptr;
    portraitImagePath_ = self ? self->getPortraitImagePath().value_or(kDefaultAvatar)
                              : std::string(kDefaultAvatar);
    const bool personChat = context_ && context_->target &&
                            context_->target->type() == ZuBMCharacterType::Person;
    // A chat with one person shows no name either.
    displayName_ = personChat || !self ? std::nullopt : self->displayName();
    direction_ = 1;
    auto files = CloudFileBubbleFiles::managerOf(context_);
    auto file = fileRequest();
    if (files && file) {
        try {
            // The request is built before the lock is taken, so readers wait only for the pointer
            // swap. If building throws, cloudFileRequest_ keeps its earlier value.
            auto request = files->buildUploadFileRequest(std::optional<UploadFileRequest>(*file),
                                                         CloudFileBubbleFiles::chatOf(context_));
            std::lock_guard lock(requestMutex_);
            cloudFileRequest_ = std::move(request);
        } catch (const Exception& e) {
            QUENDA_LOG(3, "No upload for a picked file: %s", e.what());
        }
    }
    // Read after the block above has released the mutex: the getter locks it again, and std::mutex
    // is not recursive.
    auto request = cloudFileRequest();
    displayError_ = request && request->status() == kCloudFileFailed;
}

std::unique_ptr<ui::PageElement> FileRequestBubbleMessageWebUIObject::processBubbleNode(
    std::unique_ptr<ui::PageElement> bubble) {
    bubble->addClass("msg-bubble-file");
    auto request = cloudFileRequest();
    // With no request the bubble keeps its file class but gets no file node.
    if (!request)
        return bubble;
    bubble->appendChild(CloudFileRequestWebUIHelper::buildCloudFileNodeWithFileRequest(
        *request, objId().value_or(std::string())));
    // The upload starts when the bubble is first drawn; a rebuild finds it running or ended.
    if (request->status() == kCloudFileWaiting) {
        if (auto files = CloudFileBubbleFiles::managerOf(context_))
            files->startRequest(request);
    }
    return bubble;
}

// The file buttons are tried first; the base bubble sees the event only when they did not take it.
bool FileRequestBubbleMessageWebUIObject::handleEvent(std::string_view name) {
    return CloudFileBubbleFiles::handleButtonEvent(*this, name) || BubbleMessageWebUIObject::handleEvent(name);
}

void FileRequestBubbleMessageWebUIObject::onStartClick() {
    CloudFileBubbleFiles::startRequest(context_, cloudFileRequest());
}

void FileRequestBubbleMessageWebUIObject::onCancelClick() {
    CloudFileBubbleFiles::cancelRequest(context_, cloudFileRequest());
}

void FileRequestBubbleMessageWebUIObject::onOpenFileClick() {
    auto request = cloudFileRequest();
    if (!request)
        return;
    const std::string path = CloudFileBubbleFiles::localFileOf(*request);
    std::error_code error;
    // The error_code overload reports a failed check as false instead of throwing, so an
    // unreadable path opens nothing.
    if (!path.empty() && std::filesystem::exists(path, error))
        CloudFileBubbleFiles::openFile(path);
}

void FileRequestBubbleMessageWebUIObject::onOpenFolderClick() {
    if (auto request = cloudFileRequest())
        CloudFileBubbleFiles::revealFile(CloudFileBubbleFiles::localFileOf(*request));
}

void FileRequestBubbleMessageWebUIObject::onRecallReceived(int32_t chatType, int64_t chatId,
                                                           uint64_t sBasemsgid) {
    if (!context_ || !message_)
        return;
    // The chat is known by its target's id, or by the context's own uid when no target is set.
    // Chat type, chat id and base id must all match.
    const int64_t target = context_->target ? context_->target->uid() : context_->uid;
    if (chatType != static_cast<int32_t>(context_->chatType) || chatId != target ||
        sBasemsgid != message_->s_basemsgid())
        return;
    auto host = delegate();
    if (!host)
        return;
    // A weak pointer, so queued work does not keep a removed bubble alive.
    std::weak_ptr<IWebUIObject> weak = weak_from_this();
    host->onMain([weak] {
        // Casting an empty pointer gives an empty pointer, so the one check below covers a bubble
        // that has gone.
        auto self = std::static_pointer_cast<FileRequestBubbleMessageWebUIObject>(weak.lock());
        if (!self)
            return;
        self->setIsCancel(true);
        // The host is looked up again, since it is held weakly.
        if (auto host = self->delegate())
            host->onWebUIObjectNeedsUpdate(self);
    });
}

}  // namespace quenda::app
