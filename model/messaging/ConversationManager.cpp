#include "model/messaging/ConversationManager.h"

#include <algorithm>
#include <set>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMSystem.h"
#include "model/message/ZuBMMessage.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/messaging/ZuBMMessageService.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSContactModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "runtime/events/EventPort.h"
#include "runtime/log/LogHelper.h"
#include "model/store/ConversationDAO.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDAOConversation.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

QUENDA_REGISTER_MANAGER(ConversationManager);

namespace {

constexpr const char* kDomain = "ConversationManager";

// A group or discussion-group message with mentions (body type 10) naming the user.
bool mentionsUser(const ZuBMMessage& message, int64_t user) {
    if (message.chatType() != ZUBMChatType::Group && message.chatType() != ZUBMChatType::Topic)
        return false;
    if (message.bodyType() != 10)
        return false;
    for (const auto& content : message.contents()) {
        auto at = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(content);
        if (at && at->imid == user)
            return true;
    }
    return false;
}

ConversationManager::Character characterFor(ZUBMChatType chatType, int64_t uid) {
    if (chatType == ZUBMChatType::GroupNotifyBox || chatType == ZUBMChatType::FriendNotifyBox) {
        return ConversationManager::getSystemNotifyCharacter(static_cast<int32_t>(chatType));
    }
    auto character = std::make_shared<ZuBMBaseCharacter>();
    character->setUid(uid);
    character->setType(ChatTypeCodes::getCharacterTypeByCharacterType(chatType));
    return character;
}

double orderTime(const ZuBMConversation& c) {
    return c.sendTime() ? c.sendTime()->timeIntervalSince1970 : 0;
}

}  // namespace

ConversationManager::ConversationManager() : BaseManager("ConversationManager") {}

ConversationManager::~ConversationManager() = default;

void ConversationManager::makePorts() {
    std::call_once(portsMade_, [this] {
        auto self = std::static_pointer_cast<ConversationManager>(shared_from_this());
        changePort_ = EventPort::create(self);
        loadPort_ = EventPort::create(self);
        recallPort_ = EventPort::create(self);
        boxPort_ = EventPort::create(self);
    });
}

std::shared_ptr<IEventSource> ConversationManager::onRecentConversationChange() {
    makePorts();
    return changePort_;
}
std::shared_ptr<IEventSource> ConversationManager::onRecentConversationDidLoad() {
    makePorts();
    return loadPort_;
}
std::shared_ptr<IEventSource> ConversationManager::onRecallReceived() {
    makePorts();
    return recallPort_;
}
std::shared_ptr<IEventSource> ConversationManager::onBoxNotifyChange() {
    makePorts();
    return boxPort_;
}

void ConversationManager::fire(const std::shared_ptr<EventPort>& port, const std::any& data) {
    makePorts();
    EventPort::fireEvent(port, std::static_pointer_cast<ConversationManager>(shared_from_this()),
                         data);
}

void ConversationManager::attachMessageService(const std::shared_ptr<ZuBMMessageService>& service) {
    {
        std::lock_guard lock(mutex_);
        // Every login success offers the process's one service again: it is heard once.
        if (service && service_.lock() == service) {
            return;
        }
        service_ = service;
        porch_ = service ? service->environment().porch : nullptr;
    }
    if (service) {
        service->addMessageListener(
            std::static_pointer_cast<ConversationManager>(shared_from_this()));
    }
}

void ConversationManager::setStickBlock(StickBlock block) {
    std::lock_guard lock(mutex_);
    stickBlock_ = std::move(block);
}

void ConversationManager::setOnlineDeviceSource(OnlineDeviceSource source) {
    std::lock_guard lock(mutex_);
    deviceSource_ = std::move(source);
}

void ConversationManager::setRecentContactsSource(RecentContactsSource source) {
    std::lock_guard lock(mutex_);
    recentContactsSource_ = std::move(source);
}

void ConversationManager::setEntityServices(std::weak_ptr<IEntityServices> services) {
    std::lock_guard lock(mutex_);
    entityServices_ = std::move(services);
}

