// What changes the chat page while it is open: the changes of its messages (send status, final
// id, recalls), the end of sending a message (the server's refusals as information lines, the
// upload bubble that becomes the file bubble), transfer progress and state of the file bubbles,
// and the conversion of the chat's enterprise group into an external group.

#include <QString>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/chatpage/ChatPageKeyText.h"
#include "app/pagekit/PageScript.h"
#include "app/chatpage/V2ChatMessageViewController.h"
#include "app/cloudfiles/CloudFileManager.h"
#include "app/cloudfiles/UploadCloudFileRequest.h"
#include "app/messageobjects/CloudFileRequestWebUIHelper.h"
#include "app/messageobjects/CloudMessageBubbleMessageWebUIObject.h"
#include "app/messageobjects/FileRequestBubbleMessageWebUIObject.h"
#include "app/messageobjects/ZuBMMessageContentVideoWebUIObject.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/StoreWritesNotice.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/ScriptValue.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

// The server's refusals of a sent message.
constexpr int64_t kSensitiveWord = 402;
constexpr int64_t kInvalidLink = 401;
// The cloud-file body type of a message.
constexpr int32_t kCloudBodyType = 6;
// The cloud-file content's transfer type of the object storage.
constexpr int32_t kObjectStorage = 9;

}  // namespace

void V2ChatMessageViewController::onMessageChange(const ZuBMMessagePtr& message,
                                                  const MessageChange& change) {
    if (!message || !context_)
        return;
    // The change is of this page's chat: the recall names it.
    if (change.has(MessageChange::Recalled) && change.recalled)
        onRecallReceived(static_cast<int32_t>(context_->chatType), context_->uid,
                         message->s_basemsgid(), message->s_msgid2());
    if (!change.has(MessageChange::Status) && !change.has(MessageChange::ServerIds))
        return;
    const std::vector<IWebUIObjectPtr> shown = webUIObjCache_;
    for (const auto& object : shown) {
        auto bubble = std::dynamic_pointer_cast<ZuBMMessageBubbleMessageWebUIObject>(object);
        const auto entry = bubble ? bubble->message() : nullptr;
        if (!entry || entry->type() != MessageUIObj::CoreMessage || !entry->message() ||
            !isSameMessage(*entry->message(), *message))
            continue;
        // The bubble may hold its own copy (a history page's): it takes the new values.
        const auto& held = entry->message();
        if (held != message) {
            if (change.has(MessageChange::Status))
                held->setStatus(change.status);
            if (change.has(MessageChange::ServerIds)) {
                held->setS_basemsgid(change.sBasemsgid);
                held->setS_msgid(change.sMsgid);
                held->setS_msgid2(change.sMsgid2);
            }
        }
        const std::string drawnAs = bubble->objId().value_or(std::string());
        auto fresh = MessageUIObj::withMessage(held);
        entry->setS_basemsgid(fresh->s_basemsgid());
        entry->setSendTime(fresh->sendTime());
        if (auto cloud = std::dynamic_pointer_cast<CloudMessageBubbleMessageWebUIObject>(bubble))
            cloud->setContext(context_);
        if (!adapter_->replaceDOMNode(*bubble, PageSelector::byIdOutside(drawnAs, "msg-to-hide"))) {
            adapter_->replaceDOMNode(
                *bubble, PageSelector::byIdOutside(bubble->objId().value_or(std::string()),
                                                   "msg-to-hide"));
        }
        adapter_->flush();
        return;
    }
}

bool V2ChatMessageViewController::isSameMessage(const ZuBMMessage& shown,
                                                const ZuBMMessage& changed) {
    if (&shown == &changed)
        return true;
    // The stored row's id; a message not stored yet by its client ids.
    if (shown.messageId() > 0 || changed.messageId() > 0)
        return shown.messageId() == changed.messageId();
    return shown.c_basemsgid() != 0 && shown.c_basemsgid() == changed.c_basemsgid() &&
           shown.c_msgid() == changed.c_msgid();
}

