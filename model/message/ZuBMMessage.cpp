/*
 * Converts a chat message between its in-memory fields, the row of the local store and the fields
 * exchanged with the server, and builds the tip messages of group and topic notices. Data comes in
 * through updateWithMsgNotify or updateWithDAOMessage, which settle ids and parties first and then
 * decide whether a JSON body is plain text before setBodyText may read it as a system content. On
 * the way out, getMsgRequestObj and getDAOMessage derive their values from content_, with
 * normalBody_ as the row's cached body text. The notice builders call setupMessage first, because
 * it resets fields they then fill.
 */
#include "model/message/ZuBMMessage.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMSystem.h"
#include "model/message/IMessageServices.h"
#include "runtime/base/JsonReader.h"
#include "model/message/MessageChange.h"

namespace quenda {

namespace {

// Milliseconds since 1970 of a date; 0 before 1970, and bounded far beyond any real date.
uint64_t millisecondsOf(Date time) {
    const double ms = std::floor(time.timeIntervalSince1970 * 1000.0);
    // Written as a negated comparison so that a NaN time also gives 0; converting a NaN or
    // negative double to uint64_t would be undefined.
    if (!(ms > 0)) {
        return 0;
    }
    return ms >= 1e18 ? static_cast<uint64_t>(1e18) : static_cast<uint64_t>(ms);
}

// A sender's body is only ever read as a message body: one that begins with "{" is the sender's
// words, a text content (stored as the message body of that text), never a system content.
// Null for any other body.
std::shared_ptr<ZuBMMessageContentText> sendersJsonWords(std::string_view body) {
    // Cleaning comes before the test, so a control character in front of the "{" cannot hide it:
    // setBodyText cleans in the same way and would otherwise take the body for a system content.
    std::string clean = MessageBodyXml::removeInvalidCharacters(body);
    const size_t start = clean.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || clean[start] != '{') {
        return nullptr;
    }
    auto words = std::make_shared<ZuBMMessageContentText>();
    words->text = std::move(clean);
    return words;
}

// Whether a stored row is one the application wrote itself: a row of the system chat or of a
// notify box, or a tip of a group or topic as the notice builders store it (the notice's status
// and the system as sender). A received message is stored with its sender and status "sent".
bool writtenByApplication(const ZuBMDAOMessage& row) {
    // Decides whether a JSON body may be read as a system content. In group and topic chats both
    // the zero sender and the notice status must match; a person chat row falls to the default and
    // its JSON stays text.
    switch (static_cast<ZUBMChatType>(row.chatType)) {
        case ZUBMChatType::System:
        case ZUBMChatType::GroupNotifyBox:
        case ZUBMChatType::FriendNotifyBox:
            return true;
        case ZUBMChatType::Group:
            return row.from == 0 && row.status == ZuBMMessageStatus::GroupNotice;
        case ZUBMChatType::Topic:
            return row.from == 0 && row.status == ZuBMMessageStatus::TopicNotice;
        default:
            return false;
    }
}

}  // namespace

uint64_t provisionalBaseMsgId(Date time) {
    // Leaves the low 20 bits zero, so later milliseconds give larger ids. One second after 1970
    // gives 1000 * 1048576 = 1048576000; a time of about 1.7e12 ms takes 41 bits, hence 61 of the
    // 64 after the shift.
    return millisecondsOf(time) << 20;
}

// The message holds its services weakly and locks them at each use, so it does not keep them alive
// and every helper has to cope with their absence.
ZuBMMessage::ZuBMMessage(std::weak_ptr<IMessageServices> bizFacadeImp)
    : bizFacadeImp_(std::move(bizFacadeImp)) {}

ZuBMMessage::~ZuBMMessage() = default;

std::optional<Date> ZuBMMessage::displayTime() const {
    return displayTime_ ? displayTime_ : sendTime_;
}

