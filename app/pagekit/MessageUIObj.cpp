/*
 * Builds the records behind the chat page's lines and answers questions about them by their type.
 * Three factories fill a record, and the type they set decides which data later calls read. A core
 * message record can then grow: mergeSubMessage matches a further part, refuses a repeated one and
 * keeps the list in subId order, which contents follows when it joins the parts. The message field
 * accessors and dataDesc read the message given at creation, not the merged parts.
 */
#include "app/pagekit/MessageUIObj.h"

#include <algorithm>
#include <utility>

#include "app/pagekit/RecallLine.h"
#include "runtime/log/LogHelper.h"
#include "runtime/text/StringZu.h"

namespace quenda::app {

// A null message still gives a core record, but one without parts: the field accessors then return
// their defaults, mergeSubMessage refuses every part and dataDesc gives nullopt.
std::shared_ptr<MessageUIObj> MessageUIObj::withMessage(ZuBMMessagePtr message) {
    std::shared_ptr<MessageUIObj> record(new MessageUIObj());
    record->type_ = CoreMessage;
    if (message) {
        record->s_basemsgid_ = message->s_basemsgid();
        record->sendTime_ = message->sendTime();
        // The list takes its reference here, before message is moved into message_ below; after
        // the move there would be only null to add.
        record->messageList_.push_back(message);
    }
    record->message_ = std::move(message);
    return record;
}

std::shared_ptr<MessageUIObj> MessageUIObj::withFileToUpload(
    std::shared_ptr<UploadFileRequest> request, uint64_t s_basemsgid,
    std::optional<Date> sendTime) {
    std::shared_ptr<MessageUIObj> record(new MessageUIObj());
    record->type_ = FileToUpload;
    record->upload_ = std::move(request);
    record->s_basemsgid_ = s_basemsgid;
    record->sendTime_ = sendTime;
    record->s_msgid2_ = -1;
    return record;
}

std::shared_ptr<MessageUIObj> MessageUIObj::withInfo(std::string info, int64_t level,
                                                     uint64_t s_basemsgid,
                                                     std::optional<Date> sendTime) {
    std::shared_ptr<MessageUIObj> record(new MessageUIObj());
    record->type_ = Information;
    record->info_ = OneTimeMessageData{std::move(info), level};
    record->s_basemsgid_ = s_basemsgid;
    record->sendTime_ = sendTime;
    return record;
}

std::vector<ZuBMMessageContentPtr> MessageUIObj::contents() const {
    std::vector<ZuBMMessageContentPtr> all;
    for (const auto& part : messageList_) {
        if (!part)
            continue;
        const auto& own = part->contents();
        all.insert(all.end(), own.begin(), own.end());
    }
    return all;
}

// Both conditions are needed, here and in the accessors below: a core record may have been made
// from a null message.
int32_t MessageUIObj::messageType() const {
    return type_ == CoreMessage && message_ ? message_->messageType() : 0;
}

ZUBMChatType MessageUIObj::chatType() const {
    return type_ == CoreMessage && message_ ? message_->chatType() : ZUBMChatType::None;
}

std::shared_ptr<ZuBMBaseCharacter> MessageUIObj::addresser() const {
    return type_ == CoreMessage && message_ ? message_->addresser() : nullptr;
}

std::shared_ptr<ZuBMBaseCharacter> MessageUIObj::addressee() const {
    return type_ == CoreMessage && message_ ? message_->addressee() : nullptr;
}

std::shared_ptr<ZuBMBaseCharacter> MessageUIObj::opposite() const {
    return type_ == CoreMessage && message_ ? message_->opposite() : nullptr;
}

int32_t MessageUIObj::status() const {
    return type_ == CoreMessage && message_ ? message_->status() : 0;
}

// The two id modes compare with the ids of the message given at creation, so setS_basemsgid and
// setS_msgid2 do not affect them. The time mode compares with the record's own sendTime_, which
// setSendTime can change.
bool MessageUIObj::mergeSubMessage(const ZuBMMessagePtr& part, int32_t mode) {
    if (!part || type_ != CoreMessage || !message_)
        return false;
    bool belongs = false;
    switch (mode) {
    case ByBaseMsgId:
        belongs = part->s_basemsgid() == message_->s_basemsgid();
        break;
    case ByMsgId2:
        belongs = part->s_msgid2() == message_->s_msgid2();
        break;
    case BySendTime:
        // A missing time matches nothing, not even another missing one.
        belongs = part->sendTime() && sendTime_ && *part->sendTime() == *sendTime_;
        break;
    default:
        break;
    }
    if (!belongs)
        return false;
    // The message given at creation counts as held too. On a repeated subId the part already held
    // stays and the new one is dropped.
    for (const auto& held : messageList_) {
        if (held->subId() == part->subId()) {
            QUENDA_LOG(1, "Duplicated sub message found: %lld - %lld",
                       static_cast<long long>(held->s_basemsgid()),
                       static_cast<long long>(held->subId()));
            return false;
        }
    }
    messageList_.push_back(part);
    // Parts may arrive in any order: with subIds 0 and 2 held, a part 1 is appended as 0, 2, 1 and
    // sorted to 0, 1, 2. A part with a lower subId can move ahead of the message given at
    // creation, so the front of the list need not be message_.
    std::stable_sort(messageList_.begin(), messageList_.end(),
                     [](const ZuBMMessagePtr& a, const ZuBMMessagePtr& b) {
                         return a->subId() < b->subId();
                     });
    return true;
}

std::optional<std::string> MessageUIObj::dataDesc(IMessageUIObjTexts& texts) const {
    switch (type_) {
    case CoreMessage: {
        if (!message_)
            return std::nullopt;
        // Tested before the contents, so a recalled message gets its recall line even when it has
        // no contents left.
        if (message_->isCancel())
            return recallLine(*message_);
        const auto& own = message_->contents();
        if (own.empty() || !own.front())
            return std::nullopt;
        // The first content alone decides which of the two text sources is asked, though the whole
        // message is passed on.
        const int32_t kind = own.front()->contentType();
        const std::optional<std::string> text =
            kind == ZuBMContentType::SystemOld || kind == ZuBMContentType::System
                ? texts.sysMessageToChatList(message_)
                : texts.commonMessageToChatList(message_);
        if (!text)
            return std::string(" ");
        return StringZu::stringByTrimmingLeadingAndTrailingWhitespaceAndNewlineCharacters(*text);
    }
    case FileToUpload:
        // The lookup uses the record's current base id, so after setS_basemsgid the upload must be
        // registered under the new one to be found.
        return texts.uploadDescription(s_basemsgid_).value_or(std::string());
    case Information:
        return info_.info;
    default:
        return std::nullopt;
    }
}

}  // namespace quenda::app
