#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/IEntityServices.h"
#include "runtime/base/Date.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class IConversationMessage;
class ZuBMBaseCharacter;
struct ZuBMDAOConversation;

// One entry of the recent-conversation list: the peer, its chat type, the last and the last
// read message, the unread count, the pin state and the at-me mark. Properties may be read and
// written from any thread (each access holds the object's lock), except `data`: the dictionary
// is shared with copies, and whoever writes it must not race a reader. Create conversations
// with std::make_shared: the message lookups of a row load hold them weakly.
class ZuBMConversation : public std::enable_shared_from_this<ZuBMConversation> {
  public:
    using Message = std::shared_ptr<IConversationMessage>;
    using Character = std::shared_ptr<ZuBMBaseCharacter>;

    // A conversation with the character (logged, and kept without a peer, when it is absent).
    ZuBMConversation(std::weak_ptr<IEntityServices> bizFacadeImp, Character character);
    ~ZuBMConversation();

    // The time the platform calls the distant past: the send time of a new conversation.
    static Date distantPast();

    int64_t conversationId() const;
    void setConversationId(int64_t id);
    int64_t characterId() const;
    void setCharacterId(int64_t id);
    ZUBMChatType chatType() const;
    void setChatType(ZUBMChatType chatType);
    Character opposite() const;
    void setOpposite(Character opposite);
    int64_t unReadCount() const;
    void setUnReadCount(int64_t count);
    Message lastMessage() const;
    void setLastMessage(Message message);
    Message lastReadMessage() const;
    void setLastReadMessage(Message message);
    bool deleteFlag() const;
    void setDeleteFlag(bool flag);
    uint64_t orderValue() const;
    void setOrderValue(uint64_t value);
    uint64_t s_msgid2() const;
    void setS_msgid2(uint64_t id);
    bool isAtMe() const;
    void setIsAtMe(bool atMe);
    bool isTop() const;
    void setIsTop(bool top);
    uint64_t topTimeStamp() const;
    void setTopTimeStamp(uint64_t stamp);
    std::optional<Date> sendTime() const;
    void setSendTime(std::optional<Date> time);
    // Extra values; the row's data. Never null while the conversation holds it.
    std::shared_ptr<nlohmann::json> data() const;
    void setData(std::shared_ptr<nlohmann::json> data);
    std::optional<std::string> lastNotifyMessage() const;
    void setLastNotifyMessage(std::optional<std::string> text);
    std::weak_ptr<IEntityServices> bizFacadeImp() const { return bizFacadeImp_; }

    // The row record; writes "isAtMe", "isTop" and "topTimeStamp" into `data` first.
    ZuBMDAOConversation getDAOConversation();
    // Loads the row and asks the message service for its last and last read messages, which
    // arrive later (offered as by updateWithBMMessage and updateReadMessage). The peer stays.
    void updateWithDAOConversation(const ZuBMDAOConversation& record);
    // The same load, waiting for each lookup in turn and taking the messages as they come;
    // then the completion, with no error. Do not call it on the queue that answers lookups.
    void updateWithDAOConversation(const ZuBMDAOConversation& record, Completion<void> completion);
    // A new conversation with the same facade, peer and values; `data` is shared, the last
    // notification text is not copied.
    std::shared_ptr<ZuBMConversation> conversationCopy() const;

    // Offers a message as the new last message; true when it was taken. A larger s_msgid2 is
    // kept even when the message is not taken.
    bool updateWithBMMessage(const Message& message);
    // Offers a message as the last read message.
    void updateReadMessage(const Message& message);
    void updateConversationTime(std::optional<Date> time);

  private:
    void loadColumns(const ZuBMDAOConversation& record);

    template <typename V>
    V read(const V& field) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return field;
    }
    template <typename V>
    void write(V& field, V value) {
        std::lock_guard<std::mutex> lock(mutex_);
        field = std::move(value);
    }

    mutable std::mutex mutex_;  // the properties
    std::mutex updateLock_;     // serialises updateWithBMMessage
    std::weak_ptr<IEntityServices> bizFacadeImp_;
    int64_t conversationId_ = 0;
    int64_t characterId_ = 0;
    ZUBMChatType chatType_ = ZUBMChatType::None;
    Character opposite_;
    int64_t unReadCount_ = 0;
    Message lastMessage_;
    Message lastReadMessage_;
    bool deleteFlag_ = false;
    uint64_t orderValue_ = 0;
    uint64_t s_msgid2_ = 0;
    bool isAtMe_ = false;
    bool isTop_ = false;
    uint64_t topTimeStamp_ = 0;
    std::optional<Date> sendTime_;
    std::shared_ptr<nlohmann::json> data_;
    std::optional<std::string> lastNotifyMessage_;
};

}  // namespace quenda
