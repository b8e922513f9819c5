/*
 * Turns friend and group notices into messages that carry one system content, and moves such
 * messages to and from their database rows. The notice methods set up the message, its two parties
 * and its content, and content set through setContentSys also becomes the message's content list.
 * A row stores the whole content as JSON, with its type and answer repeated in columns of their
 * own. On reading, the JSON restores the content, while the type column decides which kind of
 * parties and chat the message gets.
 */
#include "model/message/ZuBMSysMessage.h"

#include <nlohmann/json.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMSystem.h"
#include "model/message/IMessageServices.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

constexpr int32_t kFriendRequest = 100;
constexpr int32_t kFriendAnswer = 101;
constexpr int32_t kGroupRenamed = 240;

// Decides how a stored row is read back, so a new friend notice type must be added here or its
// parties are looked up as groups.
bool isFriendType(int32_t sysType) {
    return sysType == kFriendRequest || sysType == kFriendAnswer;
}

}  // namespace

ZuBMSysMessage::ZuBMSysMessage(std::weak_ptr<IMessageServices> bizFacadeImp)
    : ZuBMMessage(std::move(bizFacadeImp)) {}

// The same shared object is handed to setContents, not a clone made here, so the member and the
// list are set together; null empties both. Replacing contentSys_ directly would leave the list
// behind.
void ZuBMSysMessage::setContentSys(std::shared_ptr<ZuBMMessageContentSys> content) {
    contentSys_ = std::move(content);
    if (contentSys_) {
        setContents({contentSys_});
    } else {
        setContents({});
    }
}

void ZuBMSysMessage::setSysContent(int32_t sysType, int32_t ackType, std::string comment,
                                   const nlohmann::json& param) {
    setContentSys(ZuBMMessageContentSys::make(sysType, ackType, std::move(comment), param));
}

// Without a content, messageBody, sysMsgType and result keep the row's defaults.
ZuBMDAOSysMessage ZuBMSysMessage::getDAOSysMessage() const {
    ZuBMDAOSysMessage row;
    row.messageId = messageId();
    row.status = status();
    if (contentSys_) {
        row.messageBody = contentSys_->toJSON();
        row.sysMsgType = contentSys_->sysType;
        row.result = contentSys_->ack;
    }
    row.messageCTime = sendTime();
    // A party that is not set is stored as id 0.
    row.apper = addresser() ? addresser()->uid() : 0;
    row.accer = addressee() ? addressee()->uid() : 0;
    row.s_basemsgid = s_basemsgid();
    return row;
}

// Calls result exactly once, at the end. A body that can't be read does not stop the rest of the
// row from loading, so the message still has its id, time, status and parties when an error is
// reported.
void ZuBMSysMessage::updateWithDAOSysMessage(const ZuBMDAOSysMessage& record,
                                             Completion<void> result) {
    setMessageId(record.messageId);
    setS_basemsgid(record.s_basemsgid);
    setSendTime(record.messageCTime);
    setStatus(record.status);
    setOpposite(systemCharacter());
    ErrorPtr error;
    // A row without a body is only logged and reports no error, unlike a body that is present but
    // is no JSON object.
    if (!record.messageBody) {
        LogHelper::logWithLevel(3, "messageBody is nil");
        setContentSys(nullptr);
    } else if (auto content = ZuBMMessageContentSys::fromJSON(*record.messageBody)) {
        setContentSys(std::move(content));
    } else {
        setContentSys(nullptr);
        error = makeError("ZuBMSysMessage", 1, "the stored system content is no JSON object");
    }
    // Friend notices go between two persons in the friend box; the others come from a person
    // to a group.
    if (isFriendType(record.sysMsgType)) {
        setChatType(ZUBMChatType::FriendNotifyBox);
        setAddresser(characterById(record.apper, ZUBMChatType::Person, true));
        setAddressee(characterById(record.accer, ZUBMChatType::Person, false));
    } else {
        setChatType(ZUBMChatType::Group);
        setAddresser(characterById(record.apper, ZUBMChatType::Group, true));
        setAddressee(characterById(record.accer, ZUBMChatType::Group, false));
    }
    result(std::move(error));
}

// Translates changed property names into column names, in the order given. Keys not listed here
// are dropped without notice, so a newly stored property needs its own branch.
SqlChange ZuBMSysMessage::getDAOChangeWithChange(const SqlChange& change) const {
    SqlChange out;
    for (const auto& [key, value] : change) {
        if (key == "status") {
            out.emplace_back("STATUS", value);
        } else if (key == "s_basemsgid") {
            out.emplace_back("S_BASEMSGID", value);
        } else if (key == "contentSys") {
            // A text value is taken as the finished JSON body. For another kind of value the
            // current content is serialized instead, and with no content the column is left out of
            // the change.
            if (std::holds_alternative<std::string>(value)) {
                out.emplace_back("MESSAGE_BODY", value);
            } else if (contentSys_) {
                out.emplace_back("MESSAGE_BODY", sqlText(contentSys_->toJSON()));
            }
        }
    }
    return out;
}

