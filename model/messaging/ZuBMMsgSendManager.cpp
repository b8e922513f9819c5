#include "model/messaging/ZuBMMsgSendManager.h"

#include <vector>

#include "model/entity/ZuBMBaseCharacter.h"
#include "model/protocol/ZUIMSClient.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSObject.h"
#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

constexpr const char* kSendManagerDomain = "ZuBMMsgSendManager";

std::string joinUids(const std::vector<UserId>& uids) {
    std::string out;
    for (const UserId& uid : uids) {
        if (!out.empty()) {
            out += ',';
        }
        out += std::to_string(uid.value());
    }
    return out;
}

void fill(ZUIMSMsgRequestObject& request, const MsgRequestFields& fields) {
    request.chatType = fields.chatType;
    request.toUID = UserId(fields.toUID);
    request.time = static_cast<int64_t>(fields.time);
    request.baseMsgID = MessageId(fields.baseMsgID);
    request.msgID = static_cast<int64_t>(fields.msgID);
    request.subID = fields.subID;
    request.nextSubID = fields.nextSubID;
    request.atUids = joinUids(fields.atUids);
    request.body = fields.body;
}

// The answer of a message that went out and is let go without an answer that decides it.
ErrorPtr undecided(const std::string& why) {
    return makeError(kSendManagerDomain, ZuBMMsgSendManager::kUndecidedCode,
                     why + "; it goes again at the next sign-in");
}

}  // namespace

ZuBMMsgSendManager::ZuBMMsgSendManager(MessagingEnvironment environment, StatusBlock onStatus)
    : environment_(std::move(environment)), onStatus_(std::move(onStatus)) {}

ZuBMMsgSendManager::~ZuBMMsgSendManager() {
    // What went out and is still held is no failure even now (what never went out reports its
    // answer lost).
    auto letGoAtTheEnd = [](Pending& pending) {
        if (pending.wentOut && pending.answer) {
            pending.answer(MsgRequestAck{}, undecided("no answer before the end"));
        }
    };
    for (auto& [key, pending] : aside_) {
        letGoAtTheEnd(pending);
    }
    for (auto& [key, queue] : queues_) {
        for (auto& pending : queue) {
            letGoAtTheEnd(pending);
        }
    }
}

bool ZuBMMsgSendManager::isUndecided(const ErrorPtr& error) {
    return error && error->domain == kSendManagerDomain && error->code == kUndecidedCode;
}

ZuBMMsgSendManager::HeldKey ZuBMMsgSendManager::heldKeyOf(const ZuBMMessage& message) {
    return {ChatKey{message.chatType(), message.opposite() ? message.opposite()->uid() : 0},
            message.messageId()};
}

bool ZuBMMsgSendManager::enqueue(ZuBMMessagePtr message,
                                 std::optional<SecurityVerification> verification,
                                 Completion<MsgRequestAck> answer, std::optional<double> queuedAt) {
    Pending pending{std::move(message), std::move(verification), std::move(answer),
                    queuedAt.value_or(environment_.nowSeconds())};
    const auto& m = pending.message;
    const HeldKey held = heldKeyOf(*m);
    std::unique_lock lock(mutex_);
    if (held.rowId > 0 && !held_.insert(held).second) {
        lock.unlock();
        pending.answer(MsgRequestAck{},
                       makeError(kSendManagerDomain, -3, "the message is queued already"));
        return false;
    }
    // Taken back from the store it may read "in flight": it went out before (the server may
    // hold it), so it stays so, and its wait starts now, on this connection. Anything else
    // waits until it goes out.
    if (m->status() == ZuBMMessageStatus::Sending) {
        pending.wentOut = true;
        pending.queuedAt = environment_.nowSeconds();
    } else {
        m->setStatus(ZuBMMessageStatus::Waiting);
    }
    queues_[held.chat].push_back(std::move(pending));
    scheduleLocked();
    return true;
}

std::set<ZuBMMsgSendManager::HeldKey> ZuBMMsgSendManager::heldMessages() const {
    std::lock_guard lock(mutex_);
    return held_;
}

void ZuBMMsgSendManager::scheduleLocked() {
    if (tickHandle_) {
        return;
    }
    // The loop keeps its 60 ms beat while it rests: it wakes at the next beat, not 60 ms after
    // the message came.
    const auto sinceStart = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - loopStart_);
    const auto delay = kTick - sinceStart % kTick;
    std::weak_ptr<ZuBMMsgSendManager> weak = weak_from_this();
    tickHandle_ = environment_.requestTimer().after(delay, [weak] {
        if (auto self = weak.lock()) {
            {
                std::lock_guard lock(self->mutex_);
                self->tickHandle_.reset();
            }
            self->tick();
        }
    });
}