void V2ChatMessageViewController::onMessagesSent(const ZuBMMessagePtr& message,
                                                 const ErrorPtr& error, int64_t contextUid) {
    auto services = context_ ? context_->services : nullptr;
    if (error && context_ && contextUid == context_->uid && services) {
        if (error->code == kSensitiveWord)
            services->addOnetimeMessage(localized("v2ChatMessageViewController_MsgContainSensitiveWord"), 0);
        else if (error->code == kInvalidLink)
            services->addOnetimeMessage(localized("v2ChatMessageViewController_InvalidLink"), 0);
        else if (error->code == kMessageNotStoredCode) {
            const std::string reason = localized("v2ChatMessageViewController_MsgNotStored");
            auto line = services->addOnetimeMessage(reason, 0);
            if (line && message) {
                std::erase_if(unstoredReasons_, [](const UnstoredReason& r) {
                    return r.message.expired() || r.line.expired();
                });
                unstoredReasons_.push_back({message, line});
            }
        }
    }
    if (!message || message->bodyType() != kCloudBodyType)
        return;
    const std::vector<IWebUIObjectPtr> shown = webUIObjCache_;
    for (const auto& object : shown) {
        auto upload = std::dynamic_pointer_cast<FileRequestBubbleMessageWebUIObject>(object);
        if (!upload || !upload->message() ||
            upload->message()->type() != MessageUIObj::FileToUpload)
            continue;
        auto content = CloudFileManager::getCloudMessageContentFromMessage(message);
        auto request = upload->cloudFileRequest();
        if (!content ||
            !(content->fileID == upload->objId().value_or(std::string()) ||
              (content->transType == kObjectStorage && request &&
               content->fileID == request->fileId())))
            continue;
        auto cloud = CloudMessageBubbleMessageWebUIObject::make(MessageUIObj::withMessage(message),
                                                                context_);
        cloud->setDelegate(upload->delegateHandle());
        const auto at = std::find(webUIObjCache_.begin(), webUIObjCache_.end(), object);
        if (at != webUIObjCache_.end())
            *at = cloud;
        adapter_->replaceDOMNode(*cloud, PageSelector::byIdOutside(upload->objId().value_or(""),
                                                                   "msg-to-hide"));
        adapter_->flush();
        return;
    }
}

void V2ChatMessageViewController::sendAgain(const IWebUIObjectPtr& object) {
    auto bubble = std::dynamic_pointer_cast<ZuBMMessageBubbleMessageWebUIObject>(object);
    const auto record = bubble ? bubble->message() : nullptr;
    auto services = context_ ? context_->services : nullptr;
    if (!record || !services ||
        std::find(webUIObjCache_.begin(), webUIObjCache_.end(), object) == webUIObjCache_.end() ||
        !ZuBMMessageBubbleMessageWebUIObject::canSendAgain(*record, services->currentUserId()))
        return;
    std::vector<ZuBMMessageContentPtr> contents = record->contents();
    // With no chat to send in, the message stays as it is.
    if (contents.empty() || !services->sendMessage(std::move(contents)))
        return;
    // The message was never stored: it leaves the page, the cache and the live lines a reload
    // draws again, and nothing else holds it. (The new send's bubble may be on the page already.)
    const auto at = std::find(webUIObjCache_.begin(), webUIObjCache_.end(), object);
    if (at == webUIObjCache_.end())
        return;
    auto index = static_cast<size_t>(at - webUIObjCache_.begin());
    webUIObjCache_.erase(at);
    adapter_->removeDOMNode(*object);
    auto& entries = cache();
    entries.erase(std::remove(entries.begin(), entries.end(), record), entries.end());
    // The line that told why it was not sent goes with it.
    for (const auto& reason : takeUnstoredReasons(*record)) {
        const auto shown =
            std::find_if(webUIObjCache_.begin(), webUIObjCache_.end(), [&](const auto& line) {
                const auto* carrier = dynamic_cast<const IHaveMessageObj*>(line.get());
                return carrier && carrier->message() == reason;
            });
        if (shown != webUIObjCache_.end()) {
            index = std::min(index, static_cast<size_t>(shown - webUIObjCache_.begin()));
            const IWebUIObjectPtr line = *shown;
            webUIObjCache_.erase(shown);
            adapter_->removeDOMNode(*line);
        }
        entries.erase(std::remove(entries.begin(), entries.end(), reason), entries.end());
    }
    dropEmptySets();
    relabelLinesBelow(index);
    const auto& parts = record->messageList();
    liveSinceFirstPageAsked_.erase(
        std::remove_if(liveSinceFirstPageAsked_.begin(), liveSinceFirstPageAsked_.end(),
                       [&](const ZuBMMessagePtr& line) {
                           return std::find(parts.begin(), parts.end(), line) != parts.end();
                       }),
        liveSinceFirstPageAsked_.end());
    adapter_->flush();
}