// Dropping normalBody_ makes the next getDAOMessage work the body out again; without that the row
// would carry the text of the previous contents.
void ZuBMMessage::setContents(std::vector<ZuBMMessageContentPtr> contents) {
    content_.setContents(std::move(contents));
    normalBody_.reset();
}

// Built from the contents at each call, not taken from normalBody_. If a system body holds no
// system content object, the XML form is written instead.
std::string ZuBMMessage::getBodyText() const {
    if (content_.bodyType() == ZuBMBodyType::System) {
        for (const auto& content : content_.contents()) {
            if (const auto* sys = dynamic_cast<const ZuBMMessageContentSys*>(content.get())) {
                return sys->toJSON();
            }
        }
    }
    return MessageBodyXml::write(content_.contents());
}

// The first character that is not blank picks the reader: "{" means the JSON of a system content,
// anything else, an empty text included, goes to the XML parser. Callers that hold a sender's
// words must try sendersJsonWords first, since this method accepts any system content that parses.
Result<void> ZuBMMessage::setBodyText(std::string_view text) {
    std::string clean = MessageBodyXml::removeInvalidCharacters(text);
    const size_t start = clean.find_first_not_of(" \t\r\n");
    if (start != std::string::npos && clean[start] == '{') {
        // The depth is tested before fromJSON, so the JSON reader is not handed such a text at
        // all.
        if (!JsonReader::withinDepth(clean)) {
            // Nested deeper than any system content: the sender's text, kept as text.
            auto text = std::make_shared<ZuBMMessageContentText>();
            text->text = std::move(clean);
            content_.setContents({std::move(text)});
            // The raw JSON is not kept as the normal body: the row must store this text in its XML
            // form.
            normalBody_.reset();
            return ok();
        }
        if (auto sys = ZuBMMessageContentSys::fromJSON(clean)) {
            content_.setContents({std::move(sys)});
            normalBody_ = std::move(clean);
            return ok();
        }
    } else {
        auto parsed = MessageBodyXml::parse(clean, currentUserId());
        if (parsed.ok()) {
            content_.setContents(std::move(parsed).value());
            normalBody_ = std::move(clean);
            return ok();
        }
        content_.setContents({});
        return parsed.error();
    }
    // Reached only by a text that begins with "{" but was refused by fromJSON; an XML failure has
    // already returned the parser's own error.
    content_.setContents({});
    return makeError("ZuBMMessage", 1, "the body is neither a message body nor a system content");
}

// A user mentioned twice is listed twice, as nothing is merged here.
std::vector<UserId> ZuBMMessage::atUids() const {
    std::vector<UserId> out;
    for (const auto& content : content_.contents()) {
        if (const auto* at = dynamic_cast<const ZuBMMessageContentGroupAt*>(content.get())) {
            out.emplace_back(at->imid);
        }
    }
    return out;
}

MsgRequestFields ZuBMMessage::getMsgRequestObj() const {
    MsgRequestFields out;
    // Without an addressee the chat type and the recipient keep the defaults of MsgRequestFields.
    if (addressee_) {
        out.chatType = ChatTypeCodes::getEChatTypeByByCharacter(*addressee_);
        out.toUID = addressee_->uid();
    }
    if (sendTime_) {
        out.time = millisecondsOf(*sendTime_);
    }
    out.baseMsgID = c_basemsgid_;
    out.msgID = c_msgid_;
    out.subID = subId_;
    out.nextSubID = nextSubId_;
    // Cleaned here because contents given through setContents have not passed through the cleaning
    // of setBodyText.
    out.body = MessageBodyXml::removeInvalidCharacters(getBodyText());
    out.atUids = atUids();
    return out;
}

MsgRequestFields ZuBMMessage::getTempMsgRequestObj(const SecurityVerification& verification) const {
    MsgRequestFields out = getMsgRequestObj();
    // Replaces the chat type that getMsgRequestObj derived from the addressee; the other fields
    // stay as they were.
    out.chatType = EChatType::Stranger;
    out.verification = verification;
    return out;
}

