#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/media/ZuBMImageManager.h"
#include "model/publicaccount/PublicAccountRecords.h"
#include "model/session/SessionRequests.h"
#include "platform/foundation/Completion.h"
#include "platform/foundation/Dictionary.h"
#include "platform/foundation/Result.h"
#include "runtime/base/ChatTypes.h"
#include "runtime/base/Date.h"
#include "runtime/base/Ids.h"

namespace quenda {
class ConversationManager;
class GroupManager;
class IEventSource;
class IZuBMEmoticons;
class LoginManager;
class PersonManager;
class PublicAccountManager;
class TopicManager;
class UtilityManager;
class ZUBMEPServiceApp;
class ZUIMSPacket;
class ZUIMSResponseObject;
class ZuBMBaseCharacter;
class ZuBMMessageContent;
class ZuBMConversation;
class ZuBMGroup;
class ZuBMPerson;
class ZuBMPublicAccount;
class ZuBMTopic;
class ZuBMUser;
class ZuServerManager;
}  // namespace quenda

namespace quenda::app {

// What the chat windows (the chat manager and its chat list, the main chat window, the compose
// area, the chat page and its panes) ask of the signed-in core besides the chats themselves:
// the user, the cached characters, the recent-chat list, member lists and mentions, the
// service accounts and their apps, the server's settings. Each call answers as its core part
// does (same threads, same completions); a part the service was built without answers as
// nothing (null, false, zero, no call).
class IChatRoomService {
  public:
    using Character = std::shared_ptr<ZuBMBaseCharacter>;
    using Conversation = std::shared_ptr<ZuBMConversation>;
    using Members = std::vector<std::shared_ptr<ZuBMPerson>>;
    using PassportAnswer = std::shared_ptr<const Dictionary>;
    // The road of the messages fetched after an absence (the source a chat observer is told).
    static constexpr const char* kOfflineMessageSource = "offlineMsg";
    virtual ~IChatRoomService() = default;

    // ---- the signed-in user
    // The signed-in user as the login knows it, or null.
    virtual std::shared_ptr<ZuBMUser> currentUser() const = 0;
    // The signed-in user as the server connection knows it, or null.
    virtual std::shared_ptr<ZuBMUser> connectedUser() const = 0;
    // The id of a message made on this client, and the server's time now (nothing when unknown).
    virtual std::optional<MessageId> newMessageId() const = 0;
    virtual std::optional<Date> serverTime() const = 0;
    virtual void buildExchangeCreditsCookie(const std::string& url) = 0;
    // Renews the sign-in passport; `done` gets the error when there is no login.
    virtual void renewPassport(Completion<PassportAnswer> done) = 0;
    // Fires at the sign-out (null without a login).
    virtual std::shared_ptr<IEventSource> onLogout() const = 0;

    // ---- the recent-chat list
    // Whether the service was built with the recent-chat list (the calls below do nothing
    // without it).
    virtual bool hasChatList() const = 0;
    virtual std::vector<Conversation> recentConversations(size_t count) const = 0;
    // The chat's conversation, made when the list has none yet.
    virtual Conversation openConversation(const Character& character) = 0;
    virtual size_t pinnedCount() const = 0;
    virtual void updateConversationTime(const Conversation& conversation) = 0;
    virtual void deleteConversation(const Conversation& conversation) = 0;
    virtual void setConversationPinned(const Conversation& conversation, bool pinned,
                                       Completion<std::shared_ptr<ZUIMSResponseObject>> done) = 0;
    // Whether the conversation had an unread count, now cleared on this client only.
    virtual bool clearUnreadCount(const Character& character) = 0;
    virtual bool setMessageReadedByCharacter(const Character& character) = 0;
    // Reports the chat read to the server; `done` is dropped without a chat list.
    virtual void syncReadAck(const Character& character, Completion<void> done) = 0;
    virtual void updateLastMessage(const Character& character) = 0;
    virtual bool isApplicationActive() const = 0;
    virtual void setIsApplicationActive(bool active) = 0;
    // Fires for every change of the list (null without a chat list).
    virtual std::shared_ptr<IEventSource> onRecentConversationChange() const = 0;
    // The unread count of a verification box (nothing without groups), and marking its
    // messages read.
    virtual std::optional<int32_t> boxUnreadCount(ZUBMChatType box) = 0;
    virtual Result<void> setBoxMessagesRead(ZUBMChatType box) = 0;