void ZuBMMsgSendManager::tick() {
    std::vector<std::pair<Pending, ChatKey>> toSend;
    std::vector<Pending> expired;
    {
        std::lock_guard lock(mutex_);
        const double now = environment_.nowSeconds();
        for (auto it = queues_.begin(); it != queues_.end();) {
            auto& queue = it->second;
            while (!queue.empty() && now - queue.front().queuedAt >= kMaxWaitSeconds) {
                if (queue.front().wentOut) {
                    // The server may hold it: no failure. It makes way for the messages behind
                    // it and goes again at the next connection.
                    LogHelper::logWithLevel(
                        2, "a message sent without an answer for 600 s waits for the next "
                           "connection: " +
                               std::to_string(queue.front().message->c_basemsgid()));
                    aside_.emplace_back(it->first, std::move(queue.front()));
                } else {
                    expired.push_back(std::move(queue.front()));
                }
                queue.pop_front();
            }
            if (!queue.empty() && !inFlight_.contains(it->first)) {
                inFlight_.insert(it->first);
                toSend.emplace_back(std::move(queue.front()), it->first);
                queue.pop_front();
            }
            it = queue.empty() ? queues_.erase(it) : std::next(it);
        }
        if (!queues_.empty()) {
            scheduleLocked();
        }
    }
    for (auto& pending : expired) {
        LogHelper::logWithLevel(2, "a message waited too long to be sent: " +
                                       std::to_string(pending.message->c_basemsgid()));
        finish(pending, std::nullopt, {},
               makeError(kSendManagerDomain, 408, "the message waited too long to be sent"));
    }
    for (auto& [pending, key] : toSend) {
        send(std::move(pending), key);
    }
}

void ZuBMMsgSendManager::requeue(Pending pending, ChatKey chat) {
    std::lock_guard lock(mutex_);
    inFlight_.erase(chat);
    queues_[chat].push_front(std::move(pending));
    scheduleLocked();
}

void ZuBMMsgSendManager::resumeAside() {
    std::lock_guard lock(mutex_);
    if (aside_.empty()) {
        return;
    }
    const double now = environment_.nowSeconds();
    // Back to the head of their queues, in the order they were set aside.
    for (auto it = aside_.rbegin(); it != aside_.rend(); ++it) {
        it->second.queuedAt = now;
        queues_[it->first].push_front(std::move(it->second));
    }
    aside_.clear();
    scheduleLocked();
}

void ZuBMMsgSendManager::send(Pending pending, ChatKey chat) {
    auto client = environment_.client;
    if (!client) {
        if (pending.wentOut) {
            letGo(pending, chat, "not signed in");
        } else {
            finish(pending, chat, {}, makeError(kSendManagerDomain, -1, "not signed in"));
        }
        return;
    }
    if (client->getCurrentUserID() == 0 || !client->serverConnected()) {
        // An outage: the message waits for the next sign-in (or its 600 s).
        requeue(std::move(pending), chat);
        return;
    }
    // A message sent again after a lost connection is in flight already as the user sees it.
    pending.wentOut = true;
    if (pending.message->status() != ZuBMMessageStatus::Sending) {
        pending.message->setStatus(ZuBMMessageStatus::Sending);
        if (onStatus_) {
            onStatus_(pending.message, MessageChange::sendStatusOf(*pending.message));
        }
    }
    const MsgRequestFields fields =
        pending.verification ? pending.message->getTempMsgRequestObj(*pending.verification)
                             : pending.message->getMsgRequestObj();
    std::weak_ptr<ZuBMMsgSendManager> weak = weak_from_this();
    // The request's reply handler owns the message from here: it requeues or finishes it.
    auto done = Completion<std::shared_ptr<ZUIMSMsgRequestResponse>>(
        [weak, held = std::move(pending), chat](std::shared_ptr<ZUIMSMsgRequestResponse> reply,
                                                ErrorPtr error) mutable {
            MsgRequestAck ack;
            if (reply) {
                ack.code = reply->ackCode;
                ack.s_basemsgid = reply->sBasemsgid.value();
                ack.s_msgid = reply->sMsgid2.value();
                ack.s_msgid2 = reply->sMsgid2.value();
            }
            if (!error && ack.code != 200) {
                error = makeError(kSendManagerDomain, ack.code,
                                  "the server did not accept the message");
            }
            auto self = weak.lock();
            if (self && !reply && error) {
                // No answer, in time or at all (the connection went): the server may or may not
                // have the message, so it is no failure. It goes again with the same client ids,
                // which the server answers with the ids it gave first: at once while the
                // connection is up, else once the user is signed in again; an answer to the
                // earlier request that still comes finds nothing waiting for it. A refusal for
                // want of a connection never left: the client may not have heard yet that the
                // connection went, so it is not asked.
                auto client = self->environment_.client;
                if (client && (isRequestTimeout(error) || !client->serverConnected() ||
                               isNotConnectedRefusal(error))) {
                    self->requeue(std::move(held), chat);
                    return;
                }
            }
            if (!reply && error) {
                // Any other end without an answer (the request dropped at sign-out): it went
                // out, so no failure either; the next sign-in sends it again.
                if (self) {
                    self->letGo(held, chat, error->description);
                } else if (held.answer) {
                    held.answer(ack, undecided("no answer: " + error->description));
                }
                return;
            }
            if (self) {
                self->finish(held, chat, ack, std::move(error));
            } else if (held.answer) {
                held.answer(ack, error);
            }
        },
        makeError(kSendManagerDomain, -1, "the request was dropped"));
    if (fields.verification) {
        ZUIMSTMsgRequestObject request;
        fill(request, fields);
        request.verifyURL = fields.verification->url;
        request.verifyTime = std::to_string(fields.verification->time);
        request.verifyPeriod = fields.verification->period;
        request.verifyCode = fields.verification->code;
        client->messageModule().messageTMsgRequestWithParam(request, std::move(done));
    } else {
        ZUIMSMsgRequestObject request;
        fill(request, fields);
        client->messageModule().messageMsgRequestWithParam(request, std::move(done));
    }
}