namespace {

// The content-kind code of a stored row: the kind of the first content that is more than a run
// of text (text, emoticon, link, quote, mention), else 1.
int32_t rowContentType(const std::vector<ZuBMMessageContentPtr>& contents) {
    // The order of the contents decides: text, emoticon, image gives the image's code, while text
    // followed by a link, or an empty list, gives Text. A kind not listed below counts as more
    // than text.
    for (const auto& content : contents) {
        switch (const int32_t type = content->contentType()) {
            case ZuBMContentType::Text:
            case ZuBMContentType::Face:
            case ZuBMContentType::Href:
            case ZuBMContentType::Reply:
            case ZuBMContentType::GroupAt:
                break;
            default:
                return type;
        }
    }
    return ZuBMContentType::Text;
}

}  // namespace

// Not const, because it fills normalBody_ when absent and later calls reuse it until the contents
// change. Values such as mid_, unReceived_ and displayTime_ have no place in the row, so
// updateWithDAOMessage does not restore them.
ZuBMDAOMessage ZuBMMessage::getDAOMessage() {
    ZuBMDAOMessage row;
    row.messageId = messageId_;
    row.chatType = static_cast<int32_t>(chatType_);
    row.messageType = messageType_;
    row.status = status_;
    if (!normalBody_) {
        normalBody_ = MessageBodyXml::removeInvalidCharacters(getBodyText());
    }
    row.messageBody = normalBody_;
    row.messageCTime = sendTime_;
    // 0 stands for no sender; updateWithDAOMessage turns it back into the system character.
    row.from = addresser_ ? addresser_->uid() : 0;
    row.to = addressee_ ? addressee_->uid() : 0;
    row.s_basemsgid = s_basemsgid_;
    row.subId = subId_;
    row.nextSubId = nextSubId_;
    row.s_msgid = s_msgid_;
    row.s_msgid2 = s_msgid2_;
    row.c_basemsgid = c_basemsgid_;
    row.c_msgid = c_msgid_;
    std::string text;
    // Collects the ids of the file contents in body order, skipping empty ones. Two files "a" and
    // "b" give {"md5":["a","b"]}; with none, reserveText is left unset.
    nlohmann::json md5 = nlohmann::json::array();
    for (const auto& content : content_.contents()) {
        text += content->searchText();
        if (const auto* file = dynamic_cast<const ZuBMMessageContentFile*>(content.get());
            file && !file->fileID.empty()) {
            md5.push_back(file->fileID);
        }
    }
    row.msgText = std::move(text);
    row.contentType = rowContentType(content_.contents());
    if (!md5.empty()) {
        // The replace handler substitutes invalid UTF-8 in an id; the default one would throw and
        // the row would be lost.
        row.reserveText = nlohmann::json{{"md5", md5}}.dump(
            -1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    if (addresser_) {
        row.senderName = addresser_->displayName();
    }
    // This column carries the recalled flag; updateWithDAOMessage reads any nonzero value as
    // recalled.
    row.reserveInt64 = isCancel_ ? 1 : 0;
    row.deleteFlag = 0;
    return row;
}

// The completion runs once, before this method returns, and after all fields and the body are set.
// A row without a body gives empty contents and no error.
void ZuBMMessage::updateWithDAOMessage(const ZuBMDAOMessage& record, Completion<void> result) {
    messageId_ = record.messageId;
    chatType_ = static_cast<ZUBMChatType>(record.chatType);
    messageType_ = record.messageType;
    status_ = record.status;
    sendTime_ = record.messageCTime;
    subId_ = record.subId;
    nextSubId_ = record.nextSubId;
    s_basemsgid_ = record.s_basemsgid;
    s_msgid_ = record.s_msgid;
    s_msgid2_ = record.s_msgid2;
    c_basemsgid_ = record.c_basemsgid;
    c_msgid_ = record.c_msgid;
    isCancel_ = record.reserveInt64 != 0;
    // chatType_ must be set by now, since the lookup depends on it.
    addresser_ = record.from == 0 ? systemCharacter() : characterById(record.from, chatType_, true);
    addressee_ = characterById(record.to, chatType_, false);
    // The zero test keeps a row without recipient from matching when no user is known, as
    // currentUserId is then 0 too. With user 7 signed in, a person row from 9 to 7 and one from 7
    // to 9 both get 9 as opposite.
    const bool toMe = record.to != 0 && record.to == currentUserId();
    opposite_ = chatType_ == ZUBMChatType::Person && toMe ? addresser_ : addressee_;
    ErrorPtr error;
    // A system content only from the rows the application wrote; any other JSON row, also one
    // stored before such rows were read as text, is its sender's words.
    auto words = record.messageBody && !writtenByApplication(record)
                     ? sendersJsonWords(*record.messageBody)
                     : nullptr;
    if (words) {
        setContents({std::move(words)});
    } else if (record.messageBody) {
        error = setBodyText(*record.messageBody).errorOrNull();
    } else {
        setContents({});
    }
    result(std::move(error));
}

// Leaves messageId_, messageType_ and status_ untouched, so the caller has to set them.
Result<void> ZuBMMessage::updateWithMsgNotify(const MsgNotifyFields& notice) {
    chatType_ = ChatTypeCodes::getChatTypeByEChatType(notice.type);
    // The notice counts milliseconds and Date seconds: 1500 becomes 1.5.
    sendTime_ = Date{static_cast<double>(notice.time) / 1000.0};
    subId_ = notice.subid;
    nextSubId_ = notice.nextsubid;
    c_basemsgid_ = notice.basemsgid;
    c_msgid_ = notice.msgid;
    s_basemsgid_ = notice.s_basemsgid;
    s_msgid_ = notice.s_msgid;
    s_msgid2_ = notice.s_msgid2;
    mid_ = notice.mid;
    unReceived_ = notice.unreceived;
    isCancel_ = notice.isCancel;
    addresser_ = characterById(notice.from, chatType_, true);
    addressee_ = characterById(notice.to, chatType_, false);
    // In a person chat the peer is whoever is not the signed-in user (a message the user sent
    // from another client comes back with the user as sender).
    const bool fromMe = notice.from != 0 && notice.from == currentUserId();
    opposite_ = chatType_ == ZUBMChatType::Person && !fromMe ? addresser_ : addressee_;
    // Only the system chat's messages are the application's own; in any other chat (person,
    // stranger, group, topic, service account) the body is its sender's, whatever it looks like.
    if (notice.type != EChatType::System) {
        if (auto words = sendersJsonWords(notice.body)) {
            setContents({std::move(words)});
            return ok();
        }
    }
    return setBodyText(notice.body);
}

SqlChange ZuBMMessage::getDAOChangeWithChange(const SqlChange& change) {
    // Names are matched exactly. normalBody and messageBody share a column, so a change holding
    // both yields two entries for MESSAGE_BODY.
    static const std::pair<const char*, const char*> kColumns[] = {
        {"subId", "SUB_ID"},
        {"nextSubId", "NEXT_SUB_ID"},
        {"chatType", "CHAT_TYPE"},
        {"s_basemsgid", "S_BASEMSGID"},
        {"s_msgid", "S_MSGID"},
        {"s_msgid2", "S_MSGID2"},
        {"c_basemsgid", "C_BASEMSGID"},
        {"c_msgid", "C_MSGID"},
        {"normalBody", "MESSAGE_BODY"},
        {"messageBody", "MESSAGE_BODY"},
        {"sendTime", "MESSAGE_CTIME"},
        {"status", "STATUS"},
        {"msgText", "MSGTEXT"},
        {"senderName", "SENDERNAME"},
        {"contentType", "CONTENTTYPE"},
        {"isCancel", "RESERVEINT64"},
        {"reserveText", "RESERVETEXT"},
    };
    SqlChange out;
    // The entries that are kept stay in the order of the change.
    for (const auto& [key, value] : change) {
        for (const auto& [property, column] : kColumns) {
            if (key == property) {
                out.emplace_back(column, value);
                break;
            }
        }
    }
    return out;
}

// The server ids go along only with status Sent, and the bits in fields tell the receiver which
// members were filled.
MessageChange MessageChange::sendStatusOf(const ZuBMMessage& message) {
    MessageChange change;
    change.fields = Status;
    change.status = message.status();
    if (message.status() == ZuBMMessageStatus::Sent) {
        change.fields |= ServerIds;
        change.sBasemsgid = message.s_basemsgid();
        change.sMsgid = message.s_msgid();
        change.sMsgid2 = message.s_msgid2();
    }
    return change;
}

std::string ZuBMMessage::recallDesc() const {
    if (isRecalledByCurrentUser()) {
        return "你撤回了一条消息";
    }
    return recallerName() + "撤回了一条消息";
}

bool ZuBMMessage::isRecalledByCurrentUser() const {
    const int64_t sender = addresser_ ? addresser_->uid() : 0;
    // The zero test matters: a message without sender, read while no services exist, would
    // otherwise compare 0 with 0 and count as the user's own.
    return sender != 0 && sender == currentUserId();
}

// Looks up the group card through the sender's own services, in the cache only. A missing or empty
// card falls back to the display name, so a group recall line may show that name until the card is
// cached.
std::string ZuBMMessage::recallerName() const {
    const int64_t sender = addresser_ ? addresser_->uid() : 0;
    std::optional<std::string> name;
    if (chatType_ == ZUBMChatType::Group && sender != 0) {
        const CharacterPtr& group = opposite_ ? opposite_ : addressee_;
        if (auto facade = addresser_->bizFacadeImp().lock(); facade && group) {
            name = facade->getCachedUserGroupCardInfoById(group->uid(), sender, "name");
        }
    }
    if ((!name || name->empty()) && addresser_) {
        name = addresser_->displayName();
    }
    return name.value_or("");
}

ZUBMChatType ZuBMMessage::getChatTypeByChatCharacterType(ZuBMCharacterType type) {
    return ChatTypeCodes::getChatTypeByChatCharacterType(type);
}

EChatType ZuBMMessage::getEChatTypeByByCharacter(const ZuBMBaseCharacter& character) {
    return ChatTypeCodes::getEChatTypeByByCharacter(character);
}

// Parties, contents, chat type and display time are kept, so on a reused message the caller must
// replace them. sendTime_ is always set afterwards, which sysMessageWithGroupNotify relies on when
// it dereferences it.
void ZuBMMessage::setupMessage(int32_t messageType) {
    messageType_ = messageType;
    messageId_ = 0;
    s_basemsgid_ = s_msgid_ = s_msgid2_ = c_basemsgid_ = c_msgid_ = 0;
    subId_ = nextSubId_ = 0;
    status_ = ZuBMMessageStatus::Waiting;
    isCancel_ = false;
    isUnstored_ = false;
    auto s = services();
    // Uses the server's time when services exist, else the local clock.
    sendTime_ = s ? s->serverTime() : Date::now();
}

// Does not return null: a uid the services do not know, 0 included, gets a bare character carrying
// that uid.
ZuBMMessage::CharacterPtr ZuBMMessage::characterById(int64_t uid, ZUBMChatType chatType,
                                                     bool isFrom) const {
    if (auto s = services()) {
        if (auto character = s->getCharacterById(uid, chatType, isFrom)) {
            return character;
        }
    }
    // Without a manager: a bare character of the kind the chat names.
    auto character = std::make_shared<ZuBMBaseCharacter>();
    character->setUid(uid);
    // In a group or topic chat only the receiving side is the group or topic itself; the sender is
    // a person, as are both sides in other chats.
    const bool peerSide =
        !isFrom && (chatType == ZUBMChatType::Group || chatType == ZUBMChatType::Topic);
    character->setType(peerSide ? ChatTypeCodes::getCharacterTypeByCharacterType(chatType)
                                : ZuBMCharacterType::Person);
    return character;
}

// Does not return null either, so the notice builders can store the result unchecked.
ZuBMMessage::CharacterPtr ZuBMMessage::systemCharacter() const {
    if (auto s = services()) {
        if (auto character = s->systemCharacter()) {
            return character;
        }
    }
    auto character = std::make_shared<ZuBMSystem>();
    character->setType(ZuBMCharacterType::System);
    return character;
}

// 0 means that no user is known. Callers comparing uids must rule out 0 first.
int64_t ZuBMMessage::currentUserId() const {
    auto s = services();
    return s ? s->currentUserId() : 0;
}

std::shared_ptr<ZuBMMessage> ZuBMMessage::sysMessageWithGroupNotify(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
    int32_t ackType, const nlohmann::json& param, std::optional<Date> sendTime) {
    auto message = std::make_shared<ZuBMMessage>(std::move(services));
    // Must come first: it resets the ids, status and send time that the lines below set.
    message->setupMessage(1);
    message->chatType_ = ZUBMChatType::Group;
    if (sendTime) {
        message->sendTime_ = sendTime;
    }
    // This status, with a sender uid of 0 in the row, is what writtenByApplication looks for; with
    // any other status the stored notice would be read back as plain text.
    message->status_ = ZuBMMessageStatus::GroupNotice;
    // Computed after the caller's time has replaced the current one, so that the id follows the
    // time the message shows.
    message->s_basemsgid_ = provisionalBaseMsgId(*message->sendTime_);
    message->addresser_ = message->systemCharacter();
    message->opposite_ = group;
    message->addressee_ = group;
    // Works on a copy, and replaces a param that is no object, since assigning by key to a list or
    // a number would throw. version and groupId overwrite entries of the same name.
    nlohmann::json p = param.is_object() ? param : nlohmann::json::object();
    p["version"] = 1;
    p["groupId"] = group ? group->uid() : 0;
    message->setContents({ZuBMMessageContentSys::make(msgType, ackType, {}, p)});
    return message;
}

std::shared_ptr<ZuBMMessage> ZuBMMessage::sysMessageWithGroupNotify(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
    const nlohmann::json& param, std::optional<Date> sendTime) {
    // Notices without an answer carry acknowledgement type 0.
    return sysMessageWithGroupNotify(std::move(services), group, msgType, 0, param, sendTime);
}

std::shared_ptr<ZuBMMessage> ZuBMMessage::sysMessageWithGroupNotify(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
    bool agree, const nlohmann::json& param, std::optional<Date> sendTime) {
    // Agreed becomes 1 and refused 2, which leaves 0 for notices without an answer. The argument
    // must really be a bool: an int selects the overload that takes ackType as it is.
    return sysMessageWithGroupNotify(std::move(services), group, msgType, agree ? 1 : 2, param,
                                     sendTime);
}

// Unlike a group notice, the base id comes from the caller, the send time stays the one
// setupMessage gave, and param is passed on without added keys.
std::shared_ptr<ZuBMMessage> ZuBMMessage::topicNoticeMessage(
    std::weak_ptr<IMessageServices> services, const CharacterPtr& topic, uint64_t s_basemsgid,
    int32_t sysType, const nlohmann::json& param) {
    auto message = std::make_shared<ZuBMMessage>(std::move(services));
    message->setupMessage(1);
    message->chatType_ = ZUBMChatType::Topic;
    // Needed for reading the row back, in the same way as GroupNotice for groups.
    message->status_ = ZuBMMessageStatus::TopicNotice;
    message->s_basemsgid_ = s_basemsgid;
    message->addresser_ = message->systemCharacter();
    message->opposite_ = topic;
    message->addressee_ = topic;
    message->setContents({ZuBMMessageContentSys::make(sysType, 0, {}, param)});
    return message;
}

}  // namespace quenda