    // ---- characters
    // The freshest cached character of that kind and uid (persons, groups, topics, service
    // accounts), or null.
    virtual Character cachedCharacter(ZuBMCharacterType type, int64_t uid) const = 0;
    // The person, group or topic, asked of the server when not cached (blocking; may throw).
    virtual Character characterById(ZuBMCharacterType type, int64_t uid) = 0;
    // The service account, from the cache or the server (an error without accounts).
    virtual void serviceAccount(PublicAccountId uid,
                                Completion<std::shared_ptr<ZuBMPublicAccount>> done) = 0;
    // Whether the user is a member or follower (nothing without groups, topics or accounts).
    virtual std::optional<bool> isMyGroup(GroupId group) const = 0;
    virtual std::optional<bool> isMyTopic(TopicId topic) const = 0;
    virtual std::optional<bool> isMyPub(PublicAccountId account) const = 0;
    // The member lists (blocking; an error without groups or topics).
    virtual Result<Members> loadGroupMembers(GroupId group, bool refresh) = 0;
    virtual Result<Members> loadTopicMembers(TopicId topic, bool refresh) = 0;
    virtual uint64_t topicMemberCount(TopicId topic) const = 0;
    virtual std::optional<std::string> groupCardInfo(GroupId group, UserId member,
                                                     const std::string& key) = 0;
    // Mentions: the members matching the text, and the one picked.
    virtual Members groupMentionCandidates(GroupId group, const std::string& match) = 0;
    virtual Members topicMentionCandidates(TopicId topic, const std::string& match) = 0;
    virtual void addGroupMention(UserId person, GroupId group) = 0;
    virtual void addTopicMention(UserId person, TopicId topic) = 0;
    // Message schemes (blocking; an error without groups or topics).
    virtual Result<void> setGroupScheme(GroupId group, int32_t scheme) = 0;
    virtual Result<void> setTopicScheme(TopicId topic, int32_t scheme) = 0;
    // Whether the user may create a group (blocking; the server's code).
    virtual Result<int32_t> groupCreationPermission() = 0;

    // ---- service accounts and their apps
    virtual bool isAppRedPoint() = 0;
    virtual std::string homePageUrl() const = 0;
    virtual void sendHrefEvent(const std::optional<std::string>& linkId, PublicAccountId account,
                               Completion<std::shared_ptr<ZUIMSPacket>> done) = 0;
    virtual std::optional<std::string> appsJson() = 0;
    virtual std::optional<std::string> appsJsonWithEvent(const std::optional<std::string>& event,
                                                         int64_t corpId, int64_t agentId) = 0;
    virtual std::optional<std::string> appsJsonWithEvent(const std::optional<std::string>& event,
                                                         int32_t tipCount, int64_t corpId,
                                                         int64_t agentId) = 0;
    virtual std::string appAddress(int32_t tipCount, int64_t corpId, int64_t agentId) = 0;
    virtual std::shared_ptr<ZUBMEPServiceApp> cachedApp(int64_t agentId, int64_t corpId) const = 0;
    virtual void deleteCachedApp(int64_t agentId, int64_t corpId) = 0;
    virtual void sendAppReadAck(const std::vector<JsonValuePtr>& acks, Completion<bool> done) = 0;
    virtual void setOpenBrowserCookie(const std::string& url) = 0;

    // ---- the server's settings and requests
    virtual bool isGroupFileEnabled() const = 0;
    virtual int64_t groupMaxFileSize() const = 0;
    virtual int64_t messageRecallTimeLimit() const = 0;
    // The requests of SessionRequests.h on this session's connection (false: not sent).
    virtual bool askSecurityCheck(const SecurityCheckRequest& request,
                                  Completion<std::shared_ptr<ZUIMSSecurityResult>>& done) = 0;
    virtual bool queryContactState(ZUIMSConQueryObject& query,
                                   Completion<std::shared_ptr<ZuIMSContactResponse>>& done) = 0;
    // The built-in and custom faces, and a face icon of the server's face list.
    virtual std::shared_ptr<IZuBMEmoticons> emoticons() const = 0;
    virtual std::optional<std::string> faceIcon(const std::string& nodeId,
                                                const std::string& name) const = 0;

    // ---- the message files (the session's resource console)
    using PathAnswer = Completion<std::optional<std::string>>;
    using PicturesAnswer = Completion<std::vector<ImageUploadAnswer>>;
    // Whether the session has its resource console; without it the calls below fail at once
    // (an upload with its completion, a load answering nothing without calling `finish`).
    virtual bool hasResources() const = 0;
    // Uploads one picture: its file id.
    virtual void uploadPicture(std::vector<uint8_t> data, PathAnswer done) = 0;
    // Uploads pictures and custom faces in one batch, answered in order.
    virtual void uploadPictures(std::vector<ImageUploadItem> items, PicturesAnswer done) = 0;
    // The local file of a message's content, or nothing (then `finish` answers once it loaded,
    // when `download` asks for it).
    virtual std::optional<std::string> loadResource(
        const std::shared_ptr<ZuBMMessageContent>& content, UserId from, UserId to, bool download,
        std::function<void(float)> progress, PathAnswer finish) = 0;
};

// The calls over the core's managers; any of them may be missing (see the interface).
class CoreChatRoomService : public IChatRoomService {
  public:
    struct Managers {
        std::shared_ptr<ConversationManager> conversations;
        std::shared_ptr<LoginManager> login;
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<GroupManager> groups;
        std::shared_ptr<TopicManager> topics;
        std::shared_ptr<PublicAccountManager> publicAccounts;
        std::shared_ptr<ZuServerManager> server;
        std::shared_ptr<UtilityManager> utility;
    };
    explicit CoreChatRoomService(Managers managers);

