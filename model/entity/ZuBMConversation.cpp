/*
 * Holds the state of one chat and moves it between memory, its database record and newly arrived
 * messages. getDAOConversation builds the record and loadColumns restores the plain fields from
 * one; the record carries only message ids, so both updateWithDAOConversation forms fetch the
 * messages through the facade, one without waiting and one blocking. updateWithBMMessage is where
 * a message competes to become the last one, judged by display time. The isAtMe, isTop and
 * topTimeStamp values have no columns of their own and travel inside the JSON extras.
 */
#include "model/entity/ZuBMConversation.h"

#include <cmath>
#include <ctime>
#include <future>

#include <nlohmann/json.hpp>

#include "model/entity/IConversationMessage.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "runtime/log/LogHelper.h"
#include "model/store/ConversationDAO.h"
#include "model/store/ZuBMDAOConversation.h"

namespace quenda {

namespace {

// Whether `a` is a time strictly after `b`. A missing time is never later; any time is later
// than a missing one.
bool later(const std::optional<Date>& a, const std::optional<Date>& b) {
    // Equal times give false, so a message with the same time as the current last one does not
    // replace it.
    return a.has_value() && (!b.has_value() || *a > *b);
}

// Accepts the 1 and 0 that getDAOConversation writes as well as real JSON booleans. Everything
// else, including null and the text "1", is false.
bool truthValue(const nlohmann::json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number_integer()) {
        return value.get<int64_t>() != 0;
    }
    if (value.is_number_float()) {
        return value.get<double>() != 0;
    }
    return false;
}

uint64_t unsignedValue(const nlohmann::json& value) {
    // This test has to come first: the library's is_number_integer is also true for unsigned
    // values, and the signed branch would take them through int64_t.
    if (value.is_number_unsigned()) {
        return value.get<uint64_t>();
    }
    if (value.is_number_integer()) {
        return static_cast<uint64_t>(value.get<int64_t>());
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Converting a double outside the target range is undefined, so anything not strictly
        // between 0 and 2^64 gives 0. NaN fails both comparisons and also gives 0; 1.9 becomes 1.
        return number > 0 && number < 18446744073709551616.0 ? static_cast<uint64_t>(number) : 0;
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? 1 : 0;
    }
    return 0;
}

// A date as the platform describes it in logs: "yyyy-MM-dd HH:mm:ss +0000" (UTC).
std::string describe(const std::optional<Date>& date) {
    if (!date) {
        return "(null)";
    }
    // Rounds down rather than toward zero, so half a second before 1970 reads 23:59:59 of the day
    // before, not 00:00:00.
    const std::time_t seconds = static_cast<std::time_t>(std::floor(date->timeIntervalSince1970));
    std::tm parts{};
    char text[40];
    if (gmtime_r(&seconds, &parts) == nullptr ||
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts) == 0) {
        return std::to_string(date->timeIntervalSince1970);
    }
    return text;
}

}  // namespace

// The chat type and character id are derived from the peer once, here. Without a peer the type
// comes from the None character type and the id keeps its default. The send time starts in the
// distant past so that the first real message time counts as later.
ZuBMConversation::ZuBMConversation(std::weak_ptr<IEntityServices> bizFacadeImp, Character character)
    : bizFacadeImp_(std::move(bizFacadeImp)),
      opposite_(std::move(character)),
      sendTime_(distantPast()),
      data_(std::make_shared<nlohmann::json>(nlohmann::json::object())) {
    if (!opposite_) {
        QUENDA_LOG(2, "Conversation character not found");
        chatType_ = ChatTypeCodes::getChatTypeByChatCharacterType(ZuBMCharacterType::None);
        return;
    }
    chatType_ = ChatTypeCodes::getChatTypeByChatCharacterType(opposite_->type());
    characterId_ = opposite_->uid();
}

ZuBMConversation::~ZuBMConversation() = default;

Date ZuBMConversation::distantPast() {
    return Date{-62135596800.0};  // 0001-01-01 00:00:00 UTC
}