std::weak_ptr<IEntityServices> ConversationManager::entityServices() const {
    std::lock_guard lock(mutex_);
    return entityServices_;
}

int64_t ConversationManager::currentUser() const {
    auto service = service_.lock();
    return service ? service->environment().userId : 0;
}

// ---- session -------------------------------------------------------------------------------

void ConversationManager::loadSession() {
    std::shared_ptr<ZuBMDbPorch> porch;
    {
        std::lock_guard lock(mutex_);
        porch = porch_;
    }
    if (porch) {
        auto rows = ConversationDAO(*porch).getAllConversations();
        if (rows.ok()) {
            std::lock_guard lock(mutex_);
            for (const auto& row : *rows) {
                // A conversation already in memory carries every change since it was made,
                // while the rows may have been read before the latest of them were written (a
                // message taken in while the session loads again after a reconnection): it
                // stays, or its newer unread count and last message would be lost.
                const auto chatType = static_cast<ZUBMChatType>(row.chatType);
                if (conversations_.count(ChatKey{chatType, row.charId}) != 0) {
                    continue;
                }
                auto conversation = std::make_shared<ZuBMConversation>(
                    entityServices_, characterFor(chatType, row.charId));
                conversation->updateWithDAOConversation(row);
                conversations_[ChatKey{chatType, row.charId}] = conversation;
            }
            listLoaded_ = true;
        }
    }
    fire(loadPort_, std::any{});
    bool asksDevices = false;
    bool asksRecent = false;
    {
        std::lock_guard lock(mutex_);
        asksDevices = deviceSource_ != nullptr;
        asksRecent = recentContactsSource_ != nullptr;
    }
    if (asksDevices) {
        loginSetFileHelperStick();
    }
    if (asksRecent) {
        getLastMesssageOfContacts(kRecentContactsAsked);
    }
}

void ConversationManager::getLastMesssageOfContacts(int32_t count, Completion<void> done) {
    RecentContactsSource source;
    {
        std::lock_guard lock(mutex_);
        source = recentContactsSource_;
    }
    if (!source) {
        if (done)
            done.fail(makeError(kDomain, -1, "no recent contacts source"));
        return;
    }
    std::weak_ptr<BaseManager> weak = weak_from_this();
    source(count, Completion<void>([weak, done = std::move(done)](ErrorPtr error) mutable {
        if (error) {
            LogHelper::logWithLevel(2, "the recent contacts could not be read: " +
                                           error->description);
        }
        if (auto self = std::static_pointer_cast<ConversationManager>(weak.lock())) {
            self->fire(self->changePort_, std::any{});
        }
        if (done)
            done(error);
    }));
}

void ConversationManager::clearSession() {
    saveToDB();
    std::lock_guard lock(mutex_);
    conversations_.clear();
    listLoaded_ = false;
}

void ConversationManager::saveToDB() {
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, c] : conversations_) {
            dirty_.insert(c);
        }
    }
    flush();
}

// Changes are written on the manager's queue, each changed conversation once per turn: a burst
// of messages costs one write per conversation, not one per message. A change made on another
// serial queue waits for the end of that queue's turn: a page of offline messages that the
// message service stores and tells in one turn is written in one go after it.
void ConversationManager::persist(const Conversation& conversation) {
    if (!conversation) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (!porch_) {
            return;
        }
        dirty_.insert(conversation);
        if (flushScheduled_) {
            return;
        }
        flushScheduled_ = true;
    }
    std::weak_ptr<BaseManager> weak = weak_from_this();
    auto queue = managerQueue();
    Task write = [weak] {
        if (auto self = std::static_pointer_cast<ConversationManager>(weak.lock())) {
            self->flush();
        }
    };
    // Posted behind the changing queue's turn: the write would otherwise start with the turn's
    // first message and leave the rest to a second write.
    DispatchQueue* here = DispatchQueue::current();
    if (here != nullptr && here != queue.get() && here->kind() == DispatchQueue::Kind::Serial) {
        here->async([queue, write = std::move(write)]() mutable { queue->async(std::move(write)); });
        return;
    }
    queue->async(std::move(write));
}

