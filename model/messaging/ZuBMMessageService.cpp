/*
 * Carries a user's chat messages between the protocol client, the local store and whoever shows or
 * lists them. Notices become messages, are stored on the service queue in batches, and the rows
 * that were new are told to the open chat and the listeners; outgoing messages are stored first
 * and then handed to the send manager, whose status changes come back to the same queue. State
 * about refused writes, unwritten statuses and untold messages belongs to that queue, while the
 * listener lists and the pending notices are guarded by mutex_. When the store refuses writes,
 * timers try again and then let the offline manager go on. Sign-in runs in a fixed order: resend,
 * offline fetch, operation list, search index.
 */
#include "model/messaging/ZuBMMessageService.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "model/entity/ChatTypeCodes.h"
#include "model/entity/ZuBMBaseCharacter.h"
#include "model/message/ZuBMChatContext.h"
#include "model/messaging/MessageSearchIndexer.h"
#include "model/messaging/StoreWritesNotice.h"
#include "model/messaging/ZuBMMsgOfflineManager.h"
#include "model/messaging/ZuBMMsgSendManager.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSEvent.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/session/MsgNotifyFieldsOf.h"
#include "runtime/log/LogHelper.h"
#include "model/store/ConfigDAO.h"
#include "model/store/KRZuDatabasePool.h"
#include "model/store/MessageDAO.h"
#include "model/store/ZuBMDbPorch.h"
#include "platform/foundation/Check.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/NotificationCenter.h"

namespace quenda {

namespace {

// The domain of the errors made here. Their codes are small negatives for local reasons (-1 not
// signed in or no reply, -2 no message, -3 damaged store, kNotStoredCode for an unsent message) or
// the server's acknowledgement code when it refused a request.
constexpr const char* kMessageServiceDomain = "ZuBMMessageService";
// The user setting that keeps the timestamp of the last operation list applied; fetchOpList sends
// it with the next request and writes the new one back.
constexpr const char* kOpListKey = "oplist_timestamp";
// The user setting that a write tried while the store refuses writes goes to.
constexpr const char* kStoreWriteTryKey = "store_write_try";
// How many messages of open chats stored by a silent road are remembered for their live notice.
constexpr size_t kUntoldToChatMost = 500;

// Also the answer when the service is gone before a queued block runs, or when there is no store
// or client to work with: a caller can't tell these cases apart by the code.
ErrorPtr notSignedIn() {
    return makeError(kMessageServiceDomain, -1, "not signed in");
}

}  // namespace

// The managers are made here and not in the constructor because their callbacks need a weak
// pointer to the service, and that exists once a shared_ptr owns it. A service built by the
// constructor alone has no managers, and logout, for one, uses them without a test.
std::shared_ptr<ZuBMMessageService> ZuBMMessageService::create(MessagingEnvironment environment) {
    auto service = std::make_shared<ZuBMMessageService>(std::move(environment));
    std::weak_ptr<ZuBMMessageService> weak = service;
    // Status changes come from the send loop's timer and the protocol client's threads: each
    // is posted to the service queue with its values, so the queue sees them in the order
    // they were made.
    service->sendManager_ = std::make_shared<ZuBMMsgSendManager>(
        service->environment_, [weak](const ZuBMMessagePtr& message, const MessageChange& change) {
            // The weak pointer is locked twice: here to reach the queue, and again inside the
            // block, since the service may go away between posting and running. The block carries
            // the weak pointer, so a waiting status change does not keep the service alive.
            if (auto self = weak.lock()) {
                self->serviceQueue()->async([weak, message, change] {
                    if (auto self = weak.lock()) {
                        self->onSendStatus(message, change);
                    }
                });
            }
        });
    // The offline manager fetches but does not store: its first callback turns a notice into a
    // message (null for one to be dropped), its second puts a page through receivedMessages, where
    // `stored` runs once the page is kept and `done` after the telling.
    service->offlineManager_ = std::make_shared<ZuBMMsgOfflineManager>(
        service->environment_,
        [weak](const ZUIMSMsgNotifyObject& notice) -> ZuBMMessagePtr {
            auto self = weak.lock();
            return self ? self->messageFromNotify(notice) : nullptr;
        },
        [weak](std::vector<ZuBMMessagePtr> page, std::function<void()> stored,
               Completion<void> done) {
            if (auto self = weak.lock()) {
                self->receivedMessages(std::move(page), kSourceOffline, std::move(done),
                                       std::move(stored));
            }
        });
    // Without a store there is nothing to index, so searchIndexer_ stays null and its later uses
    // test for that. The listener list holds the indexer weakly; this member is what keeps it
    // alive.
    if (service->environment_.porch) {
        service->searchIndexer_ =
            std::make_shared<MessageSearchIndexer>(service->environment_.porch);
        service->addMessageListener(service->searchIndexer_);
    }
    return service;
}

QUENDA_REGISTER_CONSOLE_SERVICE(ZuBMMessageService);

std::shared_ptr<ZuBMBasicConsoleService> ZuBMMessageService::createConsoleService(
    const ConsoleServiceContext& context) {
    MessagingEnvironment environment;
    // Assigns just the base part of the environment. The timer and the clock stay null, so this
    // service runs on the dispatch timer and on the protocol client's server time.
    static_cast<ConsoleServiceContext&>(environment) = context;
    return create(std::move(environment));
}

ZuBMMessageService::ZuBMMessageService(MessagingEnvironment environment)
    : ZuBMBasicConsoleService("ZuBMMessageService"), environment_(std::move(environment)) {}

ZuBMMessageService::~ZuBMMessageService() = default;

void ZuBMMessageService::addMessageListener(std::weak_ptr<IMessageListener> listener) {
    // Listeners are held weakly, so adding one does not keep it alive and it needs no removal.
    // There is no test for duplicates: a listener added twice is told twice.
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

// Gives a snapshot of strong pointers, taken under the lock. Callers loop over it with the lock
// released, so a listener may call back into the service (to add a listener, say) without a
// deadlock, and none is destroyed during the loop.
std::vector<std::shared_ptr<IMessageListener>> ZuBMMessageService::listeners() const {
    std::vector<std::shared_ptr<IMessageListener>> out;
    std::lock_guard lock(mutex_);
    for (const auto& weak : listeners_) {
        if (auto listener = weak.lock()) {
            out.push_back(std::move(listener));
        }
    }
    return out;
}

void ZuBMMessageService::logout() {
    // The managers are closed first, so that they are told of the sign-out before the queue's
    // state is cleared. The clearing is posted, not done here, because those members are used on
    // the service queue without a lock; logout returns without waiting for it.
    sendManager_->logout();
    offlineManager_->logout();
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak] {
        if (auto self = weak.lock()) {
            self->untoldToChat_.clear();
            // A retry timer that still fires after this does nothing: retryStoreWrite returns when
            // storeRefusing_ is false, and the busy retry's block returns when busyRetry_ is
            // empty.
            self->storeRefusing_ = false;
            self->storeRetry_.reset();
            self->busyRetry_.reset();
            // A row left waiting goes again at the next sign-in with its ids, and the server
            // answers it with the ids it gave first: its status is written then.
            self->unwrittenStatuses_.clear();
        }
    });
    if (searchIndexer_) {
        // Blocks the calling thread until the indexer's thread has finished the slice it is in.
        // After that a late catchUp or a message stored meanwhile starts no thread until
        // prepareLoginReady opens the indexer again.
        searchIndexer_->stop();
    }
}

EChatType ZuBMMessageService::ZUBMChatTypeToEChatType(ZUBMChatType chatType) {
    return ChatTypeCodes::ZUBMChatTypeToEChatType(chatType);
}

// ---- chat listeners ------------------------------------------------------------------------

void ZuBMMessageService::addChatListener(const std::shared_ptr<ZuBMChatContext>& context) {
    if (!context) {
        return;
    }
    std::lock_guard lock(mutex_);
    // Removing the context's earlier entry before adding it moves it to the end of the list, and
    // the lookups search from the end: the context added last wins. With A, B in the list, adding
    // A again gives B, A. Expired entries are cleared on the way.
    std::erase_if(chatListeners_, [&](const auto& entry) {
        auto held = entry.second.lock();
        return !held || held == context;
    });
    // The key is taken from the context now and not read again. A context that changes its chat
    // later must be added once more, or it goes on being found under the old chat.
    chatListeners_.push_back({ChatKey{context->chatType(), context->oppositeId()}, context});
}