// Prepares what both friend notices share: the signed-in user is the addressee and imid the
// addresser. The status is set after setupMessage so that Sent is the value that stands.
void ZuBMSysMessage::setupFriendNotice(int64_t imid) {
    setupMessage(0);
    // A notice the server pushed, kept as received messages are: nothing waits to be sent.
    setStatus(ZuBMMessageStatus::Sent);
    const int64_t self = currentUserId();
    setAddressee(characterById(self, ZUBMChatType::Person, false));
    setAddresser(characterById(imid, ZUBMChatType::Person, true));
}

namespace {

std::shared_ptr<ZuBMBaseCharacter> friendBoxCharacter() {
    auto box = std::make_shared<ZuBMSystem>();
    box->setType(ZuBMCharacterType::FriendNotifyBox);
    box->setUid(kFriendNotifyBoxUid);
    return box;
}

}  // namespace

// The content must be set before its param is read, since contentSys_ is null on a new message.
// For imid 42 the param ends up as {"needIdList": [42]}.
void ZuBMSysMessage::updateWithAddNotify(const FriendAddNotice& notice) {
    setupFriendNotice(notice.imid);
    if (addresser()) {
        addresser()->setAuto_validate(notice.auto_validate);
    }
    setSysContent(kFriendRequest, 0, notice.requestNote, nlohmann::json::object());
    setChatType(ZUBMChatType::FriendNotifyBox);
    setOpposite(friendBoxCharacter());
    // param() gives read-only access, so a copy is changed and put back through setParam.
    nlohmann::json param = contentSys_->param();
    param["needIdList"] = nlohmann::json::array({notice.imid});
    contentSys_->setParam(param);
}

// An agreement gives ack 1 and box status 1, a refusal ack 2 and box status 0. The reject reason
// becomes the comment in both cases.
void ZuBMSysMessage::updateWithAddAckNotify(const FriendAddAckNotice& notice) {
    setupFriendNotice(notice.imid);
    setSysContent(kFriendAnswer, notice.agree ? 1 : 2, notice.rejectReason,
                  nlohmann::json::object());
    setBoxStatus(notice.agree ? 1 : 0);
    setChatType(ZUBMChatType::FriendNotifyBox);
    setOpposite(friendBoxCharacter());
    nlohmann::json param = contentSys_->param();
    param["needIdList"] = nlohmann::json::array({notice.imid});
    contentSys_->setParam(param);
}

// Builds a complete group notice; the overloads below only choose ackType. Group may be null,
// which gives groupId 0 and an empty groupName.
std::shared_ptr<ZuBMSysMessage> ZuBMSysMessage::sysMessageWithGroupNotify(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
    int32_t ackType, const nlohmann::json& param, std::optional<Date> sendTime) {
    auto message = std::make_shared<ZuBMSysMessage>(std::move(services));
    message->setupMessage(0);
    message->setChatType(ZUBMChatType::Group);
    // Without a given time the message keeps the one it has after setupMessage.
    if (sendTime) {
        message->setSendTime(sendTime);
    }
    message->setStatus(ZuBMMessageStatus::GroupNotice);
    // The provisional id is derived from the send time, so this must follow the choice of time
    // above. The dereference needs a send time to be set by then.
    message->setS_basemsgid(provisionalBaseMsgId(*message->sendTime()));
    message->setOpposite(message->systemCharacter());
    message->setAddressee(group);
    nlohmann::json p = param.is_object() ? param : nlohmann::json::object();
    auto* groupObject = dynamic_cast<ZuBMGroup*>(group.get());
    // A rename is applied to the group object itself, so others holding it see the change too. It
    // comes before the name is read below, so that renaming "A" to "B" puts "B" in groupName. A
    // missing or empty name leaves the group alone.
    if (msgType == kGroupRenamed && groupObject) {
        if (auto name = p.find("name");
            name != p.end() && name->is_string() && !name->get<std::string>().empty()) {
            groupObject->setGroupName(name->get<std::string>());
        }
    }
    std::optional<std::string> groupName;
    if (groupObject) {
        groupName = groupObject->groupName();
    } else if (group) {
        groupName = group->displayName();
    }
    // Written after the caller's param was copied, so these three keys replace any the caller
    // passed under the same names.
    p["version"] = 1;
    p["groupId"] = group ? group->uid() : 0;
    p["groupName"] = groupName.value_or("");
    std::string comment;
    // The note is copied into the comment, which searchText prefers over text, and also stays in
    // the param. A note that is not a string leaves the comment empty.
    if (auto note = p.find("requestNote"); note != p.end() && note->is_string()) {
        comment = note->get<std::string>();
    }
    message->setSysContent(msgType, ackType, std::move(comment), p);
    return message;
}

// For notices that need no answer: ack is 0.
std::shared_ptr<ZuBMSysMessage> ZuBMSysMessage::sysMessageWithGroupNotify(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
    const nlohmann::json& param, std::optional<Date> sendTime) {
    return sysMessageWithGroupNotify(std::move(services), group, msgType, 0, param, sendTime);
}

// The argument's type selects the overload: false lands here and gives ack 2, refused, while an
// int32_t 0 goes to the first overload and gives ack 0, none.
std::shared_ptr<ZuBMSysMessage> ZuBMSysMessage::sysMessageWithGroupNotify(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
    bool agree, const nlohmann::json& param, std::optional<Date> sendTime) {
    return sysMessageWithGroupNotify(std::move(services), group, msgType, agree ? 1 : 2, param,
                                     sendTime);
}

}  // namespace quenda