void ConversationManager::flush() {
    std::set<Conversation> dirty;
    std::shared_ptr<ZuBMDbPorch> porch;
    {
        std::lock_guard lock(mutex_);
        dirty.swap(dirty_);
        flushScheduled_ = false;
        porch = porch_;
    }
    if (!porch || dirty.empty()) {
        return;
    }
    std::vector<Conversation> order(dirty.begin(), dirty.end());
    std::vector<ZuBMDAOConversation> rows;
    for (const auto& c : order) {
        rows.push_back(c->getDAOConversation());
    }
    auto stored = ConversationDAO(*porch).updateConversations(rows);
    if (!stored.ok()) {
        LogHelper::logWithLevel(
            3, "conversations could not be stored: " + stored.error()->description);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        if (rows[i].conversationId != 0) {
            order[i]->setConversationId(rows[i].conversationId);
        }
    }
}

// ---- the list ------------------------------------------------------------------------------

std::vector<ConversationManager::Conversation> ConversationManager::getRecentConversation(
    size_t count) const {
    std::vector<Conversation> pinned, others;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, c] : conversations_) {
            if (c->deleteFlag() || !c->opposite()) {
                continue;
            }
            (c->isTop() ? pinned : others).push_back(c);
        }
    }
    std::sort(pinned.begin(), pinned.end(), [](const Conversation& a, const Conversation& b) {
        const double ta = std::max(static_cast<double>(a->topTimeStamp()) / 1000.0, orderTime(*a));
        const double tb = std::max(static_cast<double>(b->topTimeStamp()) / 1000.0, orderTime(*b));
        return ta > tb;
    });
    std::sort(others.begin(), others.end(), [](const Conversation& a, const Conversation& b) {
        return orderTime(*a) > orderTime(*b);
    });
    if (others.size() > count) {
        others.resize(count);
    }
    pinned.insert(pinned.end(), others.begin(), others.end());
    return pinned;
}

int64_t ConversationManager::unreadTotal() const {
    std::lock_guard lock(mutex_);
    int64_t total = 0;
    for (const auto& [key, c] : conversations_) {
        if (!c->deleteFlag() && c->opposite())
            total += std::max<int64_t>(c->unReadCount(), 0);
    }
    return total;
}

size_t ConversationManager::getStickConversionCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(std::count_if(
        conversations_.begin(), conversations_.end(),
        [](const auto& entry) { return entry.second->isTop() && !entry.second->deleteFlag(); }));
}

ConversationManager::Conversation ConversationManager::findOrCreate(const Character& character,
                                                                    ZUBMChatType chatType) {
    const ChatKey key{chatType, character->uid()};
    std::shared_ptr<ZuBMDbPorch> porch;
    {
        std::lock_guard lock(mutex_);
        auto it = conversations_.find(key);
        if (it != conversations_.end()) {
            return it->second;
        }
        if (!listLoaded_) {
            porch = porch_;
        }
    }
    // Before the stored list is loaded a conversation missing here may still have its row: a
    // message taken in then starts from that row (its unread count, pin and the rest), or the
    // row would be written over with a count of one and no pin.
    std::optional<ZuBMDAOConversation> row;
    if (porch) {
        auto stored = ConversationDAO(*porch).getConversationByCharId(character->uid(), chatType);
        if (stored.ok()) {
            row = *stored;
        } else {
            LogHelper::logWithLevel(
                3, "a stored conversation could not be read: " + stored.error()->description);
        }
    }
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(key);
    if (it != conversations_.end()) {
        return it->second;
    }
    auto conversation = std::make_shared<ZuBMConversation>(entityServices_, character);
    if (row) {
        conversation->updateWithDAOConversation(*row);
    }
    conversation->setChatType(chatType);
    conversation->setCharacterId(character->uid());
    conversations_[key] = conversation;
    return conversation;
}