void ZuBMMessageService::removeChatListener(const ZuBMChatContext* context) {
    std::lock_guard lock(mutex_);
    // Takes a plain pointer, so it can also be called when the context can no longer be shared:
    // its weak entry then fails to lock and goes with the other expired ones.
    std::erase_if(chatListeners_, [&](const auto& entry) {
        auto held = entry.second.lock();
        return !held || held.get() == context;
    });
}

std::shared_ptr<ZuBMChatContext> ZuBMMessageService::chatListener(ChatKey key) const {
    std::lock_guard lock(mutex_);
    // From the newest entry to the oldest. An expired entry does not end the search, so when two
    // contexts showed the same chat and the newer one is gone, the older one is found.
    for (auto it = chatListeners_.rbegin(); it != chatListeners_.rend(); ++it) {
        if (it->first == key) {
            if (auto context = it->second.lock()) {
                return context;
            }
        }
    }
    return nullptr;
}

std::shared_ptr<ZuBMChatContext> ZuBMMessageService::currentChatTarget() const {
    std::lock_guard lock(mutex_);
    // The newest living context of whatever chat. If chat A was added, then B, and B's context has
    // since been released, this gives A; with none left it gives null.
    for (auto it = chatListeners_.rbegin(); it != chatListeners_.rend(); ++it) {
        if (auto context = it->second.lock()) {
            return context;
        }
    }
    return nullptr;
}

std::shared_ptr<ZuBMChatContext> ZuBMMessageService::getChatContextByCharacter(
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    // Makes a new context on each call and does not register it. Until it is passed to
    // addChatListener, no received message or status change reaches it.
    auto context = std::make_shared<ZuBMChatContext>(environment_.services);
    context->setChatCharacter(character);
    return context;
}

std::shared_ptr<ZuBMChat> ZuBMMessageService::getChatByCharacter(
    const std::shared_ptr<ZuBMBaseCharacter>& character) {
    auto chat = std::make_shared<ZuBMChat>(environment_.services);
    chat->setChatCharacter(character);
    return chat;
}

// ---- the store -------------------------------------------------------------------------------

ZuBMMessagePtr ZuBMMessageService::messageFromNotify(const ZUIMSMsgNotifyObject& notice) const {
    // A notice without a sender (none, or not a number) would open a chat with user 0; only the
    // system chat's notices may come from nobody.
    if (notice.fromUID.value() == 0 && notice.chatType != EChatType::System) {
        LogHelper::logWithLevel(2, "a received message names no sender: " + notice.description());
        return nullptr;
    }
    auto message = std::make_shared<ZuBMMessage>(environment_.services);
    // The notice is read into the message before the tests below, because they judge the result:
    // the contents for readability, and the addresser for the service account rule.
    const auto read = message->updateWithMsgNotify(msgNotifyFieldsOf(notice));
    // A body that does not read, or reads as nothing (a notice that lost its message on the
    // way), is no message; only a recalled one may come without its body.
    if ((!read.ok() || message->contents().empty()) && notice.isCancel == 0) {
        LogHelper::logWithLevel(2,
                                "a received message has no readable body: " + notice.description());
        return nullptr;
    }
    // Only the server writes in the system chat, and in a service account's chat only the account
    // or the user (a line sent from another device): a person's message typed as either chat
    // would raise a row under the user's own name or in an account's place.
    const int64_t from = notice.fromUID.value();
    // For the system chat a sender above 0 is refused: 0 passes, 7 does not. For a service
    // account's chat the sender must be the signed-in user or resolve to a public account, so an
    // addresser that is missing counts as an impostor. Other chat types are not tested here.
    const bool impostor =
        notice.chatType == EChatType::System
            ? from > 0
            : notice.chatType == EChatType::PublicAccount && from != environment_.userId &&
                  !(message->addresser() && message->addresser()->isPublicAccount());
    if (impostor) {
        LogHelper::logWithLevel(2, "a received message names a person where only the server or a "
                                   "service account writes: " + notice.description());
        return nullptr;
    }
    // A message that the server hands out is past sending, also when it is the user's own from
    // another device. The status is set before the message is stored, so it is not taken for one
    // still waiting to go out.
    message->setStatus(ZuBMMessageStatus::Sent);
    return message;
}

// True means that a new row was made, and callers tell the listeners on that alone. False is no
// failure: there is no store, or the store added no row. Call it on the service queue, because a
// failed write goes on to noteWriteFailure, which checks for that.
Result<bool> ZuBMMessageService::store(const ZuBMMessagePtr& message) {
    if (!environment_.porch) {
        return false;
    }
    ZuBMDAOMessage row = message->getDAOMessage();
    auto added = MessageDAO(*environment_.porch).addMessage(row);
    if (!added.ok()) {
        LogHelper::logWithLevel(3, "a message could not be stored: " + added.error()->description);
        noteWriteFailure(added.error());
        return added;
    }
    // The message takes its row's id from the store. onSendStatus needs an id above 0 to write a
    // status, so without this the row would keep the status it was stored with.
    message->setMessageId(row.messageId);
    return added;
}

void ZuBMMessageService::getMessageById(ChatKey chat, int64_t rowId,
                                        Completion<ZuBMMessagePtr> result) {
    // The callback runs on the service queue with one of three answers: the message and no error,
    // null and an error when the read failed or there is no store, or null and null when the chat
    // holds no such row.
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak, result = std::move(result), chat, rowId]() mutable {
        auto self = weak.lock();
        if (!self || !self->environment_.porch) {
            result(nullptr, notSignedIn());
            return;
        }
        auto row =
            MessageDAO(*self->environment_.porch).getMessageById(rowId, chat.id(), chat.type());
        if (!row.ok()) {
            result(nullptr, row.error());
            return;
        }
        if (!*row) {
            result(nullptr, nullptr);
            return;
        }
        auto message = std::make_shared<ZuBMMessage>(self->environment_.services);
        message->updateWithDAOMessage(**row, Completion<void>([](ErrorPtr) {}));
        result(message, nullptr);
    });
}

// ---- received messages ---------------------------------------------------------------------

void ZuBMMessageService::deliver(const ZuBMMessagePtr& message, const std::string& source) {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    const int64_t opposite = message->opposite() ? message->opposite()->uid() : 0;
    // Pages of the offline fetch and of the recent chats are not told to the open chat, only to
    // the listeners. storeBatch remembers such messages in untoldToChat_, so that a later live
    // notice of the same message can still reach the chat.
    if (source != kSourceOffline && source != kSourceRecentChats) {
        if (auto context = chatListener(ChatKey{message->chatType(), opposite})) {
            context->onNewMessageReceived(message, 0, source);
        }
    }
    for (const auto& listener : listeners()) {
        listener->onMessageReceived(message, source);
    }
}

void ZuBMMessageService::receivedMessage(const ZuBMMessagePtr& message, const std::string& source,
                                         Completion<void> callback) {
    // The road for a single message; batches go through storeBatch. The two also differ in what
    // follows: this one applies applyGroupNotifyPeer before storing and calls noticeTopic after
    // delivering.
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak, message, source, callback = std::move(callback)]() mutable {
        auto self = weak.lock();
        if (!self) {
            callback(notSignedIn());
            return;
        }
        // Reached in practice from tmsg_request, which passes on messageFromNotify's null for a
        // notice that was turned down.
        if (!message) {
            callback(makeError(kMessageServiceDomain, -2, "no message"));
            return;
        }
        applyGroupNotifyPeer(message);
        // Storing comes before telling, and only a new row is told. A message that arrives twice,
        // by whichever roads, is therefore delivered once; the second time it ends here with a
        // null error as well.
        if (self->store(message).valueOr(false)) {
            self->deliver(message, source);
            self->noticeTopic(message);
        }
        callback(nullptr);
    });
}

void ZuBMMessageService::receivedMessages(std::vector<ZuBMMessagePtr> messages,
                                          const std::string& source, Completion<void> callback,
                                          std::function<void()> stored) {
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak, messages = std::move(messages), source,
                           callback = std::move(callback), stored = std::move(stored)]() mutable {
        auto self = weak.lock();
        if (!self) {
            callback(notSignedIn());
            return;
        }
        // In a store known damaged the page is not said held: the server keeps it.
        const ErrorPtr held = self->damagedStoreHold();
        // With a damaged store the page is still written and told to the listeners as usual. What
        // is withheld is `stored`, and the caller gets the damage as the error, unless storing
        // failed for a reason of its own, which comes first.
        const ErrorPtr error =
            self->storeBatch(messages, source, true, held ? std::function<void()>{} : stored);
        callback(error ? error : held);
    });
}

