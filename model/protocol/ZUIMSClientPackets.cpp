/*
 * Moves packets and server events between callers and the engine session. A request with a
 * callback is entered in the sending cache under its sequence number before it is posted; an
 * acknowledgement, a refusal, a time-out or a shutdown then ends the wait. Incoming packets that
 * are not acknowledgements go to the module registered for their command. The cache has its own
 * mutex, while held events and the observer share lock_; callbacks and observer calls are made
 * after these locks are released.
 */
#include "model/protocol/ZUIMSClient.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/engine/ICallback.h"
#include "core/engine/ZuCoreTypes.h"
#include "core/engine/session/ZuCoreEnv.h"
#include "core/engine/session/ZuCoreSession.h"
#include "model/protocol/PacketInbox.h"
#include "model/protocol/PacketLog.h"
#include "model/protocol/SocialModules.h"
#include "model/protocol/ZUIMSClientInternals.h"
#include "model/protocol/ZUIMSConfigModule.h"
#include "model/protocol/ZUIMSEventModule.h"
#include "model/protocol/ZUIMSMediaServerModules.h"
#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSNetworkMonitorMoudle.h"
#include "model/protocol/ZUIMSObject.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "model/protocol/ZUIMSSecurityModule.h"
#include "model/protocol/ZUIMSTimestampModule.h"
#include "model/protocol/ZUIMSUserModule.h"
#include "model/protocol/ZUIMSUtilModule.h"
#include "runtime/execution/ExecutionHelper.h"
#include "runtime/log/LogHelper.h"
#include "runtime/logupload/LogUpload.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Thread.h"