ConversationManager::Conversation ConversationManager::openConversation(
    const Character& character) {
    if (!character) {
        return nullptr;
    }
    auto conversation =
        findOrCreate(character, ChatTypeCodes::getChatTypeByChatCharacterType(character->type()));
    bool changed = false;
    if (conversation->deleteFlag()) {
        conversation->setDeleteFlag(false);
        changed = true;
    }
    // A chat opened without a line in it yet is as recent as its opening: the list, ordered by
    // time, keeps it where the user opened it (at the top), also in the stored list.
    const auto time = conversation->sendTime();
    if (!time || time->timeIntervalSince1970 <=
                     ZuBMConversation::distantPast().timeIntervalSince1970) {
        conversation->updateConversationTime(Date::now());
        changed = true;
    }
    if (changed) {
        persist(conversation);
    }
    return conversation;
}

ConversationManager::Conversation ConversationManager::conversationOf(ChatKey chat) const {
    std::lock_guard lock(mutex_);
    auto it = conversations_.find(chat);
    return it == conversations_.end() ? nullptr : it->second;
}

void ConversationManager::updateConversationTime(const Conversation& conversation) {
    if (!conversation) {
        return;
    }
    conversation->updateConversationTime(Date::now());
    persist(conversation);
    fire(changePort_, std::any{});
}

void ConversationManager::deleteConversation(const Conversation& conversation) {
    if (!conversation) {
        return;
    }
    conversation->setDeleteFlag(true);
    persist(conversation);
    fire(changePort_, ConversationListChange{conversation->opposite(), true});
}

void ConversationManager::updateLastMessage(const Character& character) {
    if (!character) {
        return;
    }
    const auto chatType = ChatTypeCodes::getChatTypeByChatCharacterType(character->type());
    if (conversationOf(ChatKey{chatType, character->uid()})) {
        fire(changePort_, ConversationListChange{character, false});
    }
}

bool ConversationManager::isApplicationActive() const {
    std::lock_guard lock(mutex_);
    return applicationActive_;
}

void ConversationManager::setIsApplicationActive(bool active) {
    std::lock_guard lock(mutex_);
    applicationActive_ = active;
}

// ---- messages ------------------------------------------------------------------------------

void ConversationManager::onMessageReceived(const ZuBMMessagePtr& message,
                                            const std::string& source) {
    if (!message || !message->opposite()) {
        return;
    }
    // A group notice comes with the group's chat type and the group box's system peer: it
    // belongs to the box's conversation (chat type 5), as a friend notice to the friend box's.
    ZUBMChatType chatType = message->chatType();
    if (message->opposite()->type() == ZuBMCharacterType::GroupNotifyBox)
        chatType = ZUBMChatType::GroupNotifyBox;
    else if (message->opposite()->type() == ZuBMCharacterType::FriendNotifyBox)
        chatType = ZUBMChatType::FriendNotifyBox;
    auto conversation = findOrCreate(message->opposite(), chatType);
    const bool fromMe = message->addresser() && message->addresser()->uid() == currentUser();
    conversation->setDeleteFlag(false);
    conversation->updateWithBMMessage(message);
    // A box is as recent as its newest message (a notice does not move a chat's time).
    if (chatType == ZUBMChatType::GroupNotifyBox || chatType == ZUBMChatType::FriendNotifyBox) {
        const Date time = message->displayTime().value_or(Date::now());
        if (!conversation->sendTime() ||
            conversation->sendTime()->timeIntervalSince1970 < time.timeIntervalSince1970)
            conversation->updateConversationTime(time);
    }
    // A line of the server's recent chats is counted by the server: its count follows.
    if (!fromMe && source != ZuBMMessageService::kSourceSend &&
        source != ZuBMMessageService::kSourceRecentChats) {
        if (message->chatType() == ZUBMChatType::PublicAccount && message->isReadPubOffline()) {
            conversation->setUnReadCount(0);
        } else {
            conversation->setUnReadCount(conversation->unReadCount() + 1);
            // An unread line of a group or discussion group naming the user: the chat is
            // marked until it is read.
            if (mentionsUser(*message, currentUser()))
                conversation->setIsAtMe(true);
        }
    }
    persist(conversation);
    if (chatType == ZUBMChatType::GroupNotifyBox || chatType == ZUBMChatType::FriendNotifyBox) {
        fire(boxPort_, message);
    }
    fire(changePort_, ConversationListChange{message->opposite(), true});
    if (!fromMe && source != ZuBMMessageService::kSourceOffline &&
        source != ZuBMMessageService::kSourceRecentChats &&
        source != ZuBMMessageService::kSourceSend) {
        NotificationCenter::defaultCenter().post(kConversationSpeMessageNotification, this,
                                                 {{"message", message}, {"source", source}});
    }
}