ErrorPtr ZuBMMessageService::damagedStoreHold() const {
    const auto& porch = environment_.porch;
    // Null is the ordinary answer, also without a store. receivedMessages and drainReceived ask
    // for it after deciding to store, to learn whether they may tell the server that the messages
    // are kept.
    if (!porch || !porch->databasePool() || !porch->databasePool()->damageMarked()) {
        return nullptr;
    }
    return makeError(kMessageServiceDomain, -3,
                     "the local history is damaged: the server keeps what is received until the "
                     "next sign-in replaces it");
}

ErrorPtr ZuBMMessageService::storeBatch(const std::vector<ZuBMMessagePtr>& messages,
                                        const std::string& source, bool tell,
                                        const std::function<void()>& stored) {
    // Must run on the service queue. Null means that the batch needs no second try, even when
    // single rows were dropped for good; an error means that it must not be acknowledged, though
    // some of its rows may be stored and told. `tell` false stores without telling anyone, as
    // history pages do.
    if (!environment_.porch) {
        return notSignedIn();
    }
    // One transaction for the batch; the store's own duplicate test keeps a message once and
    // says which rows it inserted: only those are new.
    MessageDAO dao(*environment_.porch);
    std::vector<ZuBMDAOMessage> rows;
    std::vector<ZuBMMessagePtr> taken;
    rows.reserve(messages.size());
    taken.reserve(messages.size());
    // Two messages are the same when chat type, sender, both client ids and the sub id agree. The
    // first copy in the batch is kept. Two parts that differ in sub id alone are two rows.
    std::set<std::tuple<int32_t, int64_t, uint64_t, uint64_t, int64_t>> seen;
    for (const auto& m : messages) {
        if (!m) {
            continue;
        }
        ZuBMDAOMessage row = m->getDAOMessage();
        row.messageId = 0;
        if (!seen.insert({row.chatType, row.from, row.c_basemsgid, row.c_msgid, row.subId})
                 .second) {
            continue;  // twice in the batch
        }
        // The chat is named by its other side. For user 5, a message from 9 to 5 and one from 5 to
        // 9 both belong to chat 9, and one from 9 to group 30 belongs to chat 30, since the
        // receiver isn't the user.
        const int64_t opposite = row.to == environment_.userId ? row.from : row.to;
        if (!dao.checkedTableName(opposite, static_cast<ZUBMChatType>(row.chatType)).ok()) {
            continue;  // no chat can hold it
        }
        // rows and taken grow together, so index i means the same message in both, and in the
        // inserted flags and row errors that addMessages fills. A skip added between these two
        // lines would give messages the ids of other rows.
        rows.push_back(std::move(row));
        taken.push_back(m);
    }
    std::vector<char> inserted;
    std::vector<ErrorPtr> rowErrors;
    auto added = dao.addMessages(rows, &inserted, &rowErrors);
    // A row that can never be stored is dropped, like one no chat can hold: the rest of the
    // batch is stored and goes on as usual. A batch that could not be written fails, and so
    // does one with a row the store refused because it takes no writes (a full disk) or for a
    // reason that passes (busy, locked): the rows it took are told, but the batch is taken
    // again once the store writes, or after a short pause.
    bool rowFailed = false;
    ErrorPtr refused;
    for (size_t i = 0; i < rowErrors.size(); ++i) {
        if (rowErrors[i] && (storeRefusesWrites(rowErrors[i]) || storeRefusalPasses(rowErrors[i]))) {
            // Keeps the first refusal as the batch's error and goes on looking. With errors (none,
            // broken row, disk full, busy) the batch returns "disk full", logs the broken row as
            // dropped, and still tells the first row below.
            refused = refused ? refused : rowErrors[i];
            continue;
        }
        if (rowErrors[i]) {
            rowFailed = true;
            LogHelper::logWithLevel(
                3, "a received message could not be stored and is dropped: chat type " +
                       std::to_string(rows[i].chatType) + ", from " + std::to_string(rows[i].from) +
                       " to " + std::to_string(rows[i].to) + ", client ids " +
                       std::to_string(rows[i].c_basemsgid) + "/" + std::to_string(rows[i].c_msgid) +
                       ", server ids " + std::to_string(rows[i].s_basemsgid) + "/" +
                       std::to_string(rows[i].s_msgid) + ": " + rowErrors[i]->description);
        }
    }
    // The batch failed as a whole, with no row to blame. Emptying `taken` keeps the loop below
    // from telling messages that are not in the store.
    if (!added.ok() && !rowFailed && !refused) {
        refused = added.error();  // nothing of the batch was written
        taken.clear();
    }
    noteWriteFailure(refused);
    // The two kinds of refusal have their own recovery: noteWriteFailure announces a store that
    // takes no writes and tests it on a timer, while one that passes is not announced and just
    // gets a short pause.
    if (storeRefusalPasses(refused)) {
        scheduleBusyRetry();
    }
    // Runs before anyone is told, and not when even one row was refused: the caller may take it as
    // the word that the server's copy is no longer needed.
    if (stored && !refused) {
        stored();
    }
    // History and the user's own sends are neither silent nor live. History is stored with `tell`
    // false, so it reaches nobody from here.
    const bool silent = source == kSourceOffline || source == kSourceRecentChats;
    const bool live = source == kSourceNotify || source == kSourceSync;
    const auto keyOf = [](const ZuBMDAOMessage& row) {
        return StoredKey{row.chatType, row.from, row.c_basemsgid, row.c_msgid, row.subId};
    };
    const auto chatOf = [this](const ZuBMDAOMessage& row) {
        const int64_t opposite = row.to == environment_.userId ? row.from : row.to;
        return ChatKey{static_cast<ZUBMChatType>(row.chatType), opposite};
    };
    for (size_t i = 0; i < taken.size(); ++i) {
        const ZuBMDAOMessage& row = rows[i];
        if (inserted[i] == 0) {
            // Stored already: only an open chat that the silent road left out still hears it.
            if (!tell || !live || untoldToChat_.empty()) {
                continue;
            }
            // Say the offline fetch stored a message while its chat was open, and the live notice
            // of it comes next. It is no new row, but its key is found here, so the chat hears it
            // now. The listeners are left out, having heard it the first time, and since the key
            // is erased a third copy stays quiet.
            const auto untold = std::find(untoldToChat_.begin(), untoldToChat_.end(), keyOf(row));
            if (untold == untoldToChat_.end()) {
                continue;
            }
            untoldToChat_.erase(untold);
            if (auto context = chatListener(chatOf(row))) {
                context->onNewMessageReceived(taken[i], 0, source);
            }
            continue;
        }
        taken[i]->setMessageId(row.messageId);
        if (!tell) {
            continue;
        }
        // Remembered only when a chat context is registered for it at this moment. The list is
        // bounded: the 501st key pushes out the oldest, whose live notice, if it still comes, is
        // then treated as an ordinary duplicate.
        if (silent && chatListener(chatOf(row))) {
            untoldToChat_.push_back(keyOf(row));
            if (untoldToChat_.size() > kUntoldToChatMost) {
                untoldToChat_.pop_front();
            }
        }
        deliver(taken[i], source);
    }
    // After a partial refusal the caller leaves the whole batch unacknowledged. When the batch
    // comes again, the rows already stored count as duplicates and are not delivered twice.
    return refused;
}

// Live notices wait in a list that the service queue drains: under a burst, the messages that
// arrived meanwhile are stored together in one transaction; alone, a message goes at once.
void ZuBMMessageService::enqueueReceived(ZuBMMessagePtr message, const std::string& source,
                                         std::function<void()> acknowledge) {
    {
        // The list and drainScheduled_ change under one lock. A message added while a drain waits
        // is taken by it; one added after the drain's swap finds the flag false and posts a new
        // drain. Ten notices arriving before the queue gets to work thus cost one block, and none
        // is left behind.
        std::lock_guard lock(mutex_);
        pendingReceived_.push_back({std::move(message), source, std::move(acknowledge)});
        if (drainScheduled_) {
            return;
        }
        drainScheduled_ = true;
    }
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak] {
        if (auto self = weak.lock()) {
            self->drainReceived();
        }
    });
}

