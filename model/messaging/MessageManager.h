#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "model/message/ZuBMMessage.h"
#include "runtime/base/ChatKey.h"
#include "runtime/base/Ids.h"
#include "model/session/BaseManager.h"
#include "model/session/PassportRenewal.h"
#include "platform/foundation/Completion.h"

namespace quenda {

class DispatchQueue;
class EventPort;
class IEventSource;
class ZuBMBaseCharacter;
class ZuBMChatContext;
class MessageDAO;
class ZuBMMessageService;

// A page request of the message-history window: `count` messages next to the message with
// base id `basemsgid`; direction 0 older, 1 newer, 2 around it.
struct ZuIMSGetMsgForMsgMgrRequestObject {
    ZUBMChatType chatType = ZUBMChatType::None;
    int64_t chatId = 0;
    uint64_t basemsgid = 0;
    int64_t count = 0;
    int32_t direction = 0;
};

struct ZuIMSGetMsgForMsgMgrResult {
    std::vector<ZuBMMessagePtr> msgArray;  // by base id, ascending
    bool hasForwardMsg = false;            // older messages exist before the first
    bool hasBackwardMsg = false;           // newer messages exist after the last
};

// A calendar request: the month that holds `month` (seconds since 1970).
struct ZuIMSGetMsgCalendarForMsgMgrRequestObject {
    ZUBMChatType chatType = ZUBMChatType::None;
    int64_t chatId = 0;
    uint64_t month = 0;
};

struct ZuIMSGetMsgCalendarForMsgMgrResult {
    std::vector<int32_t> days;  // the days of the month that hold messages not deleted
};

// What the cloud-history search reaches outside the manager. Every member may be empty and then
// has a neutral default (no signature, no cookie, no renewal, no cached peers).
struct MessageSearchLinks {
    // The search service's base address, ending in "/" ("search/message" and "search/limit"
    // are appended).
    std::string searchBaseURL;
    // The "zusign" header for a full address.
    std::function<std::string(const std::string& url)> signURL;
    // The web passport's session id, sent as the "KRSID" cookie.
    std::function<std::string()> passportKrsid;
    // Renews the web passport; the block gets the renewal's error.
    PassportRenewal getLoginPassport;
    // The cached peer of a chat (local chat type and id), or null when the caches lack it.
    std::function<std::shared_ptr<ZuBMBaseCharacter>(ZUBMChatType, int64_t)> cachedCharacter;
};

using SearchAnswer = std::shared_ptr<const nlohmann::json>;

// One chat to search: its local chat type and id.
using MessageSearchChat = ChatKey;

// The message manager: recalls, and the history window's pages, calendars, local search and
// deletes, all on the signed-in user's store.
class MessageManager : public BaseManager {
  public:
    // The user info text of the refusal to delete system messages in bulk.
    static constexpr const char* kSystemDeleteRefusal = "系统消息，还未需要批量删除接口";

    MessageManager();
    ~MessageManager() override;

    void attachMessageService(const std::shared_ptr<ZuBMMessageService>& service);

    // Sends the recall; on acknowledgement 200 the stored message is marked recalled, otherwise
    // the error's code is the acknowledgement code (404: the recall time limit passed).
    void recallMessage(ChatKey chat, MessageId sbasemsgid, ServerMessageId smsgid2,
                       Completion<void> callback);

    // Tells a service account that the user has seen its messages up to that one.
    void sendSeenEvent(int64_t accountId, MessageId sBasemsgid, Completion<void> callback);

