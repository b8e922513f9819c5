#include "app/chat/ChatManager.h"

#include <QCoreApplication>

#include <atomic>
#include <utility>

#include "app/chat/ChatServices.h"
#include "app/chat/ChatSysMessageHandlers.h"
#include "app/kernel/CoreEventRelay.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/services/ChatRoomService.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/entity/ZuBMConversation.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/entity/ZuBMPublicAccount.h"
#include "model/entity/ZuBMTopic.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/OnMain.h"
#include "platform/ui/StringTable.h"
#include "runtime/events/NotificationEvent.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"

namespace quenda::app {
namespace {

// The name every event of the manager is posted under, made once rather than at every firing.
const std::string& chatManagerEventName() {
    static const std::string* name = new std::string(NotificationEvent::kNotificationName);
    return *name;
}

}  // namespace

// The manager's ear on one open chat: it knows which context the chat belongs to.
class ChatManager::ContextObserver : public IChatObserver {
  public:
    ContextObserver(std::weak_ptr<ChatManager> manager, std::weak_ptr<ChatUIContext> context)
        : manager_(std::move(manager)), context_(std::move(context)) {}

    void onNewMessage(const ZuBMMessagePtr& message) override {
        onNewMessageFrom(message, std::string());
    }
    void onNewMessageFrom(const ZuBMMessagePtr& message, const std::string& source) override {
        auto manager = manager_.lock();
        if (!manager || !message)
            return;
        manager->tell(ChatEvent::NewMessage{message, std::string(), source});
    }
    void onMessageChange(const ZuBMMessagePtr& message, const MessageChange& change) override {
        auto manager = manager_.lock();
        auto context = context_.lock();
        if (!manager || !context || !message)
            return;
        manager->tell(ChatEvent::Changed{std::move(context), message, change});
    }
    void onHistorySynced(const ZuBMMessagePtr& before, const ChatPage& page) override {
        auto manager = manager_.lock();
        auto context = context_.lock();
        if (!manager || !context || before || page.empty())
            return;
        // The newest page came from the server: the page redraws from it and the load's own
        // answer is not given.
        answeredByRefresh = true;
        if (auto chat = context->rawContext())
            manager->tell(ChatEvent::PageRefresh{std::move(chat), page});
    }

    std::atomic<bool> answeredByRefresh{false};