void ZuBMMessageService::drainReceived() {
    std::vector<Received> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping keeps the lock short: the list is taken whole, and protocol threads can add
        // more while this batch is written. The flag is lowered in the same locked step, otherwise
        // a message added in between would wait for a drain that nobody posts.
        taken.swap(pendingReceived_);
        drainScheduled_ = false;
    }
    // In arrival order, one batch per run of the same source. A batch that could not be stored
    // is not acknowledged: the server keeps its messages for the offline fetch. The stored ones
    // are acknowledged off this queue, which goes on storing meanwhile.
    std::vector<std::function<void()>> acknowledgements;
    size_t from = 0;
    while (from < taken.size()) {
        size_t to = from;
        std::vector<ZuBMMessagePtr> batch;
        // Sources notify, notify, sync, notify make three batches of 2, 1 and 1. Runs are not
        // merged across a different source, as that would change the order in which messages are
        // stored and told.
        while (to < taken.size() && taken[to].source == taken[from].source) {
            batch.push_back(taken[to].message);
            ++to;
        }
        // A failed run gives up the acknowledgements of all its messages, also of rows that were
        // stored. The loop goes on with the next run, which is judged by itself.
        if (auto error = storeBatch(batch, taken[from].source)) {
            LogHelper::logWithLevel(3,
                                    "received messages could not be stored: " + error->description);
        } else if (auto held = damagedStoreHold()) {
            LogHelper::logWithLevel(2,
                                    "received messages are not acknowledged: " + held->description);
        } else {
            for (size_t i = from; i < to; ++i) {
                // Empty for messages that came through msg_sync, which passes no acknowledgement.
                if (taken[i].acknowledge) {
                    acknowledgements.push_back(std::move(taken[i].acknowledge));
                }
            }
        }
        from = to;
    }
    if (!acknowledgements.empty()) {
        DispatchQueue::global()->async([acknowledgements = std::move(acknowledgements)] {
            for (const auto& acknowledge : acknowledgements) {
                acknowledge();
            }
        });
    }
}

void ZuBMMessageService::msg_notify(const std::any& data) {
    // The data must hold exactly this pointer type. any_cast on a pointer gives null for another
    // type instead of throwing, so a notice with unexpected data is ignored.
    const auto* notice = std::any_cast<std::shared_ptr<const ZUIMSMsgNotifyObject>>(&data);
    if (notice == nullptr || !*notice) {
        return;
    }
    if (auto message = messageFromNotify(**notice)) {
        // The acknowledgement travels with the message and is not called here: drainReceived does
        // that once the message's batch is stored.
        enqueueReceived(std::move(message), kSourceNotify, (*notice)->acknowledge);
    }
}

void ZuBMMessageService::msg_sync(const std::any& data) {
    const auto* notice = std::any_cast<std::shared_ptr<const ZUIMSMsgNotifyObject>>(&data);
    if (notice == nullptr || !*notice) {
        return;
    }
    if (auto message = messageFromNotify(**notice)) {
        enqueueReceived(std::move(message), kSourceSync);
    }
}

void ZuBMMessageService::tmsg_request(const std::any& data) {
    const auto* notice = std::any_cast<std::shared_ptr<const ZUIMSTMsgNotifyObject>>(&data);
    if (notice == nullptr || !*notice) {
        return;
    }
    // These notices take the road for a single message, which brings the noticeTopic call that
    // batches lack. Nobody waits for the outcome, so a notice that was turned down ends in an
    // ignored error.
    receivedMessage(messageFromNotify(**notice), kSourceNotify, Completion<void>([](ErrorPtr) {}));
}

// Runs `each` for every entry of a notice's list on the service queue.
template <class Entry, class Each>
void ZuBMMessageService::onEntries(const std::any& data, Each each) {
    // The entries are copied into the block, since the caller's data may be gone when the queue
    // runs it. Data of another type does nothing. `each` gets the service as an argument so that
    // it need not capture it.
    const auto* entries = std::any_cast<std::vector<Entry>>(&data);
    if (entries == nullptr) {
        return;
    }
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak, entries = *entries, each] {
        if (auto self = weak.lock()) {
            for (const auto& entry : entries) {
                each(*self, entry);
            }
        }
    });
}

void ZuBMMessageService::msg_read_ack_notify(const std::any& data) {
    onEntries<ZUIMSMsgReadAckObject>(
        data, [](ZuBMMessageService& self, const ZUIMSMsgReadAckObject& entry) {
            // The server's chat type is turned into the local one first, because listeners and
            // open chats are keyed by the local type.
            const ZUBMChatType chatType = ChatTypeCodes::getChatTypeByEChatType(entry.type);
            for (const auto& listener : self.listeners()) {
                listener->onReadAck(ChatKey{chatType, entry.chat_id},
                                    static_cast<uint64_t>(entry.sBasemsgid), entry.sMsgid2.value());
            }
            self.tellReadElsewhere(chatType, entry.chat_id,
                                   static_cast<uint64_t>(entry.sBasemsgid));
        });
}

void ZuBMMessageService::msg_cancel_notify(const std::any& data) {
    onEntries<ZUIMSMsgCancelNotifyResponse>(
        data, [](ZuBMMessageService& self, const ZUIMSMsgCancelNotifyResponse& entry) {
            self.applyRecall(ChatTypeCodes::getChatTypeByEChatType(entry.cancelType), entry.chat_id,
                             static_cast<uint64_t>(entry.s_basemsgid), entry.s_msgid2.value());
        });
}

bool ZuBMMessageService::handleServerEvent(const ZUIMSEvent& event) {
    // Events carry the bare name and the handlers are chosen by selector: "msg_notify" becomes
    // "msg_notify:". False tells the caller that the event is not one of this service's and was
    // left untouched.
    const std::string selector = event.function() + ":";
    if (!respondsToNotice(selector)) {
        return false;
    }
    handleNotice(selector, event.data());
    return true;
}

bool ZuBMMessageService::respondsToNotice(const std::string& selector) const {
    // This list and the branches of handleNotice must name the same selectors. One added here
    // alone would make handleServerEvent answer true for an event that nothing handles; one added
    // there alone would not be reached from server events.
    return selector == "msg_notify:" || selector == "msg_sync:" || selector == "tmsg_request:" ||
           selector == "msg_read_ack_notify:" || selector == "msg_cancel_notify:";
}

void ZuBMMessageService::handleNotice(const std::string& selector, const std::any& data) {
    if (selector == "msg_notify:") {
        msg_notify(data);
    } else if (selector == "msg_sync:") {
        msg_sync(data);
    } else if (selector == "tmsg_request:") {
        tmsg_request(data);
    } else if (selector == "msg_read_ack_notify:") {
        msg_read_ack_notify(data);
    } else if (selector == "msg_cancel_notify:") {
        msg_cancel_notify(data);
    }
}

// ---- recalls ---------------------------------------------------------------------------------

void ZuBMMessageService::tellReadElsewhere(ZUBMChatType chatType, int64_t chatId,
                                           uint64_t sbasemsgid) {
    // Writes nothing: it shows the open chat that a message was read on another client. The
    // message is looked up by its server base id, and without an open chat or a stored row there
    // is nobody to tell or nothing to show.
    auto context = chatListener(ChatKey{chatType, chatId});
    if (!context || !environment_.porch || chatType == ZUBMChatType::None) {
        return;
    }
    auto row = MessageDAO(*environment_.porch)
                   .getMessageByChatType(chatType, chatId, MessageId(sbasemsgid));
    if (row.ok() && *row) {
        MessageChange change;
        change.fields = MessageChange::Read;
        change.read = true;
        context->onStoredMessageChanged(**row, change);
    }
}