    std::shared_ptr<ZuBMUser> currentUser() const override;
    std::shared_ptr<ZuBMUser> connectedUser() const override;
    std::optional<MessageId> newMessageId() const override;
    std::optional<Date> serverTime() const override;
    void buildExchangeCreditsCookie(const std::string& url) override;
    void renewPassport(Completion<PassportAnswer> done) override;
    std::shared_ptr<IEventSource> onLogout() const override;

    bool hasChatList() const override;
    std::vector<Conversation> recentConversations(size_t count) const override;
    Conversation openConversation(const Character& character) override;
    size_t pinnedCount() const override;
    void updateConversationTime(const Conversation& conversation) override;
    void deleteConversation(const Conversation& conversation) override;
    void setConversationPinned(const Conversation& conversation, bool pinned,
                               Completion<std::shared_ptr<ZUIMSResponseObject>> done) override;
    bool clearUnreadCount(const Character& character) override;
    bool setMessageReadedByCharacter(const Character& character) override;
    void syncReadAck(const Character& character, Completion<void> done) override;
    void updateLastMessage(const Character& character) override;
    bool isApplicationActive() const override;
    void setIsApplicationActive(bool active) override;
    std::shared_ptr<IEventSource> onRecentConversationChange() const override;
    std::optional<int32_t> boxUnreadCount(ZUBMChatType box) override;
    Result<void> setBoxMessagesRead(ZUBMChatType box) override;

    Character cachedCharacter(ZuBMCharacterType type, int64_t uid) const override;
    Character characterById(ZuBMCharacterType type, int64_t uid) override;
    void serviceAccount(PublicAccountId uid,
                        Completion<std::shared_ptr<ZuBMPublicAccount>> done) override;
    std::optional<bool> isMyGroup(GroupId group) const override;
    std::optional<bool> isMyTopic(TopicId topic) const override;
    std::optional<bool> isMyPub(PublicAccountId account) const override;
    Result<Members> loadGroupMembers(GroupId group, bool refresh) override;
    Result<Members> loadTopicMembers(TopicId topic, bool refresh) override;
    uint64_t topicMemberCount(TopicId topic) const override;
    std::optional<std::string> groupCardInfo(GroupId group, UserId member,
                                             const std::string& key) override;
    Members groupMentionCandidates(GroupId group, const std::string& match) override;
    Members topicMentionCandidates(TopicId topic, const std::string& match) override;
    void addGroupMention(UserId person, GroupId group) override;
    void addTopicMention(UserId person, TopicId topic) override;
    Result<void> setGroupScheme(GroupId group, int32_t scheme) override;
    Result<void> setTopicScheme(TopicId topic, int32_t scheme) override;
    Result<int32_t> groupCreationPermission() override;

    bool isAppRedPoint() override;
    std::string homePageUrl() const override;
    void sendHrefEvent(const std::optional<std::string>& linkId, PublicAccountId account,
                       Completion<std::shared_ptr<ZUIMSPacket>> done) override;
    std::optional<std::string> appsJson() override;
    std::optional<std::string> appsJsonWithEvent(const std::optional<std::string>& event,
                                                 int64_t corpId, int64_t agentId) override;
    std::optional<std::string> appsJsonWithEvent(const std::optional<std::string>& event,
                                                 int32_t tipCount, int64_t corpId,
                                                 int64_t agentId) override;
    std::string appAddress(int32_t tipCount, int64_t corpId, int64_t agentId) override;
    std::shared_ptr<ZUBMEPServiceApp> cachedApp(int64_t agentId, int64_t corpId) const override;
    void deleteCachedApp(int64_t agentId, int64_t corpId) override;
    void sendAppReadAck(const std::vector<JsonValuePtr>& acks, Completion<bool> done) override;
    void setOpenBrowserCookie(const std::string& url) override;

    bool isGroupFileEnabled() const override;
    int64_t groupMaxFileSize() const override;
    int64_t messageRecallTimeLimit() const override;
    bool askSecurityCheck(const SecurityCheckRequest& request,
                          Completion<std::shared_ptr<ZUIMSSecurityResult>>& done) override;
    bool queryContactState(ZUIMSConQueryObject& query,
                           Completion<std::shared_ptr<ZuIMSContactResponse>>& done) override;
    std::shared_ptr<IZuBMEmoticons> emoticons() const override;
    std::optional<std::string> faceIcon(const std::string& nodeId,
                                        const std::string& name) const override;

    bool hasResources() const override;
    void uploadPicture(std::vector<uint8_t> data, PathAnswer done) override;
    void uploadPictures(std::vector<ImageUploadItem> items, PicturesAnswer done) override;
    std::optional<std::string> loadResource(const std::shared_ptr<ZuBMMessageContent>& content,
                                            UserId from, UserId to, bool download,
                                            std::function<void(float)> progress,
                                            PathAnswer finish) override;

    // The managers it was built over (for the root, to tell whether a later sign-in is the
    // same core).
    const Managers& managers() const { return managers_; }

  private:
    Managers managers_;
};

}  // namespace quenda::app