void ConversationManager::onMessageSent(const ZuBMMessagePtr& message) {
    if (!message || !message->opposite()) {
        return;
    }
    if (auto conversation =
            conversationOf(ChatKey{message->chatType(), message->opposite()->uid()})) {
        conversation->updateWithBMMessage(message);
    }
}

void ConversationManager::onReadAck(ChatKey chat, uint64_t, uint64_t sMsgid2) {
    auto conversation = conversationOf(chat);
    if (!conversation) {
        return;
    }
    // Read up to that message: what came after it stays unread.
    if (conversation->s_msgid2() <= sMsgid2 || sMsgid2 == 0) {
        conversation->setUnReadCount(0);
    }
    conversation->setIsAtMe(false);
    persist(conversation);
    fire(changePort_, ConversationListChange{conversation->opposite(), false});
}

void ConversationManager::onMessageSynced(const ZuBMMessagePtr& message, int64_t unreadCount,
                                          bool) {
    if (!message || !message->opposite()) {
        return;
    }
    auto conversation = findOrCreate(message->opposite(), message->chatType());
    conversation->setDeleteFlag(false);
    conversation->updateWithBMMessage(message);
    conversation->setUnReadCount(std::max<int64_t>(unreadCount, 0));
    persist(conversation);
    fire(changePort_, ConversationListChange{message->opposite(), true});
}

bool ConversationManager::wasUnread(const Conversation& conversation, ChatKey chat,
                                    uint64_t sBasemsgid) const {
    const int64_t unread = conversation->unReadCount();
    std::shared_ptr<ZuBMDbPorch> porch;
    {
        std::lock_guard lock(mutex_);
        porch = porch_;
    }
    if (unread <= 0 || !porch) {
        return false;
    }
    // The unread lines are the newest ones others wrote: the recalled line is one of them when
    // it comes before as many of those lines as are unread (counted from the newest).
    const int64_t me = currentUser();
    constexpr int64_t kPage = 200;
    std::set<uint64_t> seen;
    for (int64_t from = 0;; from += kPage) {
        auto rows = MessageDAO(*porch).getLocalMessageList(chat.type(), chat.id(), from, kPage,
                                                           /*isASC=*/false);
        if (!rows.ok() || !*rows || (*rows)->empty()) {
            return false;
        }
        for (const auto& row : **rows) {
            if (row.from == me || row.s_basemsgid == 0) {
                continue;
            }
            seen.insert(row.s_basemsgid);
            if (row.s_basemsgid == sBasemsgid) {
                return static_cast<int64_t>(seen.size()) <= unread;
            }
            if (static_cast<int64_t>(seen.size()) >= unread) {
                return false;
            }
        }
        if (static_cast<int64_t>((*rows)->size()) < kPage) {
            return false;
        }
    }
}