int64_t ZuBMConversation::conversationId() const {
    return read(conversationId_);
}
void ZuBMConversation::setConversationId(int64_t id) {
    write(conversationId_, id);
}
int64_t ZuBMConversation::characterId() const {
    return read(characterId_);
}
void ZuBMConversation::setCharacterId(int64_t id) {
    write(characterId_, id);
}
ZUBMChatType ZuBMConversation::chatType() const {
    return read(chatType_);
}
void ZuBMConversation::setChatType(ZUBMChatType chatType) {
    write(chatType_, chatType);
}
ZuBMConversation::Character ZuBMConversation::opposite() const {
    return read(opposite_);
}
// Replaces only the peer; the chat type and character id stay as they were and have to be set
// separately if they should follow it.
void ZuBMConversation::setOpposite(Character opposite) {
    write(opposite_, std::move(opposite));
}
int64_t ZuBMConversation::unReadCount() const {
    return read(unReadCount_);
}
void ZuBMConversation::setUnReadCount(int64_t count) {
    write(unReadCount_, count);
}
ZuBMConversation::Message ZuBMConversation::lastMessage() const {
    return read(lastMessage_);
}
void ZuBMConversation::setLastMessage(Message message) {
    write(lastMessage_, std::move(message));
}
ZuBMConversation::Message ZuBMConversation::lastReadMessage() const {
    return read(lastReadMessage_);
}
void ZuBMConversation::setLastReadMessage(Message message) {
    write(lastReadMessage_, std::move(message));
}
bool ZuBMConversation::deleteFlag() const {
    return read(deleteFlag_);
}
void ZuBMConversation::setDeleteFlag(bool flag) {
    write(deleteFlag_, flag);
}
uint64_t ZuBMConversation::orderValue() const {
    return read(orderValue_);
}
void ZuBMConversation::setOrderValue(uint64_t value) {
    write(orderValue_, value);
}
uint64_t ZuBMConversation::s_msgid2() const {
    return read(s_msgid2_);
}
void ZuBMConversation::setS_msgid2(uint64_t id) {
    write(s_msgid2_, id);
}
bool ZuBMConversation::isAtMe() const {
    return read(isAtMe_);
}
void ZuBMConversation::setIsAtMe(bool atMe) {
    write(isAtMe_, atMe);
}
bool ZuBMConversation::isTop() const {
    return read(isTop_);
}
void ZuBMConversation::setIsTop(bool top) {
    write(isTop_, top);
}
uint64_t ZuBMConversation::topTimeStamp() const {
    return read(topTimeStamp_);
}
void ZuBMConversation::setTopTimeStamp(uint64_t stamp) {
    write(topTimeStamp_, stamp);
}
std::optional<Date> ZuBMConversation::sendTime() const {
    return read(sendTime_);
}
void ZuBMConversation::setSendTime(std::optional<Date> time) {
    write(sendTime_, time);
}
std::shared_ptr<nlohmann::json> ZuBMConversation::data() const {
    return read(data_);
}
void ZuBMConversation::setData(std::shared_ptr<nlohmann::json> data) {
    // A null is replaced by an empty object, so later readers of the extras still get something to
    // look in.
    if (!data) {
        data = std::make_shared<nlohmann::json>(nlohmann::json::object());
    }
    write(data_, std::move(data));
}
std::optional<std::string> ZuBMConversation::lastNotifyMessage() const {
    return read(lastNotifyMessage_);
}
void ZuBMConversation::setLastNotifyMessage(std::optional<std::string> text) {
    write(lastNotifyMessage_, std::move(text));
}