// The common end of a recall, whether it comes as a notice, from the user, or from the operation
// list at sign-in. The shown order matters: mark the row, then tell the listeners, then read the
// parts again for the open chat. Run it on the service queue, as its callers do.
void ZuBMMessageService::applyRecall(ZUBMChatType chatType, int64_t chatId, uint64_t sbasemsgid,
                                     uint64_t smsgid2) {
    if (!environment_.porch || chatType == ZUBMChatType::None) {
        return;
    }
    auto marked = MessageDAO(*environment_.porch)
                      .setMessageCancelByChatType(chatType, chatId, MessageId(sbasemsgid),
                                                  ServerMessageId(smsgid2));
    // If the mark could not be written, nobody is told: an open chat would otherwise show a recall
    // that the store does not hold and that would be undone on the next load.
    if (!marked.ok()) {
        LogHelper::logWithLevel(3, "a recall could not be stored: " + marked.error()->description);
        return;
    }
    for (const auto& listener : listeners()) {
        listener->onRecall(ChatKey{chatType, chatId}, sbasemsgid, smsgid2);
    }
    // An open chat hears each recalled part with its new (recall) body.
    if (auto context = chatListener(ChatKey{chatType, chatId})) {
        auto parts = MessageDAO(*environment_.porch)
                         .getMessagesInSameMsgid(chatType, chatId, MessageId(sbasemsgid),
                                                 ServerMessageId(smsgid2));
        // One recalled message may be several rows, so the chat gets one change for each. A failed
        // read gives an empty list: the chat then hears nothing, though the listeners already did.
        for (const auto& row : parts.valueOr(std::vector<ZuBMDAOMessage>{})) {
            MessageChange change;
            change.fields = MessageChange::Recalled | MessageChange::Content;
            change.recalled = true;
            change.body = row.messageBody.value_or(std::string());
            context->onStoredMessageChanged(row, change);
        }
    }
}

void ZuBMMessageService::recallMessage(ChatKey chat, MessageId sbasemsgid, ServerMessageId smsgid2,
                                       Completion<void> callback) {
    const ZUBMChatType chatType = chat.type();
    const int64_t chatId = chat.id();
    auto client = environment_.client;
    // Answers on the calling thread when there is no signed-in client. Later answers come from the
    // client's completion when the recall fails, and from the service queue when it succeeds.
    if (!client || client->getCurrentUserID() == 0) {
        callback(notSignedIn());
        return;
    }
    ZUIMSMsgCancelRequest request;
    request.cancelType = EChatType(ChatTypeCodes::logTypeFromChatType(chatType));
    request.s_msgid2 = smsgid2;
    request.s_basemsgid = static_cast<int64_t>(sbasemsgid.value());
    request.chat_id = chatId;
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    client->messageModule().messageMsgCancelWithParam(
        request,
        Completion<std::shared_ptr<ZUIMSResponseObject>>(
            [weak, callback = std::move(callback), chatType, chatId, sbasemsgid, smsgid2](
                std::shared_ptr<ZUIMSResponseObject> reply, ErrorPtr error) mutable {
                // A reply with any code but 200 becomes an error with that code, so the caller can
                // tell the reasons apart; no reply at all gives -1.
                if (!error && (!reply || reply->ackCode != 200)) {
                    error = makeError(kMessageServiceDomain, reply ? reply->ackCode : -1,
                                      "the recall was refused");
                }
                auto self = weak.lock();
                if (error || !self) {
                    callback(error ? error : notSignedIn());
                    return;
                }
                // The local mark waits for the server's consent and goes through the service queue
                // like other writes. The block holds the service itself, so it finishes even if
                // the last outside owner lets go. The callback comes after applyRecall, so by then
                // the listeners were told.
                self->serviceQueue()->async([self, callback = std::move(callback), chatType, chatId,
                                             sbasemsgid, smsgid2]() mutable {
                    self->applyRecall(chatType, chatId, sbasemsgid.value(), smsgid2.value());
                    callback(nullptr);
                });
            },
            makeError(kMessageServiceDomain, -1, "the recall was dropped")));
}

// ---- sending ---------------------------------------------------------------------------------

void ZuBMMessageService::sendMessage(const std::shared_ptr<ZuBMMessage>& part,
                                     std::optional<SecurityVerification> verification,
                                     Completion<MsgRequestAck> answer) {
    // The order is store, tell the status, deliver, and hand to the send manager last. The send
    // manager's status changes write to the stored row by its id, so the row must exist before the
    // first of them can come.
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async(
        [weak, part, verification = std::move(verification), answer = std::move(answer)]() mutable {
            auto self = weak.lock();
            if (!self || !part) {
                answer(MsgRequestAck{}, notSignedIn());
                return;
            }
            // Stored once, waiting, as the chat context built it; the send manager writes its
            // status from here on. A message that could not be stored does not go out (the
            // receiver would hold a text the user's history lacks): it fails with the store's
            // reason and stays on screen only.
            if (auto refused = self->storeOutgoing(part)) {
                // The failed message still goes through the same two tellings as a good one, so
                // the open chat shows it with its failed status. It has no row, and the unstored
                // mark says so; the send manager does not learn of it.
                part->setStatus(ZuBMMessageStatus::Failed);
                part->setIsUnstored(true);
                self->tellSendStatus(part, MessageChange::sendStatusOf(*part));
                self->deliver(part, kSourceSend);
                answer(MsgRequestAck{},
                       makeError(kMessageServiceDomain, kNotStoredCode,
                                 "the message could not be stored: " + refused->description));
                return;
            }
            self->tellSendStatus(part, MessageChange::sendStatusOf(*part));
            self->deliver(part, kSourceSend);
            // The answer follows the change that ends the send on this queue, so whoever it calls
            // has heard the final status by then.
            std::weak_ptr<ZuBMMessageService> weakSelf = self;
            // The send manager posts a final status to the service queue and then answers. Posting
            // the answer to the same queue puts it behind that status; calling it directly could
            // let it overtake. If the service is gone there is no queue left to keep order on, and
            // it is answered at once.
            auto onQueue = Completion<MsgRequestAck>(
                [weakSelf, answer = std::move(answer)](MsgRequestAck ack, ErrorPtr error) mutable {
                    auto self = weakSelf.lock();
                    if (!self) {
                        answer(ack, std::move(error));
                        return;
                    }
                    self->serviceQueue()->async(
                        [answer = std::move(answer), ack, error = std::move(error)]() mutable {
                            answer(ack, error);
                        });
                },
                makeError(kMessageServiceDomain, -1, "the send was dropped"));
            (void)self->sendManager_->enqueue(part, std::move(verification), std::move(onQueue));
        });
}

// The highest client id among the user's stored messages, over every message table, so that new
// ids can start above it. Without a store, or when the tables can't be listed, it gives 0, which
// sets no lower bound.
uint64_t ZuBMMessageService::storedClientIdCeiling() {
    if (!environment_.porch) {
        return 0;
    }
    auto tables = MessageDAO(*environment_.porch).getAllMessageTable();
    if (!tables.ok()) {
        return 0;
    }
    uint64_t ceiling = 0;
    (void)environment_.porch->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr) {
            return;
        }
        for (const std::string& table : *tables) {
            // A table's name can't be bound as a statement parameter and goes into the text of the
            // query, so it is checked to be a message table's name first.
            if (!ZuBMDbPorch::isMessageTableName(table)) {
                continue;
            }
            auto rs = db->executeQuery("select max(C_BASEMSGID) as BASE, max(C_MSGID) as ID from " +
                                           table + " where FROM_CHAR = ?",
                                       {SqlValue{environment_.userId}});
            if (rs && rs->next()) {
                // Both columns count because a message's own id may lie above its base. With a
                // base of 100 and an id of 102 the ceiling must be 102, or a new message could be
                // given 101 or 102.
                ceiling = std::max({ceiling, rs->unsignedLongLongIntForColumn("BASE"),
                                    rs->unsignedLongLongIntForColumn("ID")});
            }
        }
    });
    return ceiling;
}

// Reserves `count` consecutive ids and gives the first. The wanted base is kept when it lies above
// all ids given so far; otherwise the base moves to the start of the next block of 1048576. The
// mutex makes this one step, so two callers do not get overlapping ranges.
MessageId ZuBMMessageService::reserveClientIds(MessageId wanted, uint64_t count) {
    constexpr uint64_t kMillisecond = uint64_t{1} << 20;
    std::lock_guard lock(clientIdMutex_);
    // The store is asked once, at the first reservation; from then on the last id given is carried
    // in memory.
    if (!lastClientId_) {
        lastClientId_ = storedClientIdCeiling();
    }
    uint64_t base = wanted.value();
    if (base <= *lastClientId_) {
        // If the last id is 5242883 (5 blocks and 3) and 5242880 is wanted, the base becomes 6 ×
        // 1048576 = 6291456. With a count of 3 the last id is then 6291458. A count of 0 is taken
        // as 1, so even then the base isn't given twice.
        base = (*lastClientId_ / kMillisecond + 1) * kMillisecond;
    }
    lastClientId_ = base + std::max<uint64_t>(count, 1) - 1;
    return MessageId(base);
}