namespace quenda {

using namespace engine;
using namespace zuims_client_detail;

namespace {

ErrorPtr refusedError(bool notConnected) {
    return notConnected ? makeError(kServerErrorDomain, kSendRefusedNotConnectedCode,
                                    "send refused: not connected")
                        : makeError(kServerErrorDomain, -1, "send refused");
}

}  // namespace

// ---- Sending ---------------------------------------------------------------------------------

uint32_t ZUIMSClient::getNextSeq() {
    // The engine's counter is used while a session exists; without one, localSeq_ fills in, so
    // that a packet can still be built and then refused by sendPacket.
    uint32_t seq = 0;
    if (withSession([&](ZuCoreSession& session) { seq = session.seq(); })) {
        return seq;
    }
    return localSeq_++;
}

// With now set, the callback fails on the calling thread before this returns; otherwise it is
// moved to the global queue and the caller's object is left moved-from. Without a callback, the
// log line is the only trace.
void ZUIMSClient::refuse(Completion<ZUIMSPacketPtr>& callback, const char* why, bool now,
                         bool notConnected) {
    LogHelper::logWithLevel(1, why);
    if (!callback) {
        return;
    }
    if (now) {
        callback.fail(refusedError(notConnected));
        return;
    }
    ExecutionHelper::invokeQueue(DispatchQueue::global(),
                                 [callback = std::move(callback), notConnected]() mutable {
                                     callback.fail(refusedError(notConnected));
                                 });
}

void ZUIMSClient::sendPacket(const ZUIMSPacketPtr& packet, Completion<ZUIMSPacketPtr> callback) {
    if (!serverConnected_) {
        refuse(callback, "server unconnected now", false, true);
        return;
    }
    if (packet->type == 1 && !pubAccountConnected_) {
        refuse(callback, "pubAccount server unconnected now", false, false);
        return;
    }
    // The empty function only asks whether a session exists. The session can still vanish before
    // the post below, which is why the result is checked again there.
    if (!withSession([](ZuCoreSession&) {})) {
        refuse(callback, "server shutdown", true, false);
        return;
    }
    const std::string bytes = packet->getPacketBuffer();
    if (callback) {
        // Registered before posting, so that a quick acknowledgement already finds its entry in
        // handlePacket.
        auto waiting =
            std::make_shared<TimeoutableCallback>(std::move(callback), packet->iSeq, sendingCache_);
        std::shared_ptr<TimeoutableCallback> replaced;
        {
            std::lock_guard lock(sendingCache_->mutex);
            auto& slot = sendingCache_->entries[packet->iSeq];
            replaced = std::move(slot);
            slot = waiting;
        }
        // A request replaced under the same number can no longer be matched: it ends now.
        if (replaced) {
            replaced->doTimeout();
        }
        waiting->startTimeout(*options_.timer, options_.requestTimeout);
        // A shutdown that cleared the table before this entry arrived will answer nothing.
        if (isShutdown()) {
            waiting->doTimeout();
            return;
        }
    }
    PacketLog::logSendPacket(*packet);
    // The message only points into bytes, so bytes must stay alive and unchanged until the post
    // has returned.
    const _DirectMessage_T message{reinterpret_cast<const uint8_t*>(bytes.data()),
                                   static_cast<int32_t>(bytes.size())};
    bool posted = false;
    withSession([&](ZuCoreSession& session) {
        posted = session.postMessageWithType(&message,
                                             packet->type == 1 ? DEST_PUBLIC_ACCOUNT : DEST_SERVER);
    });
    if (!posted) {
        // A waiting request still hears its time-out.
        LogHelper::logWithLevel(1, "send packet failed");
    }
}

// Reads the refused bytes back into a packet to recover the sequence number, the link to the
// waiting request. Packets sent without a callback have no entry and end here quietly.
void ZUIMSClient::onSendRefused(const uint8_t* data, int32_t length, bool notConnected) {
    ZUIMSPacket packet;
    if (!packet.parseFromBuffer(data, length)) {
        return;
    }
    std::shared_ptr<TimeoutableCallback> waiting;
    {
        std::lock_guard lock(sendingCache_->mutex);
        auto it = sendingCache_->entries.find(packet.iSeq);
        if (it != sendingCache_->entries.end()) {
            // Copied, not moved: the entry stays in the table at this point, whereas handlePacket
            // takes it out.
            waiting = it->second;
        }
    }
    if (!waiting) {
        return;
    }
    LogHelper::logWithLevel(1, "send refused by the engine, seq " + std::to_string(packet.iSeq));
    // Answered off the engine's relay thread, which must not run the caller's code.
    ExecutionHelper::invokeQueue(DispatchQueue::global(),
                                 [waiting, notConnected] {
                                     waiting->refuse(refusedError(notConnected));
                                 });
}

size_t ZUIMSClient::pendingRequestCount() const {
    std::lock_guard lock(sendingCache_->mutex);
    return sendingCache_->entries.size();
}

// Times out what is waiting at this moment. The shared pointers are copied under the lock and
// doTimeout runs after it, so the second loop does not depend on the table staying unchanged.
void ZUIMSClient::cleanSendCache() {
    std::vector<std::shared_ptr<TimeoutableCallback>> waiting;
    {
        std::lock_guard lock(sendingCache_->mutex);
        for (auto& [seq, callback] : sendingCache_->entries) {
            waiting.push_back(callback);
        }
    }
    for (auto& callback : waiting) {
        callback->doTimeout();
    }
}

void ZUIMSClient::handleDataArrivedWithData(std::vector<uint8_t> data) {
    inbox_->push(std::move(data));
}

void ZUIMSClient::handlePacket(const std::vector<uint8_t>& data) {
    auto packet = std::make_shared<ZUIMSPacket>();
    packet->parseFromBuffer(data.data(), static_cast<int64_t>(data.size()));
    PacketLog::logRecvPacket(*packet);
    if (packet->bAck) {
        std::shared_ptr<TimeoutableCallback> waiting;
        {
            std::lock_guard lock(sendingCache_->mutex);
            auto it = sendingCache_->entries.find(packet->iSeq);
            if (it != sendingCache_->entries.end()) {
                // Taking the entry out under the lock means a second acknowledgement with the same
                // number finds nothing. The callback runs after the unlock, so it may call
                // sendPacket, which takes the same mutex.
                waiting = std::move(it->second);
                sendingCache_->entries.erase(it);
            }
        }
        if (waiting) {
            waiting->callback(packet);
        }
        return;
    }
    dispatchNotice(packet);
}

// Unknown commands return silently, while a missing method header or a method the module does not
// take is logged. The && keeps *method from being read when the header is absent.
void ZUIMSClient::dispatchNotice(const ZUIMSPacketPtr& packet) {
    const auto module = modules_.find(packet->wsCmd);
    if (module == modules_.end()) {
        return;
    }
    const auto method = packet->getHeader("method");
    const bool handled = method && module->second->handleNotice(*method, packet);
    if (!handled) {
        LogHelper::logWithLevel(1, "notice dropped: " + packet->wsCmd + " " +
                                       method.value_or(std::string("(no method)")));
    }
}

std::shared_ptr<ZUIMSMoudle> ZUIMSClient::moduleNamed(std::string_view ns) const {
    const auto module = modules_.find(ns);
    return module == modules_.end() ? nullptr : module->second;
}

void ZUIMSClient::registerModuleFactory(std::string ns, ModuleFactory factory) {
    std::lock_guard lock(moduleFactoriesMutex());
    moduleFactoriesLocked()[std::move(ns)] = std::move(factory);
}

ZUIMSMoudle* ZUIMSClient::moduleForNamespace(std::string_view cmd) const {
    const auto module = modules_.find(cmd);
    return module == modules_.end() ? nullptr : module->second.get();
}

void ZUIMSClient::dispatchOfflineSysMsg(ZUIMSPacketPtr packet) {
    if (!packet) {
        return;
    }
    std::weak_ptr<ZUIMSClient> weak = weak_from_this();
    // The weak pointer lets the client be destroyed while the operation is queued; the notice is
    // then dropped. Standard exceptions are caught here so that a failing handler does not throw
    // into the queue.
    dataQueue_->addOperation([weak, packet] {
        if (auto self = weak.lock()) {
            try {
                self->dispatchNotice(packet);
            } catch (const std::exception& e) {
                LogHelper::logWithLevel(3, std::string("notice handling failed: ") + e.what());
            }
        }
    });
}

// Keeps events in order when the observer comes late. With A and B held and an observer now set, C
// is appended behind them and this call starts the hand-over, so C cannot overtake. While a
// hand-over runs, or with no observer, the event is just stored. With nothing held, it goes
// straight to the observer on this thread.
void ZUIMSClient::dispatchServerEvent(const ZUIMSEventPtr& event) {
    std::shared_ptr<ZUIMSObserver> observer;
    {
        std::lock_guard lock(lock_);
        observer = observer_.lock();
        if (!observer || !heldEvents_.empty() || handingOver_) {
            // Behind the held ones: nobody takes it yet, or they go first.
            if (heldEvents_.size() >= kHeldEventLimit) {
                LogHelper::logWithLevel(2, "server event dropped: too many held");
                return;
            }
            heldEvents_.push_back(event);
            if (!observer || handingOver_) {
                return;
            }
            handingOver_ = true;
            // Clearing the local pointer selects the hand-over branch below, outside the lock;
            // handingOver_ is set first so that other threads just append meanwhile.
            observer.reset();
        }
    }
    if (observer) {
        observer->onServerEvent(event);
    } else {
        handOverHeldEvents();
    }
}

}  // namespace quenda
