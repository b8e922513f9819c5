#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Completion.h"
#include "platform/foundation/Error.h"

namespace quenda {

class IConversationMessage;
class ZuBMTopicInfo;
class ZuBMUser;
enum class ZUBMChatType : int32_t;

// What the characters ask of the managers around them (the business facade implementation):
// the staff directory, group cards, the person's friend team, the image manager, the contact
// manager and the signed-in user. Characters keep it weakly; every operation has a neutral
// answer, so a facade implements only what it offers.
class IEntityServices {
  public:
    // Each is answered once; one that can no longer be answered reports "lost".
    using PathCallback = Completion<std::optional<std::string>>;
    using NumberCallback = Completion<std::optional<int64_t>>;
    using MessageCallback = Completion<std::shared_ptr<IConversationMessage>>;

    virtual ~IEntityServices() = default;

    // Staff manager: the staff name of the directory record of that person, if any.
    virtual std::optional<std::string> getStaffForDisplayById(int64_t /*uid*/) { return {}; }
    // Group manager: one field of a member's cached group card.
    virtual std::optional<std::string> getCachedUserGroupCardInfoById(
        int64_t /*groupId*/, int64_t /*memberId*/, const std::string& /*field*/) {
        return {};
    }
    // Group manager: whether the group is one of the user's groups, and one field of the
    // user's cached entry for a group (the remark is the field "remark"); updating a field of
    // a group without an entry does nothing.
    virtual bool isMyGroup(int64_t /*groupId*/) { return false; }
    virtual std::optional<std::string> getCachedUserGroupInfoById(int64_t /*groupId*/,
                                                                  const std::string& /*field*/) {
        return {};
    }
    virtual void updateCachedUserGroupInfoById(int64_t /*groupId*/, const std::string& /*field*/,
                                               const std::string& /*value*/) {}
    // Topic manager: whether the topic is one of the user's.
    virtual bool isMyTopic(int64_t /*topicId*/) { return false; }
    // Person manager: the person's friend team; -1 for a person who is not a friend.
    virtual int64_t getPersonTeamId(int64_t /*uid*/) { return -1; }
    virtual void notifyPersonPortraitUpdate(int64_t /*uid*/) {}
    // Public-account manager.
    virtual void notifyPublicAccountPortraitUpdate(int64_t /*uid*/) {}
    // Image manager: the local file of an avatar, if it is there.
    virtual std::optional<std::string> getHeadResourcePath(const std::string& /*headPic*/) {
        return {};
    }
    virtual std::optional<std::string> getHttpResource(const std::string& /*name*/) { return {}; }
    virtual void downloadHeadResource(const std::string& /*headPic*/, PathCallback /*callback*/) {}
    virtual void downloadHeadResourceWithHttp(const std::string& /*url*/,
                                              PathCallback /*callback*/) {}
    // Contact manager: the friend type of a person (1: may be chatted with).
    virtual void getFriendType(int64_t /*uid*/, NumberCallback callback) {
        if (callback)
            callback(std::nullopt, nullptr);
    }

    // Message service: a stored message of a chat by its row id (null when there is none); the
    // completion may run later and on another queue.
    virtual void getMessageById(int64_t /*messageId*/, int64_t /*toId*/, ZUBMChatType /*chatType*/,
                                MessageCallback callback) {
        if (callback)
            callback(nullptr, nullptr);
    }
    // Configuration manager of the signed-in user: a text kept for a character (id and
    // character type) under a key, and storing one (true when it was stored).
    virtual std::optional<std::string> getConfigValueByCharId(int64_t /*charId*/, int32_t /*type*/,
                                                              const std::string& /*key*/) {
        return {};
    }
    virtual bool updateConfigByCharId(int64_t /*charId*/, int32_t /*type*/,
                                      const std::string& /*key*/,
                                      const std::optional<std::string>& /*value*/) {
        return false;
    }
    // Contact model: the signed-in user's topic operations (rename, members, quit); the callback
    // gets what the contact model reports. Without a contact model each one fails.
    using DoneCallback = Completion<void>;
    virtual void modifyTopic(const ZuBMTopicInfo& /*topic*/, DoneCallback callback) {
        if (callback)
            callback(noContactModel());
    }
    virtual void addTopicMembers(const std::vector<int64_t>& /*memberIds*/, int64_t /*topicId*/,
                                 DoneCallback callback) {
        if (callback)
            callback(noContactModel());
    }
    virtual void deleteTopicMembers(const std::vector<int64_t>& /*memberIds*/, int64_t /*topicId*/,
                                    DoneCallback callback) {
        if (callback)
            callback(noContactModel());
    }
    virtual void quitTopic(int64_t /*topicId*/, DoneCallback callback) {
        if (callback)
            callback(noContactModel());
    }
    static ErrorPtr noContactModel() {
        return makeError("IEntityServices", -1, "no contact model");
    }

    // Login manager: the signed-in user.
    virtual std::shared_ptr<ZuBMUser> currentUser() { return nullptr; }
};

}  // namespace quenda