// Null lets the send go on, an error stops it. Before storing, the message's client ids are
// compared with the stored ones: by those ids the store would take a new message for a duplicate
// and add no row.
ErrorPtr ZuBMMessageService::storeOutgoing(const ZuBMMessagePtr& message) {
    if (!environment_.porch) {
        return nullptr;  // no store to keep it in: nothing to refuse
    }
    MessageDAO dao(*environment_.porch);
    // Up to three tries, each building the row again because the ids may have changed. A duplicate
    // test that could not run counts as not taken; the store then gives its own verdict below.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ZuBMDAOMessage row = message->getDAOMessage();
        bool taken = false;
        (void)environment_.porch->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
            if (db != nullptr) {
                auto duplicate = dao.isDuplicateMessage(*db, row);
                taken = duplicate.ok() && *duplicate;
            }
        });
        if (!taken) {
            break;
        }
        LogHelper::logWithLevel(2, "a new message had the ids of a stored one: " +
                                       std::to_string(message->c_basemsgid()));
        // The distance between the base and the message's id is kept when the ids move. With base
        // 100 and id 102 the offset is 2, so three ids are reserved, and a new base of 6291456
        // gives the id 6291458.
        const uint64_t offset = message->c_msgid() - message->c_basemsgid();
        const uint64_t base =
            reserveClientIds(MessageId(message->c_basemsgid()), offset + 1).value();
        message->setC_basemsgid(base);
        message->setC_msgid(base + offset);
        // The server base id follows the client's base for now; onSendStatus writes the real one
        // to the row when a change carries the server's ids.
        message->setS_basemsgid(base);
    }
    auto added = store(message);
    return added.ok() ? nullptr : added.error();
}

void ZuBMMessageService::noteWriteFailure(const ErrorPtr& error) {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    // storeRefusing_ makes the announcement happen once: the first refusal tells everyone and
    // starts the retry timer, and later ones return here until retryStoreWrite clears the flag.
    // Errors of other kinds are ignored.
    if (!storeRefusesWrites(error) || storeRefusing_) {
        return;
    }
    // Set before anyone is told, so that a further refusal met while the listeners react doesn't
    // announce it again.
    storeRefusing_ = true;
    LogHelper::logWithLevel(3, "the store takes no writes: " + error->description);
    for (const auto& listener : listeners()) {
        listener->onStoreWritesRefused(error);
    }
    NotificationCenter::defaultCenter().post(kStoreWritesRefusedNotification, nullptr,
                                             Dictionary{{"reason", error->description}});
    scheduleStoreRetry();
}

void ZuBMMessageService::scheduleStoreRetry() {
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    // One shot: retryStoreWrite schedules the next try itself while the store goes on refusing.
    // The timer's thread just posts the work, since the state that it reads belongs to the service
    // queue.
    storeRetry_ = environment_.requestTimer().after(kStoreRetry, [weak] {
        if (auto self = weak.lock()) {
            self->serviceQueue()->async([weak] {
                if (auto self = weak.lock()) {
                    self->retryStoreWrite();
                }
            });
        }
    });
}

void ZuBMMessageService::scheduleBusyRetry() {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    // busyRetry_ is both the timer's handle and the sign that a pause is running. Ten refusals
    // during one pause lead to one retry.
    if (busyRetry_) {
        return;  // one pause for every refusal meanwhile
    }
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    busyRetry_ = environment_.requestTimer().after(kStoreBusyRetry, [weak] {
        if (auto self = weak.lock()) {
            self->serviceQueue()->async([weak] {
                auto self = weak.lock();
                if (!self || !self->busyRetry_) {
                    return;  // signed out meanwhile
                }
                // Emptied before the offline manager is told, so that a new refusal caused by what
                // it then stores can start another pause.
                self->busyRetry_.reset();
                // What the store refused meanwhile the server still keeps for this user.
                self->offlineManager_->storeWritable();
            });
        }
    });
}

void ZuBMMessageService::retryStoreWrite() {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    if (!storeRefusing_ || !environment_.porch) {
        return;
    }
    // Two committed writes, the first of the size of a few messages: a store that takes them
    // takes messages.
    ConfigDAO config(*environment_.porch);
    const int64_t user = environment_.userId;
    auto written = config.updateConfigByCharId(user, ZuBMCharacterType::User, kStoreWriteTryKey,
                                               std::string(16384, '.'));
    if (written.ok()) {
        // Empties the setting again, so the 16384 characters do not stay in the store. It is tried
        // only when the first write succeeded.
        written = config.updateConfigByCharId(user, ZuBMCharacterType::User, kStoreWriteTryKey, "");
    }
    // Only a refusal of the same kind keeps the waiting going. Another error doesn't show that the
    // store takes no writes, so the statuses below get their try and decide.
    if (!written.ok() && storeRefusesWrites(written.error())) {
        scheduleStoreRetry();  // told once already
        return;
    }
    // Statuses refused earlier are written before the store is declared writable. A message that
    // was sent during the refusal otherwise still stands as waiting in its row.
    if (!writeUnwrittenStatuses()) {
        scheduleStoreRetry();  // told once already
        return;
    }
    // Cleared before the tellings and the offline fetch, which lead to new writes: if one of these
    // is refused, noteWriteFailure sees a fresh refusal and announces it.
    storeRefusing_ = false;
    storeRetry_.reset();
    LogHelper::logWithLevel(2, "the store takes writes again");
    for (const auto& listener : listeners()) {
        listener->onStoreWritesBack();
    }
    NotificationCenter::defaultCenter().post(kStoreWritesBackNotification, nullptr, Dictionary{});
    // What the store refused meanwhile the server still keeps for this user.
    offlineManager_->storeWritable();
}

void ZuBMMessageService::onSendStatus(const ZuBMMessagePtr& message, const MessageChange& change) {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    // The row was stored waiting; it is written when the message first goes out (from then on
    // the server may hold it: a later sign-in sends it again and never fails it for its age)
    // and at the end of the send.
    const bool written = change.status == ZuBMMessageStatus::Sending ||
                         change.status == ZuBMMessageStatus::Sent ||
                         change.status == ZuBMMessageStatus::Failed;
    // Needs a row id and an opposite, which names the chat the row is in. A message that was not
    // stored has no id, so its changes are told below but not written.
    if (written && environment_.porch && message->messageId() > 0 && message->opposite()) {
        SqlChange columns{{"STATUS", SqlValue{int64_t{change.status}}}};
        // The server's ids are written only when the change carries them; a change to Sending
        // without them would otherwise overwrite the row's ids with zeros. The casts are there
        // because SQLite integers are signed 64-bit values.
        if (change.has(MessageChange::ServerIds)) {
            columns.emplace_back("S_BASEMSGID", SqlValue{static_cast<int64_t>(change.sBasemsgid)});
            columns.emplace_back("S_MSGID", SqlValue{static_cast<int64_t>(change.sMsgid)});
            columns.emplace_back("S_MSGID2", SqlValue{static_cast<int64_t>(change.sMsgid2)});
        }
        UnwrittenStatus status{message->messageId(), message->opposite()->uid(),
                               message->chatType(), std::move(columns)};
        // This status supersedes one of the same row the store refused before (in flight, then
        // its end): written later, that one would take the row back.
        std::erase_if(unwrittenStatuses_, [&](const UnwrittenStatus& earlier) {
            return earlier.messageId == status.messageId && earlier.opposite == status.opposite &&
                   earlier.chatType == status.chatType;
        });
        auto updated = MessageDAO(*environment_.porch)
                           .updateMessageById(status.messageId, status.opposite, status.chatType,
                                              status.columns);
        if (!updated.ok()) {
            LogHelper::logWithLevel(
                3, "a message status could not be stored: " + updated.error()->description);
            // Kept for writeUnwrittenStatuses only if the store takes no writes. A status that
            // failed for another reason is logged and not tried again from here.
            if (storeRefusesWrites(updated.error())) {
                unwrittenStatuses_.push_back(std::move(status));
            }
            noteWriteFailure(updated.error());
        }
    }
    // Told whether or not the write succeeded: the screen follows the send itself, and the row
    // catches up later if it can.
    tellSendStatus(message, change);
}