  private:
    std::weak_ptr<ChatManager> manager_;
    std::weak_ptr<ChatUIContext> context_;
};

std::shared_ptr<ChatManager> ChatManager::create() {
    std::shared_ptr<ChatManager> manager(new ChatManager());
    manager->makeEvents();
    manager->session_ = std::make_shared<ChatSession>(manager);
    manager->addActionObjToDic();
    return manager;
}

ChatManager::ChatManager() = default;

ChatManager::~ChatManager() = default;

void ChatManager::makeEvents() {
    auto self = shared_from_this();
    for (auto* event : {&onChatActivated_, &onRecentChatsReceived_, &onNewMessageReceived_,
                        &onMessagesSending_, &onMessagesSent_, &onUnreadMessageReceived_,
                        &onMessageMarkedAsRead_, &onJavascriptExecution_, &onMessageWithoutDb_,
                        &onNeedUpdateLastMessage_, &onChatViewNeedRefresh_, &onUnEmployeeNotify_})
        *event = NotificationEvent::create(self);
}

void ChatManager::addActionObjToDic() {
    messageHandleActionDic_ = {
        {"201", "ZuMessageHandleGroupAddAck"},
        {"210", "ZuMessageHandleGroupQuit"},
        {"220", "ZuMessageHandleGroupManagerAdd"},
        {"221", "ZuMessageHandleGroupManagerRemove"},
        {"225", "ZUMessageHandleGroupMemberAdd"},
        {"226", "ZuMessageHandleGroupMemberRemove"},
        {"231", "ZuMessageHandleGroupTransferAck"},
        {"232", "ZuMessageHandleGroupTransferSuccess"},
        {"300", "ZuMessageHandleTopicCreate"},
        {"301", "ZuMessageHandleTopicSetInfo"},
        {"302", "ZuMessageHandleTopicAdd"},
        {"303", "ZuMessageHandleTopicQuite"},
        {"304", "ZuMessageHandleTopicAddMember"},
        {"305", "ZuMessageHandleTopicDeleteMember"},
        {"306", "ZuMessageHandleTopicDisband"},
    };
}

void ChatManager::fire(const std::shared_ptr<NotificationEvent>& event, Dictionary payload) {
    if (!event || !event->isOwnedBy(eventObjectAddress(this)))
        return;
    // As the event delivers its data (its notification, the event as sender), handing the
    // payload over instead of copying it: a busy chat fires this for every message.
    NotificationCenter::defaultCenter().post(chatManagerEventName(), event.get(),
                                             std::move(payload));
}

void ChatManager::onMainThread(std::function<void(ChatManager&)> work) {
    std::weak_ptr<ChatManager> weak = weak_from_this();
    ui::onMainNow(weak, [weak, work = std::move(work)] {
        if (auto self = weak.lock())
            work(*self);
    });
}

struct ChatManager::CoreEars {
    std::shared_ptr<SessionEventHub> hub = std::make_shared<SessionEventHub>();
    CoreEventRelay relay{hub};
    std::vector<std::shared_ptr<void>> listening;
};

void ChatManager::attach(std::shared_ptr<const ChatServices> core) {
    detach();
    if (!core)
        return;
    // The events of this core (not the session's hub: the manager follows the core it was
    // attached to), read into typed events on a hub of the manager's own.
    auto ears = std::make_shared<CoreEars>();
    std::weak_ptr<ChatManager> weak = weak_from_this();
    auto room = core->room;
    if (auto logout = room ? room->onLogout() : nullptr) {
        // Signing in needs nothing here; a sign-out empties the list.
        ears->relay.relay<SignedOut>(logout);
        ears->listening.push_back(ears->hub->listen<SignedOut>([weak](const SignedOut&) {
            if (auto self = weak.lock())
                self->session_->reset();
        }));
    }
    if (auto changes = room ? room->onRecentConversationChange() : nullptr) {
        ears->relay.relay<RecentChatsChanged>(changes);
        ears->listening.push_back(
            ears->hub->listen<RecentChatsChanged>([weak](const RecentChatsChanged& change) {
                if (auto self = weak.lock()) {
                    self->onMainThread(
                        [change](ChatManager& manager) { manager.onRecentChatsChanged(change); });
                }
            }));
    }
    std::lock_guard lock(mutex_);
    core_ = std::move(core);
    ears_ = std::move(ears);
}

void ChatManager::detach() {
    std::shared_ptr<CoreEars> ears;
    std::map<const IChat*, std::shared_ptr<ContextObserver>> observers;
    {
        std::lock_guard lock(mutex_);
        ears = std::move(ears_);
        observers = std::move(observers_);
        core_.reset();
    }
    ears.reset();
    for (const ChatUIContextPtr& context : session_->chatList())
        context->setRawContext(nullptr);
    session_->reset();
}

std::shared_ptr<const ChatServices> ChatManager::core() const {
    std::lock_guard lock(mutex_);
    return core_;
}

std::shared_ptr<IChatManagerDelegate> ChatManager::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

void ChatManager::setDelegate(std::weak_ptr<IChatManagerDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void ChatManager::setToastSink(ToastSink sink) {
    std::lock_guard lock(mutex_);
    toast_ = std::move(sink);
}

void ChatManager::setDesktopNotifier(DesktopNotifier notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
}

void ChatManager::setBoxLastLine(BoxLastLine line) {
    std::lock_guard lock(mutex_);
    boxLastLine_ = std::move(line);
}

ChatManager::BoxLastLine ChatManager::boxLastLine() const {
    std::lock_guard lock(mutex_);
    return boxLastLine_;
}

void ChatManager::toast(const char* key) {
    ToastSink sink;
    {
        std::lock_guard lock(mutex_);
        sink = toast_;
    }
    const QString text = ui::localized(QString::fromUtf8(key));
    if (sink)
        sink(text);
    else
        LogHelper::log(std::string("chat manager toast: ") + key);
}

// ---- Starting chats

void ChatManager::startChat(const std::shared_ptr<ZuBMBaseCharacter>& target) {
    startChat(target, true);
}

void ChatManager::startChat(const std::shared_ptr<ZuBMBaseCharacter>& target, bool makeActivated) {
    if (!target) {
        tell(ChatEvent::Activated{});
        return;
    }
    auto context = std::make_shared<ChatUIContext>(target, core());
    tell(ChatEvent::Activated{target});
    session_->startChat(context, makeActivated);
}

void ChatManager::activeChat(const ChatUIContextPtr& context, bool updateUI) {
    session_->activateChat(context, updateUI);
}

void ChatManager::startFirstChatWithUnreadMessage() {
    if (auto context = session_->getFirstContextWithUnreadMessage())
        startChat(context->target(), false);
}

void ChatManager::startChatWithTargetUid(int64_t uid, ZuBMCharacterType type) {
    auto core = this->core();
    if (!core)
        return;
    std::weak_ptr<ChatManager> weak = weak_from_this();
    if (type == ZuBMCharacterType::PublicAccount) {
        if (!core->room)
            return;
        core->room->serviceAccount(
            PublicAccountId(uid), [weak](std::shared_ptr<ZuBMPublicAccount> account, ErrorPtr) {
                ui::onMainNow(weak, [weak, account] {
                    auto self = weak.lock();
                    if (self && account && account->isExisting())
                        self->startChat(account);
                });
            });
        return;
    }
    ExecutionHelper::invoke(
        [weak, core, uid, type] {
            std::shared_ptr<ZuBMBaseCharacter> character;
            try {
                if (core->room)
                    character = core->room->characterById(type, uid);
            } catch (...) {
                // A failed lookup opens nothing.
                return;
            }
            if (!character)
                return;
            ui::onMainNow(weak, [weak, character] {
                if (auto self = weak.lock())
                    self->startChat(character);
            });
        },
        ExecutionHelper::defaultQueue());
}

// ---- Pins

void ChatManager::setChatStick(const ChatUIContextPtr& context, bool isStick) {
    setChatStick(context, isStick, true);
}

void ChatManager::setChatStick(const ChatUIContextPtr& context, bool isStick, bool needToast) {
    auto core = this->core();
    if (!context || !core)
        return;
    const char* failKey = isStick ? "chatManager_SetStickFail" : "chatManager_CancelStickFail";
    if (!core->isOnLine()) {
        if (needToast)
            toast(failKey);
        LogHelper::log("pin change refused while offline");
        return;
    }
    auto conversation = context->conversation();
    if (!core->room || !conversation)
        return;
    std::weak_ptr<ChatManager> weak = weak_from_this();
    core->room->setConversationPinned(
        conversation, isStick,
        Completion<std::shared_ptr<ZUIMSResponseObject>>(
            [weak, isStick, needToast, failKey](std::shared_ptr<ZUIMSResponseObject> response,
                                                ErrorPtr error) {
                auto self = weak.lock();
                if (!self)
                    return;
                if (error) {
                    LogHelper::log("pin change failed: " + error->description);
                    return;
                }
                const int32_t code = response ? response->ackCode : -1;
                if (code == 400 || code == 500) {
                    if (needToast)
                        self->toast(failKey);
                } else if (code == 402) {
                    if (isStick && needToast)
                        self->toast("chatManager_StickNumOver");
                    else
                        LogHelper::log("pin limit reached");
                }
            }));
}

// ---- Open chats

void ChatManager::openContext(const ChatUIContextPtr& context) {
    auto core = this->core();
    if (!context || !core || !core->chats)
        return;
    auto target = context->target();
    auto observer = std::make_shared<ContextObserver>(weak_from_this(), context);
    auto chat = core->chats->openChat(target, observer);
    if (!chat)
        return;
    {
        std::lock_guard lock(mutex_);
        observers_[chat.get()] = observer;
    }
    context->setRawContext(chat);
    auto conversation = context->conversation();
    const bool needsRead = !(conversation && conversation->unReadCount() == 0);
    if (needsRead) {
        std::weak_ptr<ChatManager> weak = weak_from_this();
        std::weak_ptr<ChatUIContext> weakContext = context;
        chat->markRead(Completion<void>([weak, weakContext](ErrorPtr error) {
            auto self = weak.lock();
            auto context = weakContext.lock();
            if (!error && self && context)
                self->markMessagesAsReadForContext(context);
        }));
    }
    const ZUBMChatType type = context->chatType();
    if ((type == ZUBMChatType::Group || type == ZUBMChatType::Topic) && target &&
        !target->isMemberLoaded()) {
        ExecutionHelper::invoke(
            [core, target, type] {
                ErrorPtr failed;
                if (type == ZUBMChatType::Group && core->room)
                    failed =
                        core->room->loadGroupMembers(GroupId(target->uid()), true).errorOrNull();
                else if (type == ZUBMChatType::Topic && core->room)
                    failed =
                        core->room->loadTopicMembers(TopicId(target->uid()), true).errorOrNull();
                if (failed) {
                    LogHelper::logError(*failed);
                    return;
                }
                target->setIsMemberLoaded(true);
            },
            ExecutionHelper::defaultQueue());
    }
}

std::shared_ptr<IChat> ChatManager::openedChat(const ChatUIContextPtr& context) {
    if (!context)
        return nullptr;
    // A send finds its chat closed when the user moved on while a code was asked for, or when
    // the user signed in again before the window opened the chat anew (a sign-out closes every
    // chat): it is opened again, so the message still goes to its peer.
    if (!context->rawContext())
        openContext(context);
    return context->rawContext();
}

void ChatManager::closeContext(const ChatUIContextPtr& context) {
    if (!context)
        return;
    auto chat = context->rawContext();
    if (!chat)
        return;
    {
        std::lock_guard lock(mutex_);
        observers_.erase(chat.get());
    }
    context->setRawContext(nullptr);
}

void ChatManager::resetSyncFlags(const ChatUIContextPtr& context) {
    if (auto chat = context ? context->rawContext() : nullptr)
        chat->resetSyncFlags();
}

// ---- History

void ChatManager::messageListBeforeBaseMessage(const ZuBMMessagePtr& base, int64_t num,
                                               int32_t loadWay, HistoryCallback callback,
                                               const ChatUIContextPtr& context) {
    auto chat = context ? context->rawContext() : nullptr;
    if (!chat) {
        LogHelper::log("history load without an open chat");
        if (callback) {
            ui::onMain(QCoreApplication::instance(), [callback = std::move(callback)]() mutable {
                callback.fail(makeError(kErrorDomain, -1, "the chat is not open"));
            });
        }
        return;
    }
    bool inFlight = false;
    {
        std::lock_guard lock(onGoingMutex_);
        inFlight = !onGoingContext_.insert(chat.get()).second;
    }
    if (inFlight) {
        // Answered at once on the caller's thread, after the lock is released.
        if (callback)
            callback.fail(makeError(kLoadInProgressDomain, kLoadInProgressCode));
        return;
    }
    std::shared_ptr<ContextObserver> observer;
    {
        std::lock_guard lock(mutex_);
        auto it = observers_.find(chat.get());
        if (it != observers_.end())
            observer = it->second;
    }
    if (observer)
        observer->answeredByRefresh = false;
    std::weak_ptr<ChatManager> weak = weak_from_this();
    const IChat* key = chat.get();
    chat->historyPage(base, num,
                      Completion<ChatPage>([weak, key, observer, callback = std::move(callback)](
                                               ChatPage page, ErrorPtr error) mutable {
                          auto self = weak.lock();
                          if (!self)
                              return;
                          {
                              std::lock_guard lock(self->onGoingMutex_);
                              self->onGoingContext_.erase(key);
                          }
                          if (error)
                              LogHelper::log("history load failed: " + error->description);
                          if (!callback)
                              return;
                          // The server's synchronised page stood in for this answer: the load
                          // reports "lost", on the GUI thread like every other answer.
                          if (observer && observer->answeredByRefresh.exchange(false)) {
                              ui::onMain(QCoreApplication::instance(),
                                         [callback = std::move(callback)]() mutable {
                                             callback.fail(HistoryCallback::lostError());
                                         });
                              return;
                          }
                          ui::onMain(QCoreApplication::instance(),
                                     [callback = std::move(callback), page = std::move(page),
                                      error]() mutable { callback(std::move(page), error); });
                      }),
                      loadWay);
}

// ---- Sending

void ChatManager::sendMessages(std::vector<ZuBMMessageContentPtr> contents,
                               const ChatUIContextPtr& context, SendCallback callback) {
    if (!context) {
        if (callback)
            callback.fail(makeError(kErrorDomain, -1, "no chat"));
        return;
    }
    auto target = context->target();
    const bool normal = (target && target->relation() == 2) || context->isAnyChatModeEnabled() ||
                        asGroup(target) || asTopic(target) || asPublicAccount(target);
    if (normal) {
        sendMessagesInNormalWay(std::move(contents), context, std::move(callback));
        return;
    }
    auto core = this->core();
    std::weak_ptr<ChatManager> weak = weak_from_this();
    auto answer = [weak, contents, context, callback = std::move(callback)](
                      std::shared_ptr<ZUIMSSecurityResult> result, ErrorPtr error) mutable {
        auto self = weak.lock();
        if (!self)
            return;
        if (result && result->code && !error) {
            self->sendTempMessages(contents, result, context);
            return;
        }
        if (error || !result) {
            // No answer to work with: no code sheet; the caller and the user learn that the
            // message did not go (the editor is already empty).
            LogHelper::log("stranger verification failed: " +
                           (error ? error->description : std::string("no answer")));
            if (callback)
                callback(error ? error : makeError(kErrorDomain, -1, "no verification answer"));
            self->addOnetimeMessage(ui::localized(QStringLiteral("chatManager_VerifyFailed")),
                                    context);
            return;
        }
        if (auto delegate = self->delegate())
            delegate->onVerificationRequired(result, contents, context);
    };
    SecurityCheckRequest request;
    request.type = 11;
    request.uid2 = target ? target->uid() : 0;
    Completion<std::shared_ptr<ZUIMSSecurityResult>> asked(std::move(answer));
    if (!(core && core->room && core->room->askSecurityCheck(request, asked)))
        asked(nullptr, makeError(kErrorDomain, -1, "not connected"));
}

void ChatManager::getMemberOnlineStateWithParam(
    ZUIMSConQueryObject& param, Completion<std::shared_ptr<ZuIMSContactResponse>> result) {
    auto core = this->core();
    if (!(core && core->room && core->room->queryContactState(param, result)))
        result(nullptr, makeError(kErrorDomain, -1, "not connected"));
}

void ChatManager::sendMessagesInNormalWay(std::vector<ZuBMMessageContentPtr> contents,
                                          const ChatUIContextPtr& context, SendCallback callback) {
    auto chat = openedChat(context);
    if (!chat) {
        if (callback)
            callback(makeError(kErrorDomain, -1, "the chat is not open"));
        return;
    }
    // The parts answer one by one; the send's answer goes once the last part answer is gone,
    // with the first error.
    struct Tally {
        SendCallback done;
        std::mutex mutex;
        ErrorPtr firstError;
        ~Tally() {
            if (done)
                done(std::move(firstError));
        }
    };
    auto tally = std::make_shared<Tally>();
    tally->done = std::move(callback);
    std::weak_ptr<ChatManager> weak = weak_from_this();
    chat->sendParts(contents, [weak, tally, context](ZuBMMessagePtr part, MessageId sendingId,
                                                     ErrorPtr error) {
        if (error) {
            std::lock_guard lock(tally->mutex);
            if (!tally->firstError)
                tally->firstError = error;
        }
        if (error)
            LogHelper::log("message part failed: " + error->description);
        auto self = weak.lock();
        if (!self)
            return;
        self->tell(ChatEvent::Sent{part, sendingId.value(), context, error});
    });
    tell(ChatEvent::Sending{contents, context, false});
}

void ChatManager::sendTempMessages(std::vector<ZuBMMessageContentPtr> contents,
                                   const std::shared_ptr<ZUIMSSecurityResult>& vcode,
                                   const ChatUIContextPtr& context) {
    if (!context || !vcode)
        return;
    auto chat = openedChat(context);
    if (!chat)
        return;
    SecurityVerification verification;
    verification.url = vcode->url.value_or("");
    verification.period = vcode->period.value_or("");
    verification.code = vcode->code.value_or("");
    try {
        verification.time = vcode->time ? std::stoull(*vcode->time) : 0;
    } catch (...) {
        verification.time = 0;
    }
    chat->sendTemp(contents, std::move(verification));
    tell(ChatEvent::Sending{contents, context, true});
}

// ---- Read, lines, unread

void ChatManager::markMessagesAsReadForContext(const ChatUIContextPtr& context) {
    auto core = this->core();
    if (!context || !core || !core->room)
        return;
    core->room->clearUnreadCount(context->target());
    if (core->room->setMessageReadedByCharacter(context->target()))
        tell(ChatEvent::MarkedRead{context});
}

void ChatManager::setShownChat(const ChatUIContextPtr& context) {
    shownChat_ = context;
    if (context)
        clearShownChatUnread(context->target());
}

ChatUIContextPtr ChatManager::shownChat() const {
    return shownChat_.lock();
}

bool ChatManager::clearShownChatUnread(const std::shared_ptr<ZuBMBaseCharacter>& character) {
    auto shown = shownChat_.lock();
    auto target = shown ? shown->target() : nullptr;
    auto core = this->core();
    if (!character || !target || !core || !core->room || character->uid() != target->uid() ||
        ChatUIContext::getChatTypeByChatCharacterType(character->type()) != shown->chatType() ||
        !core->room->isApplicationActive())
        return false;
    return core->room->clearUnreadCount(target);
}

void ChatManager::addOnetimeMessage(const QString& text, const ChatUIContextPtr& context) {
    addOnetimeMessage(text, 0, context);
}

void ChatManager::addOnetimeMessage(const QString& text, int32_t level,
                                    const ChatUIContextPtr& context) {
    if (!context)
        return;
    // The chat page reads and changes the cache on the GUI thread without a lock, so the line
    // goes in there too (inline when the caller is on it).
    onMainThread([text, level, context](ChatManager& self) {
        self.addOnetimeLine(text, level, context);
    });
}

std::shared_ptr<MessageUIObj> ChatManager::addOnetimeLine(const QString& text, int32_t level,
                                                          const ChatUIContextPtr& context) {
    if (!context)
        return nullptr;
    const auto services = core();
    auto room = services ? services->room : nullptr;
    std::optional<MessageId> id;
    std::optional<Date> time;
    if (room) {
        id = room->newMessageId();
        time = room->serverTime();
    }
    auto record = MessageUIObj::withInfo(text.toStdString(), level, id ? id->value() : 0, time);
    tell(ChatEvent::PageLine{record, context});
    {
        const auto& cache = context->cachedMessages();
        std::lock_guard lock(cache->mutex);
        cache->items.insert(cache->items.begin(), record);
    }
    tell(ChatEvent::LastLine{context});
    return record;
}

void ChatManager::updateLastMessage(const ChatUIContextPtr& context) {
    tell(ChatEvent::LastLine{context});
}

void ChatManager::handleUnreadMessage(const ZuBMMessagePtr& message, const std::string& source) {
    if (!message)
        return;
    onMainThread([message, source](ChatManager& self) {
        auto core = self.core();
        const int64_t me = core ? core->currentUserId() : 0;
        const ZUBMChatType chatType = message->chatType();
        bool atMe = false;
        if ((chatType == ZUBMChatType::Group || chatType == ZUBMChatType::Topic) &&
            message->bodyType() == 10) {
            for (const auto& content : message->contents()) {
                auto at = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(content);
                if (at && at->imid == me) {
                    atMe = true;
                    break;
                }
            }
        }
        auto opposite = message->opposite();
        const ZUBMChatType oppositeChat =
            opposite ? ChatUIContext::getChatTypeByChatCharacterType(opposite->type())
                     : ZUBMChatType::None;
        bool quiet = false;
        if (oppositeChat == ZUBMChatType::Group || oppositeChat == ZUBMChatType::Topic) {
            int32_t scheme = 0;
            if (auto group = asGroup(opposite))
                scheme = group->scheme();
            else if (auto topic = asTopic(opposite))
                scheme = topic->scheme();
            quiet = !(scheme == 1 || atMe);
        }
        if (!quiet) {
            const bool active = core && core->room && core->room->isApplicationActive();
            auto delegate = self.delegate();
            if (!active || !delegate || !delegate->isMessageOfCurrentContext(message)) {
                DesktopNotifier notifier;
                {
                    std::lock_guard lock(self.mutex_);
                    notifier = self.notifier_;
                }
                if (notifier)
                    notifier(message);
                else
                    LogHelper::log("unread message without a desktop notifier");
            }
        }
        self.tell(ChatEvent::Unread{message, source});
    });
}

// ---- The recent-chat list

void ChatManager::refreshRecentChats() {
    refreshRecentChat(nullptr, true);
}

void ChatManager::refreshRecentChat(const std::shared_ptr<ZuBMBaseCharacter>& character,
                                    bool listChanged) {
    onMainThread([character, listChanged](ChatManager& self) {
        auto core = self.core();
        if (!core || !core->room || !core->room->hasChatList())
            return;
        const auto conversations = core->room->recentConversations(kRecentCount);
        int64_t unread = 0;
        std::vector<ChatUIContextPtr> list;
        ChatUIContextPtr highlight;
        for (const auto& conversation : conversations) {
            auto opposite = conversation ? conversation->opposite() : nullptr;
            if (!opposite)
                continue;
            if (opposite->type() == ZuBMCharacterType::Person &&
                opposite->uid() == kHiddenAccountUid)
                continue;
            auto context = std::make_shared<ChatUIContext>(opposite, core);
            context->setConversation(conversation);
            switch (conversation->chatType()) {
                case ZUBMChatType::Person:
                    if (auto person = core->cachedCharacter(ZuBMCharacterType::Person,
                                                            opposite->uid()))
                        context->setTarget(person);
                    unread += conversation->unReadCount();
                    break;
                case ZUBMChatType::Group:
                case ZUBMChatType::Topic:
                case ZUBMChatType::PublicAccount: {
                    const ZuBMCharacterType kind =
                        conversation->chatType() == ZUBMChatType::Group ? ZuBMCharacterType::Group
                        : conversation->chatType() == ZUBMChatType::Topic
                            ? ZuBMCharacterType::Topic
                            : ZuBMCharacterType::PublicAccount;
                    auto found = core->cachedCharacter(kind, opposite->uid());
                    if (found) {
                        context->setTarget(found);
                        int32_t scheme = 0;
                        if (auto g = asGroup(found))
                            scheme = g->scheme();
                        else if (auto t = asTopic(found))
                            scheme = t->scheme();
                        else if (auto p = asPublicAccount(found))
                            scheme = p->scheme();
                        if (scheme == 1)
                            unread += conversation->unReadCount();
                    }
                    break;
                }
                case ZUBMChatType::GroupNotifyBox:
                case ZUBMChatType::FriendNotifyBox:
                    if (auto count = core->room->boxUnreadCount(conversation->chatType()))
                        conversation->setUnReadCount(*count);
                    if (BoxLastLine line = self.boxLastLine(); line)
                        conversation->setLastNotifyMessage(line(conversation->chatType()));
                    unread += conversation->unReadCount();
                    break;
                default:
                    break;
            }
            if (character) {
                auto target = context->target();
                if (target && target->uid() == character->uid() &&
                    target->type() == character->type())
                    highlight = self.session_->getCachedContext(context, true);
            }
            list.push_back(std::move(context));
        }
        self.session_->updateCachePerRecentConversations(list, highlight, listChanged);
        self.tell(ChatEvent::RecentChats{std::move(list), unread});
    });
}

void ChatManager::onRecentChatsChanged(const RecentChatsChanged& change) {
    if (change.forChat) {
        // A message of the chat the user looks at is read at once (its clearing refreshes the
        // list again with the count gone).
        clearShownChatUnread(change.character);
        refreshRecentChat(change.character, change.listChanged);
        return;
    }
    refreshRecentChat(nullptr, true);
    const auto& message = change.message;
    auto core = this->core();
    if (message && message->addresser() && core &&
        message->addresser()->uid() == core->currentUserId())
        session_->scrollChatListToCharacter(message->addressee());
}

// ---- System messages

std::string ChatManager::handlerClassForSysType(int32_t sysType) const {
    auto it = messageHandleActionDic_.find(std::to_string(sysType));
    return it == messageHandleActionDic_.end() ? std::string() : it->second;
}

ZuBMMessagePtr ChatManager::changeSysMessageToLocal(const ZuBMMessagePtr& message) {
    if (!message || message->bodyType() == 1)
        return message;
    try {
        if (message->chatType() == ZUBMChatType::Group) {
            handleGroupSysMessage(message, true);
            if (message->contents().empty())
                return nullptr;
        } else if (message->chatType() == ZUBMChatType::Topic) {
            handleGroupSysMessage(message, false);
        }
    } catch (const std::exception& e) {
        LogHelper::log(std::string("system message: ") + e.what());
    }
    return message;
}

void ChatManager::handleGroupSysMessage(const ZuBMMessagePtr& message, bool group) {
    // The count is read again before every step: a handler may change the list.
    for (size_t i = 0; i < message->contents().size(); ++i) {
        auto content = message->contents()[i];
        if (!content || content->contentType() != ZuBMContentType::System)
            continue;
        auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content);
        if (!sys)
            continue;
        const std::string name = handlerClassForSysType(sys->sysType);
        if (name.empty())
            continue;
        auto handler = ChatSysMessageHandlers::shared().make(name);
        if (!handler)
            continue;
        handler->setMessage(message);
        handler->setMessageObj(sys);
        if (group)
            handler->handleDictionaryMessage();
        else
            handler->handleMessage();
    }
}

bool ChatManager::isSysMessage(const ZuBMMessagePtr& message) const {
    return message && !message->contents().empty() &&
           std::dynamic_pointer_cast<ZuBMMessageContentSys>(message->contents().front());
}

std::string ChatManager::getSysMessageToChatList(const ZuBMMessagePtr& message) {
    auto local = changeSysMessageToLocal(message);
    if (local) {
        for (const auto& content : local->contents()) {
            if (content && content->contentType() == ZuBMContentType::System) {
                if (auto sys = std::dynamic_pointer_cast<ZuBMMessageContentSys>(content))
                    return sys->comment;
            }
        }
    }
    return " ";
}

}  // namespace quenda::app