    void getMsgForMgrView(const ZuIMSGetMsgForMsgMgrRequestObject& request,
                          Completion<ZuIMSGetMsgForMsgMgrResult> result);
    // The days of the month that hold messages not deleted, merged from the store and the
    // server's calendar. `update` runs at once when the store holds messages of that month and
    // again after the server's answer; it runs at least once (with the error when neither the
    // store nor the server gave days).
    using CalendarUpdate = std::function<void(ZuIMSGetMsgCalendarForMsgMgrResult, ErrorPtr)>;
    void getCalendarInfoForMgrView(const ZuIMSGetMsgCalendarForMsgMgrRequestObject& request,
                                   CalendarUpdate update);
    // Nothing for an empty keyword; otherwise one report per chat, in order: {"seq", "total",
    // "data" (the matching messages' ids, senders, texts and stored bodies), "chatId",
    // "chatType", "keyword", "latestSbaseMsgId"}. The search only reads the store, on a queue of
    // the manager's own: received messages and send statuses never wait for it.
    void searchMessageCountFromLocal(const std::string& keyword,
                                     const std::vector<MessageSearchChat>& chats,
                                     uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
                                     std::function<void(const nlohmann::json& report)> callback);
    // The same over every chat whose messages the store holds and that `include` accepts
    // (persons, groups and topics), in the store's table order: `counted` hears first how many
    // chats are searched (also 0, after which no report comes; not called for an empty keyword).
    void searchMessageCountFromLocal(const std::string& keyword, uint64_t beginBaseMsgId,
                                     uint64_t endBaseMsgId,
                                     std::function<bool(const MessageSearchChat&)> include,
                                     std::function<void(size_t chats)> counted,
                                     std::function<void(const nlohmann::json& report)> callback);
    // Marks those messages of the chat deleted (messages still being received excepted); the
    // system chat (type 1) is refused.
    void deleteMsgsForMgrView(ChatKey chat, const std::vector<MessageId>& msgIds,
                              Completion<void> callback);
    void deleteAllMsgsForMgrView(ChatKey chat, Completion<void> callback);

    // At sign-in: the server's recent chats (get_latest_contacts, at most `count`), then their
    // newest messages (get_last_messages), stored like offline messages; each chat's
    // conversation then takes the server's unread count. The callback runs once.
    void getLastMesssageOfContacts(int32_t count, Completion<void> callback);

    // --- the cloud-history search ------------------------------------------------------------
    // Session answer codes of the search service: the passport expired (renewed and asked once
    // more), and no search allowance.
    static constexpr int64_t kPassportExpiredCode = 18000;
    static constexpr int64_t kNoSearchAllowanceCode = 18001;

    void setSearchLinks(MessageSearchLinks links);
    // Asks the search service for the user's allowance; on success sets searchDays (the smaller
    // of "searchtime" and "diffmsgtime"), searchPermission (days above 0), fires
    // onSearchLimitChange with the days and answers the service's object.
    void searchLimitTime(Completion<SearchAnswer> callback);
    // The chats whose history holds the keyword: {"code", "word", "total", "page", "pagesize",
    // "source": "cloud", "msgArray": [{"displayName", "count", "chatId", "chatType",
    // "portrait"}]}, chats missing from the caches left out. Not signed in: (null, null).
    void searchMessageFromCloud(const std::string& keyword, const std::string& mode, int64_t page,
                                int64_t pageSize, const std::string& sort,
                                Completion<SearchAnswer> callback);
    // The matching messages of one chat: mode "double" (a person) or "group"; "local" answers
    // an empty page at once on the calling thread. Items: {"displayName", "msgBody",
    // "sBaseMsgId" (text), "account", "delete", "source": "cloud"}.
    void postSearchMessageFromCloud(const std::string& keyword, const std::string& mode,
                                    int64_t page, int64_t pageSize, const std::string& sort,
                                    ChatKey chat, Completion<SearchAnswer> callback);
    int32_t searchDays() const;
    bool searchPermission() const;
    std::shared_ptr<IEventSource> onSearchLimitChange();

    // The wire chat type of a character: 3 gives 1, 4 gives 2, 5 gives 6, 8 gives 7, else 0.
    static EChatType getEChatTypeByByCharacter(const ZuBMBaseCharacter& character);
    // The message service's current chat context, or null.
    std::shared_ptr<ZuBMChatContext> currentChatTarget() const;

  private:
    struct SearchRequest;
    std::shared_ptr<ZuBMMessageService> service() const;
    MessageSearchLinks searchLinks() const;
    // Runs one GET on the search queue, renewing the passport and asking once more on 18000.
    void searchGet(SearchRequest request);
    void setSearchLimit(int32_t days, bool permission);
    // Runs a delete on the store's queue, refusing the system chat.
    void deleteOnStore(ZUBMChatType chatType, Completion<void> callback,
                       std::function<Result<void>(MessageDAO& dao)> work);

    mutable std::mutex mutex_;
    std::weak_ptr<ZuBMMessageService> service_;
    MessageSearchLinks searchLinks_;
    int32_t searchDays_ = 0;
    bool searchPermission_ = false;
    std::shared_ptr<DispatchQueue> searchQueue_;
    // The searches of the store: they only read, away from the message service's queue.
    std::shared_ptr<DispatchQueue> localSearchQueue_;
    std::once_flag portMade_;
    std::shared_ptr<EventPort> searchLimitPort_;
};

}  // namespace quenda
