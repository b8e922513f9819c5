#include "model/messaging/MessageManager.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "model/entity/ChatTypeCodes.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(MessageManager);

namespace {

constexpr const char* kDomain = "MessageManager";

ErrorPtr notSignedIn() {
    return makeError(kDomain, -1, "not signed in");
}

using Rows = std::vector<ZuBMDAOMessage>;

Rows page(MessageDAO& dao, ZUBMChatType chatType, int64_t chatId, uint64_t base, int64_t count,
          bool newer) {
    auto rows = dao.getLocalMessageListByChatType(chatType, chatId, MessageId(base), count, newer);
    return rows.ok() && *rows ? **rows : Rows{};
}

}  // namespace

MessageManager::MessageManager() : BaseManager("MessageManager") {}

MessageManager::~MessageManager() = default;

void MessageManager::attachMessageService(const std::shared_ptr<ZuBMMessageService>& service) {
    std::lock_guard lock(mutex_);
    service_ = service;
}

std::shared_ptr<ZuBMMessageService> MessageManager::service() const {
    std::lock_guard lock(mutex_);
    return service_.lock();
}

EChatType MessageManager::getEChatTypeByByCharacter(const ZuBMBaseCharacter& character) {
    return ChatTypeCodes::getEChatTypeByByCharacter(character);
}

std::shared_ptr<ZuBMChatContext> MessageManager::currentChatTarget() const {
    auto s = service();
    return s ? s->currentChatTarget() : nullptr;
}

void MessageManager::recallMessage(ZUBMChatType chatType, int64_t chatId, uint64_t sbasemsgid,
                                   uint64_t smsgid2, Completion<void> callback) {
    auto s = service();
    if (!s) {
        callback.fail(notSignedIn());
        return;
    }
    s->recallMessage(chatType, chatId, sbasemsgid, smsgid2, std::move(callback));
}

void MessageManager::getMsgForMgrView(const ZuIMSGetMsgForMsgMgrRequestObject& request,
                                      Completion<ZuIMSGetMsgForMsgMgrResult> result) {
    auto s = service();
    if (!s || !s->environment().porch) {
        result(ZuIMSGetMsgForMsgMgrResult{}, notSignedIn());
        return;
    }
    auto slot = std::make_shared<Completion<ZuIMSGetMsgForMsgMgrResult>>(std::move(result));
    s->serviceQueue()->async([s, request, slot] {
        MessageDAO dao(*s->environment().porch);
        const int64_t count = std::max<int64_t>(request.count, 0);
        const auto type = request.chatType;
        const auto id = request.chatId;
        // Twice the page on each side asked, so that the window can be placed.
        Rows older = request.direction == 1
                         ? Rows{}
                         : page(dao, type, id, request.basemsgid, 2 * count, false);
        std::reverse(older.begin(), older.end());
        Rows newer = request.direction == 0
                         ? Rows{}
                         : page(dao, type, id, request.basemsgid, 2 * count, true);
        Rows window;
        if (request.direction == 0) {
            const size_t from = older.size() > static_cast<size_t>(count)
                                    ? older.size() - static_cast<size_t>(count)
                                    : 0;
            window.assign(older.begin() + static_cast<std::ptrdiff_t>(from), older.end());
        } else if (request.direction == 1) {
            window.assign(newer.begin(),
                          newer.begin() + std::min<std::ptrdiff_t>(
                                              count, static_cast<std::ptrdiff_t>(newer.size())));
        } else {
            Rows all = older;
            const size_t at = all.size();
            if (auto base = dao.getMessageByChatType(type, id, MessageId(request.basemsgid));
                base.ok() && *base) {
                all.push_back(**base);
            }
            all.insert(all.end(), newer.begin(), newer.end());
            const auto size = static_cast<int64_t>(all.size());
            int64_t start = std::max<int64_t>(0, static_cast<int64_t>(at) - count / 2);
            if (start + count > size) {
                start = std::max<int64_t>(0, size - count);
            }
            const int64_t end = std::min(size, start + count);
            window.assign(all.begin() + start, all.begin() + end);
        }
        ZuIMSGetMsgForMsgMgrResult answer;
        for (const auto& row : window) {
            auto message = std::make_shared<ZuBMMessage>(s->environment().services);
            message->updateWithDAOMessage(row, Completion<void>([](ErrorPtr) {}));
            answer.msgArray.push_back(std::move(message));
        }
        if (!window.empty()) {
            answer.hasForwardMsg =
                !page(dao, type, id, window.front().s_basemsgid, 1, false).empty();
            answer.hasBackwardMsg =
                !page(dao, type, id, window.back().s_basemsgid, 1, true).empty();
        }
        (*slot)(std::move(answer), nullptr);
    });
}