// Builds the database record from the current state. Each getter is called on its own, so a change
// made by another thread meanwhile can show in some fields and not in others. The call also has a
// side effect: it replaces this conversation's extras with a copy holding the current flags.
ZuBMDAOConversation ZuBMConversation::getDAOConversation() {
    ZuBMDAOConversation record;
    record.conversationId = conversationId();
    record.chatType = static_cast<int32_t>(chatType());
    record.charId = characterId();
    record.unreadCount = unReadCount();
    record.orderValue = orderValue();
    // The pointer is taken once, so the null test and the id refer to the same message even if
    // another thread replaces it in between. An id of 0 stands for no message.
    const Message last = lastMessage();
    record.messageId = last ? last->messageId() : 0;
    const Message lastRead = lastReadMessage();
    record.readmessageId = lastRead ? lastRead->messageId() : 0;
    record.deleteFlag = deleteFlag();
    record.s_msgid2 = s_msgid2();
    record.sendTime = sendTime();
    // The flags go into the conversation's own extras as a new object: the list writes a
    // conversation from its own queue and from saveToDB at once, and changing the shared object
    // in place from both corrupted it.
    const std::shared_ptr<nlohmann::json> extra = data();
    // Starting from a copy keeps the other keys of the extras; extras that are not a JSON object
    // are dropped for an empty one.
    auto updated = std::make_shared<nlohmann::json>(
        extra && extra->is_object() ? *extra : nlohmann::json::object());
    (*updated)["isAtMe"] = isAtMe() ? 1 : 0;
    (*updated)["isTop"] = isTop() ? 1 : 0;
    (*updated)["topTimeStamp"] = topTimeStamp();
    // The record gets its own deep copy, made before the next line moves the pointer away.
    record.data = *updated;
    setData(std::move(updated));
    return record;
}

// Overwrites the plain fields without comparing, so the send time may also go back or become
// absent. Flags missing from the extras become false and a missing stamp becomes 0. The last and
// last read messages are not touched.
void ZuBMConversation::loadColumns(const ZuBMDAOConversation& record) {
    setConversationId(record.conversationId);
    setUnReadCount(record.unreadCount);
    setChatType(static_cast<ZUBMChatType>(record.chatType));
    setCharacterId(record.charId);
    setDeleteFlag(record.deleteFlag);
    setOrderValue(record.orderValue);
    setS_msgid2(record.s_msgid2);
    setSendTime(record.sendTime);
    auto extra = std::make_shared<nlohmann::json>(
        record.data.is_object() ? record.data : nlohmann::json::object());
    const auto atMe = extra->find("isAtMe");
    setIsAtMe(atMe != extra->end() && truthValue(*atMe));
    const auto top = extra->find("isTop");
    setIsTop(top != extra->end() && truthValue(*top));
    const auto topStamp = extra->find("topTimeStamp");
    setTopTimeStamp(topStamp != extra->end() ? unsignedValue(*topStamp) : 0);
    // Comes last because the iterators above point into this object and the move empties the local
    // pointer.
    setData(std::move(extra));
}

// Loads the fields at once and lets the two messages follow when their lookups answer. The fields
// go first because updateWithBMMessage measures a message against the send time and s_msgid2
// already held. Without a facade the fields are still loaded and the messages stay as they are.
void ZuBMConversation::updateWithDAOConversation(const ZuBMDAOConversation& record) {
    loadColumns(record);
    const std::shared_ptr<IEntityServices> facade = bizFacadeImp_.lock();
    if (!facade) {
        return;
    }
    // The lookups hold the conversation weakly, so a late answer neither keeps it alive nor
    // touches a destroyed one. This needs an object owned by a shared_ptr; otherwise the weak
    // pointer is empty and the answers are ignored.
    const std::weak_ptr<ZuBMConversation> weak = weak_from_this();
    const auto chatType = static_cast<ZUBMChatType>(record.chatType);
    facade->getMessageById(record.messageId, record.charId, chatType,
                           [weak](Message message, ErrorPtr) {
                               if (const auto self = weak.lock()) {
                                   self->updateWithBMMessage(message);
                               }
                           });
    facade->getMessageById(record.readmessageId, record.charId, chatType,
                           [weak](Message message, ErrorPtr) {
                               if (const auto self = weak.lock()) {
                                   self->updateReadMessage(message);
                               }
                           });
}

// The blocking form: the calling thread waits for each lookup in turn, so it must not be the
// thread or serial queue that has to deliver the answer. The results are stored directly, without
// the time comparison of updateWithBMMessage, and a null result clears the message. The completion
// runs on the calling thread before this returns.
void ZuBMConversation::updateWithDAOConversation(const ZuBMDAOConversation& record,
                                                 Completion<void> completion) {
    const auto lookup = [this, &record](int64_t messageId) -> Message {
        const std::shared_ptr<IEntityServices> facade = bizFacadeImp_.lock();
        if (!facade) {
            return nullptr;
        }
        std::promise<Message> promise;
        // The future has to be taken before the promise is moved into the callback.
        std::future<Message> answer = promise.get_future();
        // A lookup that lets its completion go unanswered gives no message ("lost").
        facade->getMessageById(messageId, record.charId, static_cast<ZUBMChatType>(record.chatType),
                               [promise = std::move(promise)](Message message, ErrorPtr) mutable {
                                   promise.set_value(std::move(message));
                               });
        return answer.get();
    };
    setLastMessage(lookup(record.messageId));
    setLastReadMessage(lookup(record.readmessageId));
    loadColumns(record);
    if (completion) {
        completion(nullptr);
    }
}

