#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model/message/ZuBMMessage.h"
#include "model/store/SysMessageDAO.h"

namespace quenda {

// A friend request as the add-friend notice brings it.
struct FriendAddNotice {
    int64_t imid = 0;
    int32_t auto_validate = 0;
    std::string requestNote;
};

// The answer to a friend request as its notice brings it.
struct FriendAddAckNotice {
    int64_t imid = 0;  // the person who answered
    bool agree = false;
    std::string rejectReason;
};

// A system message of the notify boxes: friend requests and answers, group requests and
// notices. Its body is one system content, stored as JSON.
class ZuBMSysMessage : public ZuBMMessage {
  public:
    explicit ZuBMSysMessage(std::weak_ptr<IMessageServices> bizFacadeImp = {});

    const std::string& uuid() const { return uuid_; }
    void setUuid(std::string uuid) { uuid_ = std::move(uuid); }
    int32_t boxStatus() const { return boxStatus_; }
    void setBoxStatus(int32_t status) { boxStatus_ = status; }
    // The system content (null before one is set).
    std::shared_ptr<ZuBMMessageContentSys> contentSys() const { return contentSys_; }
    void setContentSys(std::shared_ptr<ZuBMMessageContentSys> content);
    void setSysContent(int32_t sysType, int32_t ackType, std::string comment,
                       const nlohmann::json& param);

    bool isSysMessage() const override { return true; }

    ZuBMDAOSysMessage getDAOSysMessage() const;
    // Fills the message from a stored record, then calls the completion.
    void updateWithDAOSysMessage(const ZuBMDAOSysMessage& record, Completion<void> result);
    // A change keyed by property names as one keyed by the system-message table's columns:
    // "status", "contentSys" (its value, or this message's content when the value is no text,
    // as JSON text) and "s_basemsgid"; other keys are dropped.
    SqlChange getDAOChangeWithChange(const SqlChange& change) const;

    // The friend request and the answer to one, as the friend notify box shows them.
    void updateWithAddNotify(const FriendAddNotice& notice);
    void updateWithAddAckNotify(const FriendAddAckNotice& notice);

    // A group system message (chat type 3, status 5). `group` is the group of the notice; for
    // type 240 a non-empty "name" in the param first becomes the group's name.
    static std::shared_ptr<ZuBMSysMessage> sysMessageWithGroupNotify(
        std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
        int32_t ackType, const nlohmann::json& param, std::optional<Date> sendTime);
    static std::shared_ptr<ZuBMSysMessage> sysMessageWithGroupNotify(
        std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
        const nlohmann::json& param, std::optional<Date> sendTime);
    static std::shared_ptr<ZuBMSysMessage> sysMessageWithGroupNotify(
        std::weak_ptr<IMessageServices> services, const CharacterPtr& group, int32_t msgType,
        bool agree, const nlohmann::json& param, std::optional<Date> sendTime);

  private:
    void setupFriendNotice(int64_t imid);

    std::string uuid_;
    int32_t boxStatus_ = 0;
    std::shared_ptr<ZuBMMessageContentSys> contentSys_;
};

}  // namespace quenda
