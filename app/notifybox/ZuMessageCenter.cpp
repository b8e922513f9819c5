/*
 * Takes in two kinds of incoming message. A system message of a listed type gets a fresh uuid, its
 * box chat type and the names of the people it mentions, is saved through the box service, and is
 * then announced through the boxStored hook. An unread chat message becomes a title, a body and a
 * small map of ids, which goes to the deliver hook; a click hands that map back, and it is checked
 * against the signed-in user before the chat opens. Both paths reach the application through the
 * hooks, which are copied under a mutex.
 */
#include "app/notifybox/ZuMessageCenter.h"

#include <QUuid>

#include <nlohmann/json.hpp>

#include "app/notifybox/NotifyBoxContext.h"
#include "app/services/NotifyBoxService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/message/ZuBMSysMessage.h"
#include "runtime/log/LogHelper.h"
#include "platform/ui/StringTable.h"

namespace quenda::app {

ZuMessageCenter& ZuMessageCenter::sharedInstance() {
    // A function-local static is built on first use, and C++ makes that safe when several threads
    // call at once.
    static ZuMessageCenter center;
    return center;
}

ZuMessageCenter::ZuMessageCenter() {
    // Kept as decimal strings because dispatchSysMessage looks a type up by its std::to_string
    // form: 100 is found as "100", while 102 has no entry and is dropped.
    for (int type : {100, 101, 200, 201, 210, 220, 221, 225, 226, 230, 231, 232, 240, 309})
        actionDic_.insert(std::to_string(type));
}

void ZuMessageCenter::setHooks(Hooks hooks) {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
}

ZuMessageCenter::Hooks ZuMessageCenter::hooks() const {
    // Returns a copy, so callers run the hooks after the lock is released; a hook may then call
    // back into the centre without deadlocking on mutex_.
    std::lock_guard lock(mutex_);
    return hooks_;
}

// ---- system messages (the core's message-service queue)

void ZuMessageCenter::handleSysMessage(const std::shared_ptr<ZuBMSysMessage>& message) {
    const Hooks h = hooks();
    auto service = h.service ? h.service() : nullptr;
    if (!message || !service || !service->isLogin())
        return;
    auto content = message->contentSys();
    if (content && content->sysType == 100 && content->ack == 0 && message->addresser()) {
        // A request from someone already a friend is stored as answered; nothing is sent.
        auto person = service->cachedPerson(UserId(message->addresser()->uid()));
        // Both marks must be set before dispatchSysMessage runs, because that call hands the
        // message to the store. A request whose ack is not 0 skips this block and keeps its state.
        if (person && person->relation() == 2) {
            content->ack = 1;
            message->setBoxStatus(1);
        }
    }
    // A std::exception from the JSON handling or the store is logged here and does not reach the
    // caller; that message is given up.
    try {
        dispatchSysMessage(message, *service);
    } catch (const std::exception& e) {
        LogHelper::logWithLevel(3, "ZuMessageCenter",
                                std::string("storing a system message failed: ") + e.what());
    }
}

void ZuMessageCenter::dispatchSysMessage(const std::shared_ptr<ZuBMSysMessage>& message,
                                         INotifyBoxService& service) {
    auto content = message->contentSys();
    if (!content || !actionDic_.count(std::to_string(content->sysType)))
        return;
    message->setUuid(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
    // Has to precede the save and the boxStored call, as both use the changed chat type. Other
    // chat types pass through as they are.
    if (message->chatType() == ZUBMChatType::Group)
        message->setChatType(ZUBMChatType::GroupNotifyBox);
    cacheNotifyPersonInfo(message, service);
    // A failed save returns early, so boxStored announces just those messages the service reported
    // as stored.
    if (auto stored = service.saveBoxMessage(*message); !stored.ok()) {
        LogHelper::logError(*stored.error());
        return;
    }
    const Hooks h = hooks();
    if (h.boxStored)
        h.boxStored(message->chatType());
}

void ZuMessageCenter::cacheNotifyPersonInfo(const std::shared_ptr<ZuBMSysMessage>& message,
                                            INotifyBoxService& service) {
    auto content = message->contentSys();
    const nlohmann::json& param = content->param();
    if (!param.is_object())
        return;
    // Without a usable id list the param stays untouched and the message is still saved, just
    // without names.
    auto list = param.find("needIdList");
    if (list == param.end() || !list->is_array())
        return;
    std::vector<UserId> ids;
    for (const auto& element : *list) {
        // notifyParamId reads a value by key from an object, so each bare array element is wrapped
        // under "v" first. Results of 0 or below are skipped.
        nlohmann::json holder = {{"v", element}};
        const int64_t id = notifyParamId(holder, "v");
        if (id > 0)
            ids.emplace_back(id);
    }
    if (ids.empty())
        return;
    // The cache first; the ids it lacks are fetched in one batch.
    const auto names = service.personNames(ids);
    if (names.empty())
        return;
    // JSON object keys are strings, so id 7 with the name Ann becomes {"7": "Ann"}. An id for
    // which no name came back gets no entry.
    nlohmann::json dict = nlohmann::json::object();
    for (const auto& [id, name] : names)
        dict[std::to_string(id.value())] = name;
    // param is a const reference into the content, so the names go into a copy that setParam then
    // puts in its place. A nameDict already there is replaced.
    nlohmann::json copy = param;
    copy["nameDict"] = std::move(dict);
    content->setParam(copy);
}

// ---- desktop notifications (GUI thread)

std::optional<ZuMessageCenter::Notification> ZuMessageCenter::notificationFor(
    const ZuBMMessagePtr& message) {
    if (!message || !message->opposite())
        return std::nullopt;
    const Hooks h = hooks();
    auto summary = h.summary ? h.summary(message) : std::nullopt;
    // A missing hook counts as no summary. An empty summary string is still a value and goes on to
    // make a notification.
    if (!summary)
        return std::nullopt;
    const auto& opposite = message->opposite();
    if (opposite->uid() == kHiddenPeerUid)
        return std::nullopt;
    auto service = h.service ? h.service() : nullptr;
    const int64_t me = service ? service->currentUserId() : 0;
    QString text = QString::fromStdString(*summary);
    QString prefix;
    const ZUBMChatType chatType = message->chatType();
    if (chatType == ZUBMChatType::Group || chatType == ZUBMChatType::Topic) {
        // Body type 10 is searched for a mention of the current user; the first match sets the
        // prefix and ends the search.
        if (message->bodyType() == 10) {
            for (const auto& content : message->contents()) {
                auto at = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(content);
                if (at && at->imid == me) {
                    prefix = ui::localized(QStringLiteral("chatListCellViewRefreshLogic_ZuMe"));
                    break;
                }
            }
        }
        QString name;
        const auto& sender = message->addresser();
        if (sender && sender->uid() == me) {
            name = ui::localized(QStringLiteral("global_Me"));
        } else if (sender) {
            auto person = asPerson(sender);
            // The group name needs both a group chat and a sender that is a person; a topic or
            // another kind of sender falls back to the plain display name, which may be empty.
            if (chatType == ZUBMChatType::Group && person)
                name = QString::fromStdString(person->groupDisplayName(opposite->uid()));
            else
                name = QString::fromStdString(sender->displayName().value_or(std::string()));
        }
        if (!name.isEmpty())
            text = name + QStringLiteral(": ") + text;
    }
    // The title names the peer as the caches know it (the message may carry only its id).
    std::shared_ptr<ZuBMBaseCharacter> shown = opposite;
    // On a cache miss, shown stays the message's own peer, so the title still has a source.
    if (service && opposite->type() == ZuBMCharacterType::Person) {
        if (auto person = service->cachedPerson(UserId(opposite->uid())))
            shown = person;
    } else if (service && opposite->type() == ZuBMCharacterType::Group) {
        if (auto group = service->cachedGroup(GroupId(opposite->uid())))
            shown = group;
    }
    Notification n;
    n.title = QString::fromStdString(shown->displayName().value_or(std::string()));
    // The mention prefix goes before the sender: prefix, then "Ann: hello".
    n.body = prefix + text;
    // currentUserId records who was signed in when the notification was made;
    // startChatForUserNotification compares it on a click.
    n.info = {{"currentUserId", me},
              {"targetUserId", opposite->uid()},
              {"targetType", static_cast<int64_t>(opposite->type())},
              {"sBasemsgid", static_cast<int64_t>(message->s_basemsgid())}};
    return n;
}

void ZuMessageCenter::handleUnreadMessage(const ZuBMMessagePtr& message) {
    auto n = notificationFor(message);
    if (!n)
        return;
    const Hooks h = hooks();
    if (h.deliver)
        h.deliver(n->title, n->body, std::move(n->info));
}

void ZuMessageCenter::startChatForUserNotification(const UserInfo& info) {
    const Hooks h = hooks();
    if (h.mainWindowBusy && h.mainWindowBusy())
        return;
    auto target = info.find("targetUserId");
    if (target == info.end())
        return;
    auto service = h.service ? h.service() : nullptr;
    if (!service || !service->isLogin())
        return;
    auto current = info.find("currentUserId");
    // A notification raised under another account, or one without the id, opens nothing, since its
    // target belongs to that account's chats.
    if (current == info.end() || current->second != service->currentUserId())
        return;
    auto type = info.find("targetType");
    // targetType was widened to int64_t for the map and is narrowed back here; a missing entry
    // becomes type 0.
    if (h.startChat)
        h.startChat(target->second, static_cast<ZuBMCharacterType>(
                                        type == info.end() ? 0 : static_cast<int32_t>(type->second)));
}

}  // namespace quenda::app