// True when no status was refused, also for an empty list. It tries all of them even after a
// refusal and keeps the refused ones in their order; one that fails for another reason is logged
// and dropped, so it can't hold up the rest. The caller must have tested that there is a store.
bool ZuBMMessageService::writeUnwrittenStatuses() {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    std::vector<UnwrittenStatus> left;
    bool refused = false;
    for (auto& status : unwrittenStatuses_) {
        auto updated = MessageDAO(*environment_.porch)
                           .updateMessageById(status.messageId, status.opposite, status.chatType,
                                              status.columns);
        if (updated.ok()) {
            continue;
        }
        LogHelper::logWithLevel(
            3, "a message status could not be stored: " + updated.error()->description);
        if (storeRefusesWrites(updated.error())) {
            refused = true;
            left.push_back(std::move(status));
        }
    }
    unwrittenStatuses_ = std::move(left);
    return !refused;
}

void ZuBMMessageService::tellSendStatus(const ZuBMMessagePtr& message,
                                        const MessageChange& change) {
    QUENDA_DEBUG_CHECK(serviceQueue()->isCurrent());
    const int64_t opposite = message->opposite() ? message->opposite()->uid() : 0;
    // The open chat gets the change itself and can update just that part; the listeners get the
    // message alone and read its state from it.
    if (auto context = chatListener(ChatKey{message->chatType(), opposite})) {
        context->onMessageChanged(message, change);
    }
    for (const auto& listener : listeners()) {
        listener->onMessageSent(message);
    }
}

// ---- read acknowledgements -------------------------------------------------------------------

void ZuBMMessageService::syncReadAck(ChatKey chat, Completion<void> done) {
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    serviceQueue()->async([weak, done = std::move(done), chat]() mutable {
        const ZUBMChatType chatType = chat.type();
        const int64_t oppositeId = chat.id();
        auto self = weak.lock();
        auto client = self ? self->environment_.client : nullptr;
        if (!self || !self->environment_.porch || !client || client->getCurrentUserID() == 0) {
            done(notSignedIn());
            return;
        }
        auto newest = MessageDAO(*self->environment_.porch).getReadAckMessage(oppositeId, chatType);
        // A chat without a message to acknowledge is a success with a null error, and neither the
        // listeners nor the server hear of it.
        if (!newest.ok() || !*newest) {
            // Nothing stored in the chat: nothing to report.
            done(newest.ok() ? nullptr : newest.error());
            return;
        }
        const ZuBMDAOMessage row = **newest;
        // The listeners hear of the reading before the server is asked, so the unread state here
        // does not wait for the network. If the server then refuses the report, `done` gets the
        // error, and nothing told here is taken back.
        for (const auto& listener : self->listeners()) {
            listener->onReadAck(chat, row.s_basemsgid, row.s_msgid2);
        }
        ZUIMSMsgReadAckObject ack;
        ack.type = ZUBMChatTypeToEChatType(chatType);
        ack.chat_id = oppositeId;
        ack.sBasemsgid = static_cast<int64_t>(row.s_basemsgid);
        ack.sMsgid2 = ServerMessageId(row.s_msgid2);
        client->messageModule().messageMsgReadAckWithParam(
            {ack}, Completion<std::shared_ptr<ZUIMSResponseObject>>(
                       [done = std::move(done)](std::shared_ptr<ZUIMSResponseObject> reply,
                                                ErrorPtr error) mutable {
                           if (!error && (!reply || reply->ackCode != 200)) {
                               error = makeError(kMessageServiceDomain, reply ? reply->ackCode : -1,
                                                 "the read report was refused");
                           }
                           done(error);
                       },
                       makeError(kMessageServiceDomain, -1, "the read report was dropped")));
    });
}

// ---- history ---------------------------------------------------------------------------------

Result<std::vector<ZuBMDAOMessage>> ZuBMMessageService::getLocalMessagesBefore(
    ChatKey chat, MessageId beforeBaseMsgId, int64_t count) {
    if (!environment_.porch) {
        return notSignedIn();
    }
    // Leaves the method with the store's error if the read failed. A read that worked but found no
    // list gives an empty one, so callers need not tell the two apart.
    QUENDA_TRY_ASSIGN(
        auto rows, MessageDAO(*environment_.porch)
                       .getLocalMessageListBefore(chat.type(), chat.id(), beforeBaseMsgId, count));
    return rows.value_or(std::vector<ZuBMDAOMessage>{});
}

void ZuBMMessageService::fetchServerMessagesBefore(ChatKey chat, MessageId beforeBaseMsgId,
                                                   int64_t count, int32_t,
                                                   Completion<std::vector<ZuBMDAOMessage>> done) {
    auto client = environment_.client;
    // Fetched messages are meant to be kept, so a missing store is refused before the server is
    // asked. The unnamed number in the parameters has no effect.
    if (!client || client->getCurrentUserID() == 0 || !environment_.porch) {
        done(std::vector<ZuBMDAOMessage>{}, notSignedIn());
        return;
    }
    fetchHistoryPage(chat.type(), chat.id(), beforeBaseMsgId.value(), count, {}, std::move(done));
}

// One page of kHistoryPage messages older than `before`; pages follow until `count` messages
// came or the server has no older ones. What comes is stored (without telling the listeners:
// it is history, not news) and answered newest first.
void ZuBMMessageService::fetchHistoryPage(ZUBMChatType chatType, int64_t oppositeId,
                                          uint64_t before, int64_t count,
                                          std::vector<ZuBMDAOMessage> gathered,
                                          Completion<std::vector<ZuBMDAOMessage>> done) {
    auto client = environment_.client;
    if (!client) {
        done(std::move(gathered), notSignedIn());
        return;
    }
    ZuIMSGetDiffMsgsRequest request;
    request.type = ZUBMChatTypeToEChatType(chatType);
    request.chat_id = oppositeId;
    // The upper end of the page. For the pages that follow it is the oldest base id of the page
    // before, which is how the fetch walks back through the chat.
    request.end_s_basemsgid = static_cast<int64_t>(before);
    request.page_size = kHistoryPage;
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    client->qureyModule().queryGetDiffMsgsWithParam(
        request,
        Completion<std::shared_ptr<ZuIMSGetOfflineMsgResult>>(
            [weak, chatType, oppositeId, count, gathered = std::move(gathered),
             done = std::move(done)](std::shared_ptr<ZuIMSGetOfflineMsgResult> reply,
                                     ErrorPtr error) mutable {
                auto self = weak.lock();
                if (!self) {
                    // A fetch that breaks off hands over what earlier pages brought, along with
                    // the error. Those pages are already stored, so the caller may use them.
                    done(std::move(gathered), notSignedIn());
                    return;
                }
                // Any code from 200 to 299 is taken here, unlike the recalls and read reports
                // above, which want exactly 200.
                if (!error && (!reply || reply->ackCode < 200 || reply->ackCode > 299)) {
                    error = makeError(kMessageServiceDomain, reply ? reply->ackCode : -1,
                                      "the history was refused");
                }
                if (error) {
                    done(std::move(gathered), error);
                    return;
                }
                std::vector<ZuIMSOfflineMsgInfo> packets;
                ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(reply->messageData, packets);
                std::vector<ZuBMMessagePtr> page;
                // The page's size and its oldest message count every message the server sent,
                // also one that is dropped for naming no sender or having no readable body.
                int64_t sent = 0;
                uint64_t oldest = 0;
                for (const auto& info : packets) {
                    if (info.imPacket && info.imPacket->wsCmd == "msg") {
                        ZUIMSMsgNotifyObject notice;
                        notice.updateMsgNotifyFromOffliePacket(*info.imPacket);
                        // The first message packet of the page is taken as its oldest: the server
                        // sends a page in ascending order. A packet that isn't a message counts
                        // for neither value.
                        if (sent++ == 0) {
                            oldest = notice.sBasemsgid.value();
                        }
                        if (auto message = self->messageFromNotify(notice)) {
                            page.push_back(std::move(message));
                        }
                    }
                }
                self->serviceQueue()->async([self, chatType, oppositeId, count, page, sent, oldest,
                                             gathered = std::move(gathered),
                                             done = std::move(done)]() mutable {
                    if (auto stored = self->storeBatch(page, kSourceHistory, false)) {
                        done(std::move(gathered), stored);
                        return;
                    }
                    // Walking the page backwards gives newest first. A page 40 to 49 followed by
                    // the older page 30 to 39 is gathered as 49 down to 40, then 39 down to 30,
                    // one falling list.
                    for (auto it = page.rbegin(); it != page.rend(); ++it) {
                        gathered.push_back((*it)->getDAOMessage());
                    }
                    // A full page suggests that the server has more. Counting `sent` and not the
                    // readable messages matters: a full page with one dropped message would
                    // otherwise look short and end the fetch too early.
                    const bool more = sent == kHistoryPage &&
                                      static_cast<int64_t>(gathered.size()) < count;
                    if (!more) {
                        // Whole pages are gathered, so the last may bring more than was asked for;
                        // the oldest surplus is cut off, though it stays in the store. A negative
                        // count asks for no second page and cuts nothing: one page is answered
                        // whole.
                        if (static_cast<int64_t>(gathered.size()) > count && count >= 0) {
                            gathered.resize(static_cast<size_t>(count));
                        }
                        done(std::move(gathered), nullptr);
                        return;
                    }
                    self->fetchHistoryPage(chatType, oppositeId, oldest, count, std::move(gathered),
                                           std::move(done));
                });
            },
            makeError(kMessageServiceDomain, -1, "the history request was dropped")));
}