std::vector<MessageUIObjPtr> V2ChatMessageViewController::takeUnstoredReasons(
    const MessageUIObj& record) {
    std::vector<MessageUIObjPtr> lines;
    std::erase_if(unstoredReasons_, [&](const UnstoredReason& reason) {
        const auto message = reason.message.lock();
        auto line = reason.line.lock();
        if (!message || !line)
            return true;
        for (const auto& part : record.messageList()) {
            if (part && isSameMessage(*part, *message)) {
                lines.push_back(std::move(line));
                return true;
            }
        }
        return false;
    });
    return lines;
}

void V2ChatMessageViewController::onRequestStatusUpdate(const TransferState& state) {
    if (state.requestId == 0)
        return;
    auto object = getWebUIObjectById(state.objId);
    const bool fileBubble =
        dynamic_cast<const CloudMessageBubbleMessageWebUIObject*>(object.get()) != nullptr ||
        dynamic_cast<const FileRequestBubbleMessageWebUIObject*>(object.get()) != nullptr;
    if (fileBubble && state.status == kCloudFileTransferring && state.progress > 0) {
        // Many a second while transfers run: the call is written straight, its three texts
        // escaped as every page call's are.
        char percent[32];
        std::snprintf(percent, sizeof percent, "%0.1f%%", state.progress);
        std::string script;
        script.reserve(64 + state.objId.size());
        script += "setCloudFileProcess(";
        ui::appendScriptString(script, state.objId);
        script += ',';
        ui::appendScriptString(script, CloudFileRequestWebUIHelper::speedToString(state.speed));
        script += ',';
        ui::appendScriptString(script, percent);
        script += ");";
        // Queued in order with every other page change; sent with the next of them or by the
        // batch timer, whichever comes first.
        call(script);
        if (!progressBatch_->isActive())
            progressBatch_->start();
        return;
    }
    // A running video download turns its card's ring.
    if (dynamic_cast<const ZuBMMessageContentVideoWebUIObject*>(object.get()) != nullptr &&
        state.status == kCloudFileTransferring && state.progress > 0) {
        char progress[32];
        std::snprintf(progress, sizeof progress, "%0.2f", state.progress);
        call(PageScript::call("setVideoProcess", {state.objId, "0", std::string(progress)}));
        if (!progressBatch_->isActive())
            progressBatch_->start();
        return;
    }
    if (!object)
        return;
    updateDOMNode(object);
    call(PageScript::call("updateScrollbar", {}));
    adapter_->flush();
}

void V2ChatMessageViewController::flushProgress() {
    progressBatch_->stop();
    adapter_->flush();
}

bool V2ChatMessageViewController::isShownAsUpload(const ZuBMMessagePtr& message,
                                                  const std::string& fileId) const {
    // Only the user's own file can still be on its way up from this page.
    if (fileId.empty() || !message || !context_ || !context_->services ||
        !message->addresser() ||
        message->addresser()->uid() != context_->services->currentUserId())
        return false;
    const std::vector<IWebUIObjectPtr> shown = webUIObjCache_;
    for (const auto& object : shown) {
        auto upload = std::dynamic_pointer_cast<FileRequestBubbleMessageWebUIObject>(object);
        auto request = upload ? upload->cloudFileRequest() : nullptr;
        if (request && request->fileId() == fileId)
            return true;
    }
    return false;
}

void V2ChatMessageViewController::onCorpGroupChangedToExternalGroup(int64_t groupId) {
    if (!context_ || groupId != context_->uid || !context_->services)
        return;
    context_->services->addOnetimeMessage(
        localized("groupUtility_CorpGroupBeCovertedToExternalGroup"), 0);
}

V2ChatMessageViewController::TransferState V2ChatMessageViewController::TransferState::of(
    const CloudFileRequest& request) {
    TransferState state;
    state.requestId = request.requestId();
    state.objId = request.objId();
    state.status = request.status();
    state.progress = request.progress();
    state.speed = request.speed();
    return state;
}

}  // namespace quenda::app
