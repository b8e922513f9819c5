/*
 * Answers the history window by forwarding each request to one of the core managers held in m_,
 * and supplies a fallback when that manager is null. Pages, calendars, deletes and searches go to
 * the message manager, names to the person, group and topic managers, pictures to the image
 * manager. Look-ups fall back to an empty value, and requests with a callback mostly fall back to
 * running it at once on the calling thread. The managers are set in the constructor and not
 * replaced here, so a service made without one keeps giving the fallback.
 */
#include "app/services/HistoryService.h"

#include <nlohmann/json.hpp>

#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMTeam.h"
#include "model/entity/ZuBMTopic.h"
#include "model/groups/GroupManager.h"
#include "model/groups/TopicManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/persons/PersonManager.h"
#include "model/session/LoginManager.h"
#include "model/session/ZuBMUtilConsoleService.h"

namespace quenda::app {

// Any of the pointers may be null, which is why the methods test the one they need before using
// it.
CoreHistoryService::CoreHistoryService(Managers managers) : m_(std::move(managers)) {}

void CoreHistoryService::getMsgForMgrView(const ZuIMSGetMsgForMsgMgrRequestObject& request,
                                          Completion<ZuIMSGetMsgForMsgMgrResult> result) {
    // The check comes before the move: until then the completion is still ours to fail, afterwards
    // the message manager holds it and has to answer.
    if (!m_.messages)
        return result.fail(makeError("org.quenda.history", -1, "not signed in"));
    m_.messages->getMsgForMgrView(request, std::move(result));
}

void CoreHistoryService::getCalendarInfoForMgrView(
    const ZuIMSGetMsgCalendarForMsgMgrRequestObject& request, MessageManager::CalendarUpdate update) {
    if (!m_.messages) {
        // An empty update is tolerated on this path. When it is set, the error arrives beside an
        // empty first argument, so the receiver has to look at the error before the calendar.
        if (update)
            update({}, makeError("org.quenda.history", -1, "not signed in"));
        return;
    }
    m_.messages->getCalendarInfoForMgrView(request, std::move(update));
}

void CoreHistoryService::deleteMsgsForMgrView(const ChatKey& chat,
                                              const std::vector<MessageId>& msgIds,
                                              Completion<void> callback) {
    if (!m_.messages)
        return callback.fail(makeError("org.quenda.history", -1, "not signed in"));
    m_.messages->deleteMsgsForMgrView(chat, msgIds, std::move(callback));
}

void CoreHistoryService::deleteAllMsgsForMgrView(const ChatKey& chat, Completion<void> callback) {
    if (!m_.messages)
        return callback.fail(makeError("org.quenda.history", -1, "not signed in"));
    m_.messages->deleteAllMsgsForMgrView(chat, std::move(callback));
}

// Starts the download and returns. The caller learns only that it ended, so it has to ask
// storedPicture, with the same md5 and type, whether the file is there.
void CoreHistoryService::downloadImageForMgrView(const std::string& md5, const std::string& type,
                                                 std::function<void()> done) {
    // The local copy keeps the image manager alive for the length of this call.
    auto images = m_.images;
    if (!images) {
        if (done)
            done();
        return;
    }
    // Drops both the path and the error. It holds its own copy of done, because the download may
    // end after this method has returned and its parameters are gone.
    auto finished = [done](std::optional<std::string>, ErrorPtr) {
        if (done)
            done();
    };
    // The comparison is exact: any type other than "cface", an empty one included, is fetched as a
    // chat picture.
    if (type == "cface")
        images->downloadCFaceResource(md5, finished);
    else
        images->downloadImageResource(md5, finished);
}

std::vector<nlohmann::json> CoreHistoryService::emotionList(int32_t type) {
    if (!m_.utility)
        return {};
    // A missing list is flattened to an empty one, so the caller cannot tell an unknown set from a
    // set without entries.
    return m_.utility->emotionListWithType(type).value_or(std::vector<nlohmann::json>{});
}

// The separator is added here, so callers append a bare file name: a folder "a/b" comes back as
// "a/b/". Without an image manager the result is empty and not "/", which would point at the root.
std::string CoreHistoryService::customFaceFolder() {
    return m_.images ? m_.images->customFaceFolder() + "/" : std::string();
}

std::string CoreHistoryService::imageFolder() {
    return m_.images ? m_.images->imageFolder() + "/" : std::string();
}

// Splits on the type just as downloadImageForMgrView does; both must keep the same rule, or a
// downloaded emoticon would be looked for among the chat pictures.
std::optional<std::string> CoreHistoryService::storedPicture(const std::string& md5,
                                                             const std::string& type) {
    if (!m_.images)
        return std::nullopt;
    return type == "cface" ? m_.images->getCFaceResourcePath(md5)
                           : m_.images->getImageResourcePath(md5);
}

// The chat's type decides which manager its id belongs to, and the id is wrapped to match. Null
// means that the type has no character here, the manager is absent or the cache has no entry.
std::shared_ptr<ZuBMBaseCharacter> CoreHistoryService::cachedCharacter(const ChatKey& chat) {
    switch (chat.type()) {
        case ZUBMChatType::Person:
            return m_.persons ? m_.persons->getCachedPersonById(UserId(chat.id())) : nullptr;
        case ZUBMChatType::Group:
            return m_.groups ? m_.groups->getCachedGroupById(GroupId(chat.id())) : nullptr;
        case ZUBMChatType::Topic:
            return m_.topics ? m_.topics->getCachedTopicById(TopicId(chat.id())) : nullptr;
        // Other chat types, such as the notification boxes, have no character in these three
        // caches.
        default:
            return nullptr;
    }
}

std::optional<std::string> CoreHistoryService::groupCardName(GroupId groupId, UserId uid) {
    return m_.groups ? m_.groups->getCachedUserGroupCardInfoById(groupId, uid, "name")
                     : std::nullopt;
}

// Copies the cached teams into plain values, in the cache's order. Null entries are skipped, so a
// cache of team, null, team gives two results and positions need not match; a team without a name
// gets an empty one.
std::vector<HistoryTeam> CoreHistoryService::friendTeams() {
    std::vector<HistoryTeam> teams;
    if (!m_.persons)
        return teams;
    for (const auto& team : m_.persons->cachedTeamList()) {
        if (!team)
            continue;
        teams.push_back({team->teamId(), team->teamName().value_or(""), team->memberIdList()});
    }
    return teams;
}

// Builds a new list of the non-null cached groups, so callers can use the elements without testing
// them.
std::vector<std::shared_ptr<ZuBMBaseCharacter>> CoreHistoryService::groups() {
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> out;
    if (m_.groups)
        for (auto& group : m_.groups->cachedGroupList())
            if (group)
                out.push_back(group);
    return out;
}

std::vector<std::shared_ptr<ZuBMBaseCharacter>> CoreHistoryService::latestTopics() {
    std::vector<std::shared_ptr<ZuBMBaseCharacter>> out;
    if (m_.topics)
        for (auto& topic : m_.topics->cachedLatestTopicList())
            if (topic)
                out.push_back(topic);
    return out;
}

// An empty result means the scheme is not known: the chat is neither group nor topic, its manager
// is absent, or it is not cached. Callers should keep that apart from a scheme of 0.
std::optional<int32_t> CoreHistoryService::messageScheme(const ChatKey& chat) {
    if (chat.type() == ZUBMChatType::Group && m_.groups) {
        // A group missing from the cache falls through to the topic test, which its type fails,
        // and so reaches the empty result.
        if (auto group = m_.groups->getCachedGroupById(GroupId(chat.id())))
            return group->scheme();
    }
    if (chat.type() == ZUBMChatType::Topic && m_.topics) {
        if (auto topic = m_.topics->getCachedTopicById(TopicId(chat.id())))
            return topic->scheme();
    }
    return std::nullopt;
}

bool CoreHistoryService::isLogin() {
    return m_.login && m_.login->isLogin();
}

// Falls back to the local clock while there is no login manager or it has no server time. The
// value can therefore jump between two calls, so differences between them are not reliable
// durations.
double CoreHistoryService::serverTime() {
    if (m_.login) {
        if (auto now = m_.login->getServerTime())
            return now->timeIntervalSince1970;
    }
    return Date::now().timeIntervalSince1970;
}

int32_t CoreHistoryService::searchDays() {
    return m_.messages ? m_.messages->searchDays() : 0;
}

bool CoreHistoryService::searchPermission() {
    return m_.messages && m_.messages->searchPermission();
}

void CoreHistoryService::searchLimitTime(std::function<void()> done) {
    if (!m_.messages) {
        if (done)
            done();
        return;
    }
    // The wrapper discards the answer and the error alike; done marks the end of the request and
    // says nothing about its success.
    m_.messages->searchLimitTime(Completion<SearchAnswer>([done](SearchAnswer, ErrorPtr) {
        if (done)
            done();
    }));
}

// May be null, so test it before subscribing.
std::shared_ptr<IEventSource> CoreHistoryService::onSearchLimitChange() {
    return m_.messages ? m_.messages->onSearchLimitChange() : nullptr;
}

void CoreHistoryService::searchMessageFromCloud(const std::string& keyword,
                                                const std::string& mode, int64_t page,
                                                int64_t pageSize, const std::string& sort,
                                                Completion<SearchAnswer> callback) {
    // Here the callback gets neither an answer nor an error, unlike the page and delete requests,
    // which fail. Receivers must cope with both being null.
    if (!m_.messages)
        return callback(nullptr, nullptr);
    m_.messages->searchMessageFromCloud(keyword, mode, page, pageSize, sort, std::move(callback));
}

void CoreHistoryService::postSearchMessageFromCloud(const std::string& keyword,
                                                    const std::string& mode, int64_t page,
                                                    int64_t pageSize, const std::string& sort,
                                                    const ChatKey& chat,
                                                    Completion<SearchAnswer> callback) {
    if (!m_.messages)
        return callback(nullptr, nullptr);
    m_.messages->postSearchMessageFromCloud(keyword, mode, page, pageSize, sort, chat,
                                            std::move(callback));
}

void CoreHistoryService::searchMessageCountFromLocal(
    const std::string& keyword, const std::vector<MessageSearchChat>& chats,
    uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
    std::function<void(const nlohmann::json& report)> callback) {
    if (m_.messages)
        m_.messages->searchMessageCountFromLocal(keyword, chats, beginBaseMsgId, endBaseMsgId,
                                                 std::move(callback));
}

// Leaves the choice of chats to a filter passed to the message manager. Without that manager
// counted hears 0, which by the interface's rule tells the caller to expect no report.
void CoreHistoryService::searchAllChatsFromLocal(
    const std::string& keyword, uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
    std::function<void(size_t chats)> counted,
    std::function<void(const nlohmann::json& report)> callback) {
    if (!m_.messages) {
        if (counted)
            counted(0);
        return;
    }
    // The filter holds weak pointers so that a search still holding it does not keep the managers
    // alive.
    std::weak_ptr<GroupManager> groups = m_.groups;
    std::weak_ptr<TopicManager> topics = m_.topics;
    m_.messages->searchMessageCountFromLocal(
        keyword, beginBaseMsgId, endBaseMsgId,
        [groups, topics](const MessageSearchChat& chat) {
            // Persons pass unconditionally, groups and topics only while the user belongs to them.
            // With a person, a group the user has left and a joined topic in the store, the filter
            // answers true, false, true.
            switch (chat.type()) {
                case ZUBMChatType::Person:
                    return true;
                case ZUBMChatType::Group: {
                    // The lock keeps the manager alive during the test; once it is gone, the group
                    // is left out of the search.
                    auto g = groups.lock();
                    return g && g->isMyGroup(GroupId(chat.id()));
                }
                case ZUBMChatType::Topic: {
                    auto t = topics.lock();
                    return t && t->isMyTopic(TopicId(chat.id()));
                }
                default:
                    return false;
            }
        },
        std::move(counted), std::move(callback));
}

}  // namespace quenda::app