// ---- sign-in ---------------------------------------------------------------------------------

void ZuBMMessageService::resendPending() {
    if (!environment_.porch) {
        return;
    }
    // A new connection: what went out and waited aside for an answer goes again.
    sendManager_->resumeAside();
    // What the send manager holds now stays with it: only this queue queues messages, so a
    // stored message it does not hold at this point is neither queued nor in flight.
    const auto held = sendManager_->heldMessages();
    // The rows are collected while the database is held and sent on after it is released, so that
    // queuing messages doesn't happen inside the database block.
    std::vector<ZuBMDAOMessage> pending;
    MessageDAO dao(*environment_.porch);
    auto tables = dao.getAllMessageTable();
    if (!tables.ok()) {
        return;
    }
    // Only what the user wrote in a chat and the server has not taken yet goes out again: a
    // notice of a box or a line the server pushed is never sent back (it would reach the server
    // as a message from the user to the user), and a failed line waits for the user's retry.
    (void)environment_.porch->databasePool()->getDatabase([&](SqliteDatabase* db, ErrorPtr) {
        if (db == nullptr) {
            return;
        }
        for (const std::string& table : *tables) {
            if (!ZuBMDbPorch::isMessageTableName(table)) {
                continue;
            }
            // Statuses 1 (waiting) and -1 (in flight) are the sends without an outcome. Ordering
            // by row id makes the messages of a chat go out in the order in which they were
            // written.
            auto rs = db->executeQuery(
                "select * from " + table +
                    " where (STATUS = 1 or STATUS = -1) and FROM_CHAR = ? order by MESSAGE_ID",
                {sqlInt(environment_.userId)});
            while (rs && rs->next()) {
                pending.push_back(MessageDAO::messageFromDatabaseResult(*rs));
            }
        }
    });
    // The system chat, service accounts and other kinds are left out, whatever their rows' status:
    // only persons, groups and topics are chats whose lines are sent again.
    std::erase_if(pending, [](const ZuBMDAOMessage& row) {
        const auto type = static_cast<ZUBMChatType>(row.chatType);
        return type != ZUBMChatType::Person && type != ZUBMChatType::Group &&
               type != ZUBMChatType::Topic;
    });
    for (const auto& row : pending) {
        const int64_t opposite = row.to == environment_.userId ? row.from : row.to;
        const ChatKey chat{static_cast<ZUBMChatType>(row.chatType), opposite};
        // Matched by chat and row id together, as each chat's table has its own row ids. Without
        // this test a reconnect would queue a message twice that is still held.
        if (held.contains({chat, row.messageId})) {
            continue;
        }
        // A row in flight (-1) went out before: the send manager keeps it so, and its wait
        // starts now.
        auto message = std::make_shared<ZuBMMessage>(environment_.services);
        message->updateWithDAOMessage(row, Completion<void>([](ErrorPtr) {}));
        // A message's waiting counts from its creation, so an old one does not look new after each
        // sign-in; a row without a creation time counts from now. Nobody waits for the answer, as
        // the outcome reaches the row through onSendStatus.
        const double waitingSince =
            row.messageCTime ? row.messageCTime->timeIntervalSince1970 : environment_.nowSeconds();
        (void)sendManager_->enqueue(message, std::nullopt,
                                    Completion<MsgRequestAck>([](MsgRequestAck, ErrorPtr) {}),
                                    waitingSince);
    }
}

void ZuBMMessageService::fetchOpList(Completion<void> done) {
    auto client = environment_.client;
    if (!client || !environment_.porch) {
        done(notSignedIn());
        return;
    }
    const int64_t user = environment_.userId;
    auto stamp = ConfigDAO(*environment_.porch)
                     .getConfigValueByCharId(user, ZuBMCharacterType::User, kOpListKey);
    ZuIMSGetOpListRequest request;
    // Without a stored timestamp, or when it can't be read, the request starts from 0.
    request.timestamp = stamp.ok() && *stamp ? std::atoll((*stamp)->c_str()) : 0;
    request.listType = 1;
    request.pagesize = 200;
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    client->qureyModule().queryGetOpList(
        request,
        Completion<std::shared_ptr<ZuIMSGetOpListResponse>>(
            [weak, user, done = std::move(done)](std::shared_ptr<ZuIMSGetOpListResponse> reply,
                                                 ErrorPtr error) mutable {
                auto self = weak.lock();
                if (!self || error || !reply || reply->ackCode != 200) {
                    done(error ? error
                               : makeError(kMessageServiceDomain, reply ? reply->ackCode : -1,
                                           "the operation list was refused"));
                    return;
                }
                self->serviceQueue()->async([self, reply, user, done = std::move(done)]() mutable {
                    for (const auto& op : reply->data) {
                        self->applyRecall(ChatTypeCodes::getChatTypeByEChatType(op.chatType),
                                          op.chatId, static_cast<uint64_t>(op.s_basemsgid),
                                          static_cast<uint64_t>(op.s_msgid2));
                    }
                    // Written after the recalls were applied. If the program ends in between, the
                    // next sign-in asks for the same entries again instead of skipping them. An
                    // answer without a timestamp leaves the old one standing.
                    if (reply->timestamp > 0) {
                        (void)ConfigDAO(*self->environment_.porch)
                            .updateConfigByCharId(user, ZuBMCharacterType::User, kOpListKey,
                                                  std::to_string(reply->timestamp));
                    }
                    done(nullptr);
                });
            },
            makeError(kMessageServiceDomain, -1, "the operation list was dropped")));
}

void ZuBMMessageService::prepareLoginReady(Completion<void> done) {
    std::weak_ptr<ZuBMMessageService> weak = weak_from_this();
    // This sign-in's catching up below; a sign-out before it comes makes it do nothing.
    if (searchIndexer_) {
        searchIndexer_->start();
    }
    // Queued before the offline fetch begins, so the user's own waiting messages do not depend on
    // how that fetch goes.
    serviceQueue()->async([weak] {
        if (auto self = weak.lock()) {
            self->resendPending();
        }
    });
    // The recalls made meanwhile apply to messages the offline fetch stores, so they follow it.
    offlineManager_->fetch(Completion<void>([weak, done = std::move(done)](ErrorPtr error) mutable {
        auto self = weak.lock();
        if (!self) {
            done(error ? error : notSignedIn());
            return;
        }
        // The search index catches up once the sign-in's own work is done, off the service
        // queue, giving way to the store's other writers.
        std::weak_ptr<MessageSearchIndexer> indexer = self->searchIndexer_;
        // The operation list is fetched even when the offline fetch failed, since its recalls also
        // concern messages stored earlier.
        self->fetchOpList(
            Completion<void>([done = std::move(done), error, indexer](ErrorPtr listError) mutable {
                if (listError) {
                    LogHelper::logWithLevel(2, "operation list: " + listError->description);
                }
                // Runs whether or not the two fetches succeeded, because messages stored before
                // this sign-in may still need indexing.
                if (auto running = indexer.lock()) {
                    running->catchUp();
                }
                // Passes on the offline fetch's error. A failed operation list is logged above and
                // doesn't make the sign-in's preparation fail; its timestamp was not moved, so the
                // next sign-in asks again.
                done(error);
            }));
    }));
}

}  // namespace quenda
