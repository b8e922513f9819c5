#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/messaging/MessagingEnvironment.h"
#include "runtime/base/ChatKey.h"
#include "model/session/BaseManager.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class EventPort;
class IEntityServices;
class IEventSource;
class ZuBMBaseCharacter;
class ZuBMConversation;
class ZuBMMessageService;
class ZUIMSResponseObject;
struct ZuIMSConDeviceResouce;
struct ZuIMSSetStickNotifyResponse;

// The name of the notification posted for every new message the list takes in.
inline constexpr const char* kConversationSpeMessageNotification =
    "ZUBM_NOTIFICATION_NAME_CONVERSATION_SPE_MESSGE";

// Posted when a conversation was read, so that the application removes its delivered desktop
// notifications of that peer: user info "targetUserId" (int64_t, the peer's uid) and
// "targetType" (int32_t, the peer's character type). Posted with "sBasemsgid" (int64_t) too
// when one line was recalled: then only the notifications of that line go.
inline constexpr const char* kRemoveDeliveredNotificationsNotification =
    "ZUBM_NOTIFICATION_NAME_REMOVE_DELIVERED_NOTIFICATIONS";

// What "onRecentConversationChange" carries when one conversation changed.
struct ConversationListChange {
    std::shared_ptr<ZuBMBaseCharacter> charactor;
    bool listChange = false;
};

// The recent-conversation list: one conversation per peer, its last message, unread count and
// pin, kept in the store's conversation table. It listens to the message service and fires
// "onRecentConversationChange" for every change and "onRecentConversationDidLoad" once the
// list is loaded after sign-in.
class ConversationManager : public BaseManager, public IMessageListener {
  public:
    using Conversation = std::shared_ptr<ZuBMConversation>;
    using Character = std::shared_ptr<ZuBMBaseCharacter>;
    using StickBlock = std::function<void(const Character& opposite, bool isStick,
                                          Completion<std::shared_ptr<ZUIMSResponseObject>> result)>;

    // The user's online devices as the server manager lists them (the list, or an error).
    using DeviceListAnswer = Completion<std::vector<ZuIMSConDeviceResouce>>;
    using OnlineDeviceSource = std::function<void(DeviceListAnswer)>;
    // The server's recent contacts with their latest messages, taken in as offline messages
    // (count, then done or the error).
    using RecentContactsSource = std::function<void(int32_t count, Completion<void> done)>;
    // How many recent contacts the list asks the server for at sign-in.
    static constexpr int32_t kRecentContactsAsked = 100;

    // The file-transfer assistant: the built-in person account the user sends files to reach
    // their own other devices.
    static constexpr int64_t kFileHelperUid = 2248282820;

    ConversationManager();
    ~ConversationManager() override;

    // The message service whose messages the list follows (the per-user session sets it, and
    // registers the manager as a listener).
    void attachMessageService(const std::shared_ptr<ZuBMMessageService>& service);
    // How pins reach the server (the user manager's request); without one the pin requests go
    // through the protocol client's user module.
    void setStickBlock(StickBlock block);
    // Where the online device list comes from (the server manager's); with one, every
    // loadSession ends with loginSetFileHelperStick.
    void setOnlineDeviceSource(OnlineDeviceSource source);
    // Where the server's recent contacts come from (the message manager's); with one, every
    // loadSession ends by asking them with getLastMesssageOfContacts.
    void setRecentContactsSource(RecentContactsSource source);
    // The session's entity services the conversations are made with: through them a
    // conversation read from the store finds its last and last-read message.
    void setEntityServices(std::weak_ptr<IEntityServices> services);
    std::weak_ptr<IEntityServices> entityServices() const;

    // Loads the stored list, then fires "onRecentConversationDidLoad".
    void loadSession() override;
    void clearSession() override;
    void saveToDB() override;

    // --- the list -------------------------------------------------------------------------------
    // Pinned first (newest of pin time and send time first), then by send time, newest first; at
    // most count plus the pinned ones; deleted ones and ones without an opposite left out.
    std::vector<Conversation> getRecentConversation(size_t count) const;
    size_t getStickConversionCount() const;
    // The unread messages of all the conversations the list shows (deleted ones left out).
    int64_t unreadTotal() const;
    Conversation openConversation(const Character& character);
    Conversation conversationOf(ChatKey chat) const;
    void updateConversationTime(const Conversation& conversation);
    void deleteConversation(const Conversation& conversation);
    bool setMessageReadedByCharacter(const Character&) { return true; }
    void updateLastMessage(const Character& character);
    bool isApplicationActive() const;
    void setIsApplicationActive(bool active);