void MessageManager::getCalendarInfoForMgrView(
    const ZuIMSGetMsgCalendarForMsgMgrRequestObject& request,
    Completion<ZuIMSGetMsgCalendarForMsgMgrResult> result) {
    auto s = service();
    if (!s || !s->environment().porch) {
        result(ZuIMSGetMsgCalendarForMsgMgrResult{}, notSignedIn());
        return;
    }
    auto slot = std::make_shared<Completion<ZuIMSGetMsgCalendarForMsgMgrResult>>(std::move(result));
    s->serviceQueue()->async([s, request, slot] {
        auto days = MessageDAO(*s->environment().porch)
                        .getCalendarData(request.chatType, request.chatId, request.month);
        if (!days.ok()) {
            (*slot)(ZuIMSGetMsgCalendarForMsgMgrResult{}, days.error());
            return;
        }
        ZuIMSGetMsgCalendarForMsgMgrResult answer;
        if (*days) {
            for (const auto& day : **days) {
                if (day.undeleted_count > 0) {
                    answer.days.push_back(day.day);
                }
            }
        }
        (*slot)(std::move(answer), nullptr);
    });
}

void MessageManager::searchMessageCountFromLocal(
    const std::string& keyword, const std::vector<MessageSearchChat>& chats,
    uint64_t beginBaseMsgId, uint64_t endBaseMsgId,
    std::function<void(const nlohmann::json& report)> callback) {
    auto s = service();
    if (keyword.empty() || !s || !s->environment().porch || !callback) {
        return;
    }
    s->serviceQueue()->async([s, keyword, chats, beginBaseMsgId, endBaseMsgId, callback] {
        MessageDAO dao(*s->environment().porch);
        for (size_t i = 0; i < chats.size(); ++i) {
            const auto& chat = chats[i];
            auto found = dao.searchLocalMessageListByChatType(
                chat.chatType, chat.chatId, keyword, static_cast<int64_t>(beginBaseMsgId),
                static_cast<int64_t>(endBaseMsgId), -1, false, true, false, true);
            nlohmann::json data = nlohmann::json::array();
            uint64_t latest = 0;
            if (found.ok()) {
                for (const auto& row : *found) {
                    if (latest == 0) {
                        latest = row.s_basemsgid;
                    }
                    data.push_back({{"sBaseMsgId", std::to_string(row.s_basemsgid)},
                                    {"msgText", row.msgText.value_or("")},
                                    {"from", row.from}});
                }
            }
            callback({{"seq", i},
                      {"total", chats.size()},
                      {"data", std::move(data)},
                      {"chatId", chat.chatId},
                      {"chatType", static_cast<int32_t>(chat.chatType)},
                      {"keyword", keyword},
                      {"latestSbaseMsgId", latest}});
        }
    });
}

void MessageManager::deleteOnStore(ZUBMChatType chatType, Completion<void> callback,
                                   std::function<Result<void>(MessageDAO& dao)> work) {
    if (chatType == ZUBMChatType::System) {
        callback.fail(makeError(kDomain, -1, kSystemDeleteRefusal));
        return;
    }
    auto s = service();
    if (!s || !s->environment().porch) {
        callback.fail(notSignedIn());
        return;
    }
    auto slot = std::make_shared<Completion<void>>(std::move(callback));
    s->serviceQueue()->async([s, slot, work = std::move(work)] {
        MessageDAO dao(*s->environment().porch);
        auto deleted = work(dao);
        (*slot)(deleted.ok() ? nullptr : deleted.error());
    });
}

void MessageManager::deleteMsgsForMgrView(ZUBMChatType chatType, int64_t chatId,
                                          const std::vector<int64_t>& msgIds,
                                          Completion<void> callback) {
    std::vector<MessageId> ids;
    for (int64_t id : msgIds) {
        ids.push_back(MessageId(static_cast<uint64_t>(id)));
    }
    deleteOnStore(chatType, std::move(callback), [chatType, chatId, ids](MessageDAO& dao) {
        return dao.deleteMessagesByChatType(chatType, chatId, ids);
    });
}

void MessageManager::deleteAllMsgsForMgrView(ZUBMChatType chatType, int64_t chatId,
                                             Completion<void> callback) {
    deleteOnStore(chatType, std::move(callback), [chatType, chatId](MessageDAO& dao) {
        return dao.updateAllMessageToDeleteFlag(chatType, chatId);
    });
}

}  // namespace quenda