void ConversationManager::onRecall(ChatKey chat, uint64_t sBasemsgid, uint64_t sMsgid2) {
    if (auto conversation = conversationOf(chat)) {
        bool changed = false;
        // The row shows a recalled last line by its recall text.
        auto last = std::dynamic_pointer_cast<ZuBMMessage>(conversation->lastMessage());
        if (last && last->s_basemsgid() == sBasemsgid && !last->isCancel()) {
            last->setIsCancel(true);
            changed = true;
        }
        // A recalled line is no longer there to be read.
        if (wasUnread(conversation, chat, sBasemsgid)) {
            conversation->setUnReadCount(conversation->unReadCount() - 1);
            if (conversation->unReadCount() == 0) {
                conversation->setIsAtMe(false);
            }
            changed = true;
        }
        if (changed) {
            persist(conversation);
            fire(changePort_, ConversationListChange{conversation->opposite(), false});
        }
    }
    // The desktop notification that shows the recalled line goes.
    NotificationCenter::defaultCenter().post(
        kRemoveDeliveredNotificationsNotification, this,
        {{"targetUserId", chat.id()},
         {"targetType",
          static_cast<int32_t>(ChatTypeCodes::getCharacterTypeByCharacterType(chat.type()))},
         {"sBasemsgid", static_cast<int64_t>(sBasemsgid)}});
    nlohmann::json data = {{"chatid", chat.id()},
                           {"chattype", static_cast<uint32_t>(chat.type())},
                           {"sbasemsgid", static_cast<int64_t>(sBasemsgid)},
                           {"msgid2", static_cast<int64_t>(sMsgid2)}};
    fire(recallPort_, data);
}

// ---- read state ----------------------------------------------------------------------------

void ConversationManager::syncReadAckCharacter(const Character& character,
                                               Completion<void> callback) {
    if (!character) {
        callback.fail(makeError(kDomain, -2, "no character"));
        return;
    }
    const auto chatType = ChatTypeCodes::getChatTypeByChatCharacterType(character->type());
    if (chatType == ZUBMChatType::GroupNotifyBox || chatType == ZUBMChatType::FriendNotifyBox) {
        if (auto conversation = conversationOf(ChatKey{chatType, character->uid()})) {
            conversation->setUnReadCount(0);
            persist(conversation);
            fire(changePort_, ConversationListChange{character, false});
        }
        callback.succeed();
        return;
    }
    auto service = service_.lock();
    if (!service) {
        callback.fail(makeError(kDomain, -1, "not signed in"));
        return;
    }
    if (chatType == ZUBMChatType::PublicAccount) {
        // A service account hears of the read through the "seen" event of its last message.
        auto conversation = conversationOf(ChatKey{chatType, character->uid()});
        auto last = conversation ? conversation->lastMessage() : nullptr;
        if (!last) {
            callback.succeed();
            return;
        }
        conversation->setUnReadCount(0);
        persist(conversation);
        fire(changePort_, ConversationListChange{character, false});
        service->sendSeenEvent(character->uid(), MessageId(last->s_basemsgid()),
                               std::move(callback));
        return;
    }
    service->syncReadAck(ChatKey{chatType, character->uid()}, std::move(callback));
}

bool ConversationManager::clearUnreadCount(const Character& character) {
    if (!character) {
        return false;
    }
    auto conversation = conversationOf(ChatKey{
        ChatTypeCodes::getChatTypeByChatCharacterType(character->type()), character->uid()});
    if (!conversation || (conversation->unReadCount() == 0 && !conversation->isAtMe())) {
        return false;
    }
    conversation->setUnReadCount(0);
    conversation->setIsAtMe(false);
    persist(conversation);
    fire(changePort_, ConversationListChange{conversation->opposite(), false});
    return true;
}

void ConversationManager::syncReadAckMessage(const ZuBMMessagePtr& message, int64_t unreadCount,
                                             Completion<void> callback) {
    if (message && message->opposite()) {
        NotificationCenter::defaultCenter().post(
            kRemoveDeliveredNotificationsNotification, this,
            {{"targetUserId", message->opposite()->uid()},
             {"targetType", static_cast<int32_t>(message->opposite()->type())}});
        if (auto conversation =
                conversationOf(ChatKey{message->chatType(), message->opposite()->uid()})) {
            conversation->setIsAtMe(false);
            conversation->updateReadMessage(message);
            conversation->setUnReadCount(unreadCount);
            persist(conversation);
            fire(changePort_, ConversationListChange{conversation->opposite(), false});
        }
    }
    callback.succeed();
}

// ---- pins ----------------------------------------------------------------------------------