void ZuBMMsgSendManager::finish(Pending& pending, std::optional<ChatKey> chat, MsgRequestAck ack,
                                ErrorPtr error) {
    const HeldKey held = heldKeyOf(*pending.message);
    if (error) {
        pending.message->setStatus(ZuBMMessageStatus::Failed);
    } else {
        if (ack.s_basemsgid != 0) {
            pending.message->setS_basemsgid(ack.s_basemsgid);
        }
        pending.message->setS_msgid(ack.s_msgid);
        pending.message->setS_msgid2(ack.s_msgid2);
        pending.message->setStatus(ZuBMMessageStatus::Sent);
    }
    if (onStatus_) {
        onStatus_(pending.message, MessageChange::sendStatusOf(*pending.message));
    }
    {
        std::lock_guard lock(mutex_);
        held_.erase(held);
        if (chat && inFlight_.erase(*chat) > 0 && queues_.contains(*chat)) {
            scheduleLocked();
        }
    }
    if (pending.answer) {
        pending.answer(ack, std::move(error));
    }
}

void ZuBMMsgSendManager::letGo(Pending& pending, std::optional<ChatKey> chat,
                               const std::string& why) {
    LogHelper::logWithLevel(2, "a message that went out is left in flight (" + why +
                                   "): " + std::to_string(pending.message->c_basemsgid()));
    {
        std::lock_guard lock(mutex_);
        held_.erase(heldKeyOf(*pending.message));
        if (chat && inFlight_.erase(*chat) > 0 && queues_.contains(*chat)) {
            scheduleLocked();
        }
    }
    if (pending.answer) {
        pending.answer(MsgRequestAck{}, undecided("no answer: " + why));
    }
}

void ZuBMMsgSendManager::logout() {
    std::map<ChatKey, std::deque<Pending>> dropped;
    std::vector<std::pair<ChatKey, Pending>> aside;
    {
        std::lock_guard lock(mutex_);
        tickHandle_.reset();
        dropped.swap(queues_);
        aside.swap(aside_);
    }
    for (auto& [key, pending] : aside) {
        letGo(pending, std::nullopt, "signed out");
    }
    for (auto& [key, queue] : dropped) {
        for (auto& pending : queue) {
            if (pending.wentOut) {
                letGo(pending, std::nullopt, "signed out");
            } else {
                finish(pending, std::nullopt, {}, makeError(kSendManagerDomain, -1, "signed out"));
            }
        }
    }
}

size_t ZuBMMsgSendManager::queuedCount() const {
    std::lock_guard lock(mutex_);
    size_t n = inFlight_.size() + aside_.size();
    for (const auto& [key, queue] : queues_) {
        n += queue.size();
    }
    return n;
}

}  // namespace quenda