// Makes a separate conversation that shares the peer, the messages and the extras object with this
// one. Sharing the extras works because getDAOConversation replaces them instead of editing them.
// Chat type and character id are copied explicitly, as they may differ from what the constructor
// derives from the peer.
std::shared_ptr<ZuBMConversation> ZuBMConversation::conversationCopy() const {
    auto copy = std::make_shared<ZuBMConversation>(bizFacadeImp_, opposite());
    copy->setConversationId(conversationId());
    copy->setUnReadCount(unReadCount());
    copy->setChatType(chatType());
    copy->setCharacterId(characterId());
    copy->setLastMessage(lastMessage());
    copy->setLastReadMessage(lastReadMessage());
    copy->setDeleteFlag(deleteFlag());
    copy->setOrderValue(orderValue());
    copy->setS_msgid2(s_msgid2());
    copy->setSendTime(sendTime());
    copy->setData(data());
    copy->setIsAtMe(isAtMe());
    copy->setIsTop(isTop());
    copy->setTopTimeStamp(topTimeStamp());
    return copy;
}

bool ZuBMConversation::updateWithBMMessage(const Message& message) {
    if (!message) {
        QUENDA_LOG(1, "收到消息msg_notify 更新会话最后一条消息 null");
        return false;
    }
    // Makes comparing and storing one step, so two messages arriving together cannot both be
    // measured against the same old last message.
    std::lock_guard<std::mutex> serial(updateLock_);
    // Only ever raised here, and before the time test, so a message that is then turned down still
    // counts.
    if (message->s_msgid2() > s_msgid2()) {
        setS_msgid2(message->s_msgid2());
    }
    // A line moves the chat's time forward even when it does not become the last message: a
    // tip stamped by this client's clock can be a little later than a line another client
    // stamped just after it, and the chat would otherwise keep no time of that line at all.
    const bool movesTime = !message->isSysMessage() && message->messageType() != 1 &&
                           message->bodyType() != 7 && message->hasAddresser();
    if (movesTime) {
        const std::optional<Date> current = sendTime();
        if (!current.has_value() || later(message->displayTime(), current)) {
            setSendTime(message->displayTime());
        }
    }
    // The newcomer must be strictly later by display time: with the last message at 100, one at
    // 100 is refused and one at 101 is taken. A last message without a send time is replaced
    // whatever the times say. False therefore means the last message stayed, though the send time
    // or s_msgid2 may already have moved.
    if (const Message last = lastMessage(); last && last->sendTime().has_value()) {
        if (!later(message->displayTime(), last->displayTime())) {
            return false;
        }
    }
    setLastMessage(message);
    // The order value follows the last message, so it changes only when that message does.
    setOrderValue(message->s_basemsgid());
    const std::optional<Date> time = sendTime();
    const Character peer = opposite();
    QUENDA_LOG(1,
               "收到消息msg_notify 更新会话最后一条消息 sbaseid:%lld sendtime:%s opposite:%lld "
               "msgid2=%lld",
               static_cast<long long>(message->s_basemsgid()), describe(time).c_str(),
               static_cast<long long>(peer ? peer->uid() : 0), static_cast<long long>(s_msgid2()));
    return true;
}

void ZuBMConversation::updateReadMessage(const Message& message) {
    // A lookup that found nothing leaves the last read message as it is.
    if (!message) {
        return;
    }
    const Message last = lastMessage();
    if (!last || later(last->displayTime(), message->displayTime())) {
        setLastReadMessage(message);
    }
}

// Sets the time as given, so unlike updateWithBMMessage it can move the time back or clear it.
void ZuBMConversation::updateConversationTime(std::optional<Date> time) {
    setSendTime(time);
}

}  // namespace quenda
