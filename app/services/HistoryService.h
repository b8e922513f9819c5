#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "model/messaging/MessageManager.h"
#include "platform/foundation/Completion.h"

namespace quenda {
class GroupManager;
class IEventSource;
class LoginManager;
class PersonManager;
class TopicManager;
class ZuBMUtilConsoleService;
class ZuBMBaseCharacter;
class ZuBMImageManager;
}  // namespace quenda

namespace quenda::app {

// A friend team as the history pages list it.
struct HistoryTeam {
    int64_t teamId = 0;
    std::string teamName;
    std::vector<int64_t> memberIds;
};

// The message history of the signed-in user, for the history window and pane: pages,
// calendars, deletes, pictures, the built-in emoticons, the searches and the caches that name
// the chats. Completions and reports may run on any thread.
class IHistoryService {
  public:
    virtual ~IHistoryService() = default;

    virtual void getMsgForMgrView(const ZuIMSGetMsgForMsgMgrRequestObject& request,
                                  Completion<ZuIMSGetMsgForMsgMgrResult> result) = 0;
    virtual void getCalendarInfoForMgrView(const ZuIMSGetMsgCalendarForMsgMgrRequestObject& request,
                                           MessageManager::CalendarUpdate update) = 0;
    virtual void deleteMsgsForMgrView(const ChatKey& chat, const std::vector<MessageId>& msgIds,
                                      Completion<void> callback) = 0;
    virtual void deleteAllMsgsForMgrView(const ChatKey& chat, Completion<void> callback) = 0;
    // Fetches a chat picture ("cface": a custom emoticon) by md5; `done` runs when the download
    // ended, whatever its outcome.
    virtual void downloadImageForMgrView(const std::string& md5, const std::string& type,
                                         std::function<void()> done) = 0;

    // The built-in emoticon sets (1 normal, 2 the Bear set): entries with "id" and "icon".
    virtual std::vector<nlohmann::json> emotionList(int32_t type) = 0;
    // Folders (ending in "/"): the custom emoticons, the chat pictures. (The built-in emoticon
    // pictures lie beside the pages that show them.)
    virtual std::string customFaceFolder() = 0;
    virtual std::string imageFolder() = 0;
    // The stored file of a chat picture ("cface": a custom emoticon) by md5, when it is there.
    virtual std::optional<std::string> storedPicture(const std::string& md5,
                                                     const std::string& type) = 0;

    // The caches that name chats and senders.
    virtual std::shared_ptr<ZuBMBaseCharacter> cachedCharacter(const ChatKey& chat) = 0;
    virtual std::optional<std::string> groupCardName(GroupId groupId, UserId uid) = 0;
    virtual std::vector<HistoryTeam> friendTeams() = 0;
    virtual std::vector<std::shared_ptr<ZuBMBaseCharacter>> groups() = 0;
    virtual std::vector<std::shared_ptr<ZuBMBaseCharacter>> latestTopics() = 0;
    // The message scheme of a cached group or topic (3: blocked), or nothing.
    virtual std::optional<int32_t> messageScheme(const ChatKey& chat) = 0;

    // The searches.
    virtual bool isLogin() = 0;
    // The server's time now (seconds since 1970).
    virtual double serverTime() = 0;
    virtual int32_t searchDays() = 0;
    virtual bool searchPermission() = 0;
    // Asks the server for the allowance; `done` runs when it answered, either way.
    virtual void searchLimitTime(std::function<void()> done) = 0;
    virtual std::shared_ptr<IEventSource> onSearchLimitChange() = 0;
    virtual void searchMessageFromCloud(const std::string& keyword, const std::string& mode,
                                        int64_t page, int64_t pageSize, const std::string& sort,
                                        Completion<SearchAnswer> callback) = 0;
    virtual void postSearchMessageFromCloud(const std::string& keyword, const std::string& mode,
                                            int64_t page, int64_t pageSize, const std::string& sort,
                                            const ChatKey& chat,
                                            Completion<SearchAnswer> callback) = 0;
    // Local search of the listed chats: one report per chat, in order (see MessageManager).
    virtual void searchMessageCountFromLocal(
        const std::string& keyword, const std::vector<MessageSearchChat>& chats,
        uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
        std::function<void(const nlohmann::json& report)> callback) = 0;
    // The same over every chat of the store (persons; groups and topics the user is in):
    // `counted` hears first how many chats are searched (0: no report follows).
    virtual void searchAllChatsFromLocal(
        const std::string& keyword, uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
        std::function<void(size_t chats)> counted,
        std::function<void(const nlohmann::json& report)> callback) = 0;
};

// The history over the core's managers of the signed-in user.
class CoreHistoryService : public IHistoryService {
  public:
    struct Managers {
        std::shared_ptr<MessageManager> messages;
        std::shared_ptr<LoginManager> login;
        std::shared_ptr<PersonManager> persons;
        std::shared_ptr<GroupManager> groups;
        std::shared_ptr<TopicManager> topics;
        std::shared_ptr<ZuBMUtilConsoleService> utility;
        std::shared_ptr<ZuBMImageManager> images;
    };
    explicit CoreHistoryService(Managers managers);

    void getMsgForMgrView(const ZuIMSGetMsgForMsgMgrRequestObject& request,
                          Completion<ZuIMSGetMsgForMsgMgrResult> result) override;
    void getCalendarInfoForMgrView(const ZuIMSGetMsgCalendarForMsgMgrRequestObject& request,
                                   MessageManager::CalendarUpdate update) override;
    void deleteMsgsForMgrView(const ChatKey& chat, const std::vector<MessageId>& msgIds,
                              Completion<void> callback) override;
    void deleteAllMsgsForMgrView(const ChatKey& chat, Completion<void> callback) override;
    void downloadImageForMgrView(const std::string& md5, const std::string& type,
                                 std::function<void()> done) override;
    std::vector<nlohmann::json> emotionList(int32_t type) override;
    std::string customFaceFolder() override;
    std::string imageFolder() override;
    std::optional<std::string> storedPicture(const std::string& md5,
                                             const std::string& type) override;
    std::shared_ptr<ZuBMBaseCharacter> cachedCharacter(const ChatKey& chat) override;
    std::optional<std::string> groupCardName(GroupId groupId, UserId uid) override;
    std::vector<HistoryTeam> friendTeams() override;
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> groups() override;
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> latestTopics() override;
    std::optional<int32_t> messageScheme(const ChatKey& chat) override;
    bool isLogin() override;
    double serverTime() override;
    int32_t searchDays() override;
    bool searchPermission() override;
    void searchLimitTime(std::function<void()> done) override;
    std::shared_ptr<IEventSource> onSearchLimitChange() override;
    void searchMessageFromCloud(const std::string& keyword, const std::string& mode, int64_t page,
                                int64_t pageSize, const std::string& sort,
                                Completion<SearchAnswer> callback) override;
    void postSearchMessageFromCloud(const std::string& keyword, const std::string& mode,
                                    int64_t page, int64_t pageSize, const std::string& sort,
                                    const ChatKey& chat,
                                    Completion<SearchAnswer> callback) override;
    void searchMessageCountFromLocal(const std::string& keyword,
                                     const std::vector<MessageSearchChat>& chats,
                                     uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
                                     std::function<void(const nlohmann::json& report)> callback) override;
    void searchAllChatsFromLocal(const std::string& keyword, uint64_t beginBaseMsgId,
                                 uint64_t endBaseMsgId, std::function<void(size_t chats)> counted,
                                 std::function<void(const nlohmann::json& report)> callback) override;

  private:
    Managers m_;
};

}  // namespace quenda::app