void ConversationManager::setConversionStick(
    const Conversation& conversation, bool isStick,
    Completion<std::shared_ptr<ZUIMSResponseObject>> result) {
    if (!conversation || !conversation->opposite()) {
        result(nullptr, makeError(kDomain, -2, "no conversation"));
        return;
    }
    StickBlock block;
    {
        std::lock_guard lock(mutex_);
        block = stickBlock_;
    }
    if (block) {
        block(conversation->opposite(), isStick, std::move(result));
        return;
    }
    auto service = service_.lock();
    auto client = service ? service->environment().client : nullptr;
    if (!client || client->getCurrentUserID() == 0) {
        result(nullptr, makeError(kDomain, -1, "not signed in"));
        return;
    }
    ZuIMSUserSetStickRequest request;
    request.chatType = ChatTypeCodes::getEChatTypeByByCharacter(*conversation->opposite());
    request.chatId = conversation->opposite()->uid();
    request.isSet = isStick;
    request.setTime = static_cast<int64_t>(Date::now().timeIntervalSince1970 * 1000);
    client->userModule().userSetStickWithParam(request, std::move(result));
}

void ConversationManager::loginSetFileHelperStick(Completion<bool> done) {
    OnlineDeviceSource source;
    {
        std::lock_guard lock(mutex_);
        source = deviceSource_;
    }
    if (!source) {
        if (done)
            done.fail(makeError(kDomain, -1, "no online device list"));
        return;
    }
    std::weak_ptr<BaseManager> weak = weak_from_this();
    source([weak, done = std::move(done)](std::vector<ZuIMSConDeviceResouce> devices,
                                          ErrorPtr error) mutable {
        auto self = std::static_pointer_cast<ConversationManager>(weak.lock());
        if (error || !self) {
            if (done)
                done.fail(error ? error : makeError(kDomain, -1, "the conversation list is gone"));
            return;
        }
        const bool otherOnline = std::any_of(devices.begin(), devices.end(),
                                             [](const auto& device) { return !device.isLocal; });
        bool pinned = false;
        if (otherOnline && !self->conversationOf(ChatKey{ZUBMChatType::Person, kFileHelperUid})) {
            auto conversation = self->findOrCreate(
                characterFor(ZUBMChatType::Person, kFileHelperUid), ZUBMChatType::Person);
            conversation->setIsTop(true);
            conversation->setTopTimeStamp(
                static_cast<uint64_t>(Date::now().timeIntervalSince1970 * 1000));
            self->persist(conversation);
            self->fire(self->changePort_, ConversationListChange{conversation->opposite(), true});
            pinned = true;
        }
        if (done)
            done.succeed(pinned);
    });
}

void ConversationManager::ConversionStickNotify(
    const std::shared_ptr<const ZuIMSSetStickNotifyResponse>& data) {
    if (!data) {
        LogHelper::logWithLevel(1, "<---会话置顶通知,数据为空!!!---->");
        return;
    }
    LogHelper::logWithLevel(1, "<---会话置顶通知---->");
    const ZUBMChatType chatType = ChatTypeCodes::getChatTypeByEChatType(data->chatType);
    if (chatType != ZUBMChatType::None) {
        auto conversation = findOrCreate(characterFor(chatType, data->chatId), chatType);
        conversation->setIsTop(data->isSet);
        conversation->setTopTimeStamp(static_cast<uint64_t>(data->setTime));
        persist(conversation);
    }
    fire(changePort_, std::any{});
}

ConversationManager::Character ConversationManager::getSystemNotifyCharacter(int32_t chatType) {
    std::shared_ptr<ZuBMSystem> system;
    if (chatType == static_cast<int32_t>(ZUBMChatType::FriendNotifyBox)) {
        system = std::make_shared<ZuBMSystem>();
        system->setType(ZuBMCharacterType::FriendNotifyBox);
        system->setUid(102);
    } else if (chatType == static_cast<int32_t>(ZUBMChatType::GroupNotifyBox)) {
        system = std::make_shared<ZuBMSystem>();
        system->setType(ZuBMCharacterType::GroupNotifyBox);
        system->setUid(101);
    }
    return system;
}

void ConversationManager::fireToRefreshNotify(const std::any& object) {
    LogHelper::logWithLevel(0, "set message read");
    fire(boxPort_, object);
}

}  // namespace quenda