    // --- read state -----------------------------------------------------------------------------
    // Clears the conversation's unread count (and its mention mark) on this client only, for a
    // chat the user is looking at; no read report goes to the server. Whether it had any.
    bool clearUnreadCount(const Character& character);
    // Marks the conversation read: the read acknowledgement goes to the server through the
    // message service; for the notify boxes only the local count is cleared.
    void syncReadAckCharacter(const Character& character, Completion<void> callback);
    void syncReadAckMessage(const ZuBMMessagePtr& message, int64_t unreadCount,
                            Completion<void> callback);

    // --- pins -----------------------------------------------------------------------------------
    void setConversionStick(const Conversation& conversation, bool isStick,
                            Completion<std::shared_ptr<ZUIMSResponseObject>> result);
    // After sign-in: asks the online device list; when another device of the user is online and
    // the list has never held the file-transfer assistant's chat, that chat is added pinned on
    // this client, so a file can go to the other device at once. A chat the list holds already
    // (pinned, unpinned or deleted) keeps what the user made of it. `done` gets whether the chat
    // was pinned, or the device list's error.
    void loginSetFileHelperStick(Completion<bool> done = {});
    // Asks the server for the recent contacts and their latest messages, which come in as
    // offline messages, so that the list holds the chats the server knows of (also those this
    // client never stored, as after a crash); then fires "onRecentConversationChange" and calls
    // `done` with nil or the error.
    void getLastMesssageOfContacts(int32_t count, Completion<void> done = {});
    // The server's pin notice.
    void ConversionStickNotify(const std::shared_ptr<const ZuIMSSetStickNotifyResponse>& data);

    // A new system character for the two notify boxes: chat type 6 gives type 7 with id 102,
    // chat type 5 type 6 with id 101; anything else nothing.
    static Character getSystemNotifyCharacter(int32_t chatType);
    void fireToRefreshNotify(const std::any& object);

    // --- events ---------------------------------------------------------------------------------
    std::shared_ptr<IEventSource> onRecentConversationChange();
    std::shared_ptr<IEventSource> onRecentConversationDidLoad();
    std::shared_ptr<IEventSource> onRecallReceived();
    std::shared_ptr<IEventSource> onBoxNotifyChange();

    // --- IMessageListener -----------------------------------------------------------------------
    void onMessageReceived(const ZuBMMessagePtr& message, const std::string& source) override;
    void onMessageSent(const ZuBMMessagePtr& message) override;
    void onReadAck(ChatKey chat, uint64_t sBasemsgid, uint64_t sMsgid2) override;
    void onRecall(ChatKey chat, uint64_t sBasemsgid, uint64_t sMsgid2) override;
    void onMessageSynced(const ZuBMMessagePtr& message, int64_t unreadCount,
                         bool background) override;

  private:
    void makePorts();
    void fire(const std::shared_ptr<EventPort>& port, const std::any& data);
    Conversation findOrCreate(const Character& character, ZUBMChatType chatType);
    void persist(const Conversation& conversation);
    // Whether the line (by base id) is one of the conversation's unread lines.
    bool wasUnread(const Conversation& conversation, ChatKey chat, uint64_t sBasemsgid) const;
    void flush();
    int64_t currentUser() const;

    mutable std::mutex mutex_;
    std::weak_ptr<ZuBMMessageService> service_;
    std::shared_ptr<ZuBMDbPorch> porch_;
    StickBlock stickBlock_;
    OnlineDeviceSource deviceSource_;
    RecentContactsSource recentContactsSource_;
    std::weak_ptr<IEntityServices> entityServices_;
    std::map<ChatKey, Conversation> conversations_;
    std::set<Conversation> dirty_;
    bool flushScheduled_ = false;
    bool applicationActive_ = false;
    // Whether the stored list has been read into conversations_ in this session.
    bool listLoaded_ = false;
    std::once_flag portsMade_;
    std::shared_ptr<EventPort> changePort_, loadPort_, recallPort_, boxPort_;
};

}  // namespace quenda
