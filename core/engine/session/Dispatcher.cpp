/*
 * Connects the client's calls to the server connection: logins go to the login master, sends and
 * look-ups become tasks on relay_, and socket events climb back through observer_. Connection
 * events feed the login master, which also sees each received packet first and decides whether it
 * goes on to the client. Packets that arrive while a login runs wait in held_, guarded by
 * deliveryMutex_, until the login's end handler delivers or drops them. init attaches the observer
 * and starts the relay, so it has to come before any traffic.
 */
#include "core/engine/session/Dispatcher.h"

#include <cstring>

#include "core/engine/BaseResponse.h"
#include "core/engine/DataCenter.h"
#include "core/engine/EngineUtil.h"
#include "core/engine/ICallback.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/UserQueryKey.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/ZuServerManager.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

// --- SocketEvtObserver -------------------------------------------------------------------------

void SocketEvtObserver::imEngineWillConnect(ZuServerManager*, uint32_t) {
    dispatcher_->onSocketWillConnect();
}
void SocketEvtObserver::imEngineDidConnectWithError(ZuServerManager*, uint32_t code, int32_t fast) {
    dispatcher_->onSocketConnected(code, fast);
}
void SocketEvtObserver::imEngineDidDisconnect(ZuServerManager*, uint32_t code) {
    dispatcher_->onSocketDisconnected(code);
}
void SocketEvtObserver::handleNotifyPacket(const uint8_t* data, uint64_t length,
                                           const std::shared_ptr<BaseResponse>& parsed) {
    dispatcher_->onSocketData(data, static_cast<size_t>(length), parsed);
}
void SocketEvtObserver::handleResponsePacket(const uint8_t* data, uint64_t length) {
    // A response comes unparsed, unlike a notify packet, so it is parsed here; from then on both
    // kinds take the same path through onSocketData.
    dispatcher_->onSocketData(data, static_cast<size_t>(length),
                              BaseResponse::parserResponse(data, static_cast<size_t>(length)));
}
void SocketEvtObserver::socketHeartbeatTimeOut() {
    dispatcher_->onHeartBeatTimeOut();
}
void SocketEvtObserver::socketReceiveHeartbeat() {
    dispatcher_->socketReceiveHeartbeat();
}
void SocketEvtObserver::socketReceiveNotifycation(uint32_t code, int32_t value, const uint8_t* data,
                                                  int32_t length) {
    dispatcher_->socketReceiveNotifycation(code, value, data, length);
}

// --- NetLink -----------------------------------------------------------------------------------

bool Dispatcher::NetLink::connect() {
    return server_.connect();
}
void Dispatcher::NetLink::disconnect() {
    server_.disconnect();
}
void Dispatcher::NetLink::sendData(const uint8_t* data, size_t length, int32_t destination) {
    server_.sendData(data, length, destination);
}
void Dispatcher::NetLink::getKeySeed(uint8_t* out) {
    server_.getKeySeed(out);
}
void Dispatcher::NetLink::loginToX(RecordedBlock cookie, int32_t length) {
    server_.login_to_x(std::move(cookie), length);
}
void Dispatcher::NetLink::loginToPublicAccount(RecordedBlock cookie, int32_t length) {
    server_.login_to_public_account(std::move(cookie), length);
}

void Dispatcher::CallHistory::dumpSelf() const {
    PrintLog("\nCallHistory");
    for (const auto& call : calls_) {
        PrintLog("\n%s", call.c_str());
    }
}

// --- Dispatcher --------------------------------------------------------------------------------

Dispatcher::Dispatcher(ZuServerManager& server, DataCenter& dataCenter, ZuCoreConfig& config,
                       std::chrono::milliseconds second)
    : server_(server),
      dataCenter_(dataCenter),
      relay_(second),
      link_(server),
      observer_(this),
      loginMaster_(relay_, link_, dataCenter, config) {
    // The end of a login is what releases or drops the packets in held_, so without this handler
    // they would stay there.
    loginMaster_.setLoginEndHandler([this](bool loggedIn) { onLoginEnd(loggedIn); });
}

// After deinit the relay is stopped a second time, and without init it is stopped though init
// never started it, so stop() has to tolerate both.
Dispatcher::~Dispatcher() {
    if (inited_) {
        deinit();
    }
    relay_.stop();
}

bool Dispatcher::init() {
    server_.Setup();
    // The observer is attached and the login master set up before the relay starts, so that tasks
    // run by the relay find both in place.
    server_.addDelegate(&observer_);
    loginMaster_.init();
    relay_.start();
    inited_ = true;
    return true;
}

bool Dispatcher::deinit() {
    // The relay goes first because its tasks call into server_, which the next step tears down.
    relay_.stop();
    server_.Destory();
    inited_ = false;
    return true;
}

bool Dispatcher::login(const _LoginInfo_T* info, ILoginCallback* callback) {
    return loginMaster_.login(info, callback);
}
bool Dispatcher::logout() {
    return loginMaster_.logout();
}
bool Dispatcher::offline() {
    return loginMaster_.offline();
}
bool Dispatcher::cancel() {
    return loginMaster_.cancel();
}
bool Dispatcher::login2X(const uint8_t* data, int32_t length) {
    return loginMaster_.login2X(data, length);
}
bool Dispatcher::loginToPublicAccount(const uint8_t* cookie, int32_t length) {
    return loginMaster_.loginToPublicAccount(cookie, length);
}
void Dispatcher::networkChanged(_NetworkChange_T change) {
    loginMaster_.networkChanged(change);
}
void Dispatcher::set_state_callback(ILoginCallback* callback) {
    loginMaster_.set_callback(callback);
}
void Dispatcher::set_notify_callback(IEvtCallback* callback) {
    // Readers load this pointer once into a local and test that copy, so a change to null between
    // test and call does no harm. A call already under way may still use the previous callback
    // after this returns, so that object has to live on until such calls are over.
    callback_.store(callback);
}

// Copies the message, so the caller's buffer is needed only until the return. The result is true
// even for a send that fails later; a refusal reaches the client through onError with
// kCodeSendRefused.
bool Dispatcher::transmit(const _DirectMessage_T* message, int32_t destination) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (message != nullptr && message->data != nullptr && message->len > 0) {
        bytes->assign(message->data, message->data + message->len);
    }
    // The extra zero byte is not part of the message, which is why later steps use size() - 1:
    // three bytes are stored as four and sent as three. A null or empty message becomes a lone
    // zero with length 0.
    bytes->push_back(0);
    relay_.post([this, bytes, destination] { doTransmit(bytes, destination); });
    return true;
}

void Dispatcher::doTransmit(const std::shared_ptr<std::vector<uint8_t>>& message,
                            int32_t destination) {
    // Reading the flag also clears it, so one call of forcesendfail spoils one send. It is used up
    // even when the send would have been refused anyway.
    const bool forced = forceSendFail_.exchange(false);
    if (!forced && loginMaster_.isLoggedIn() &&
        server_.sendData(message->data(), message->size() - 1, destination)) {
        return;
    }
    // Told apart here, where the connection's state is known: the client may not have heard
    // yet that the connection went. A forced failure stands for a lost connection.
    const bool notConnected = forced || !loginMaster_.isLoggedIn() ||
                              server_.socket().state() != ZuSocket::kStateConnected;
    // Cause 0 is left for the case where the login stands and the socket is connected, yet
    // sendData still answered false.
    reportSendRefused(*message, notConnected ? kSendRefusedNotConnected : 0);
}

void Dispatcher::reportSendRefused(const std::vector<uint8_t>& message, int32_t cause) {
    // The refused packet goes back with the notice, so its sender can answer its request now
    // instead of at the request's time-out.
    if (IEvtCallback* callback = callback_.load()) {
        // The bytes belong to the relay task, so the callback has to copy what it wants to keep.
        // The length leaves out the added zero.
        callback->onError(kCodeSendRefused, cause, message.data(),
                          static_cast<int32_t>(message.empty() ? 0 : message.size() - 1));
    }
}

void Dispatcher::sendKeepAlive() {
    server_.notifiedSendKeepAlive();
}

int32_t Dispatcher::relocate_ip(const char* cfg) {
    return server_.relocate_ip(cfg != nullptr ? cfg : "");
}

const char* Dispatcher::get_connection_stat() {
    return server_.get_connection_stat();
}

// The name is copied because the look-up runs later on the relay, when the caller's buffer may be
// gone.
void Dispatcher::dnsLookup(const uint8_t* name, int32_t length, int32_t tag) {
    std::string copy;
    if (name != nullptr && length > 0) {
        copy.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
        // Cuts the copy at its first zero byte, without reading past the end when there is none:
        // the five bytes "ab", zero, "cd" become "ab".
        copy.resize(strnlen(copy.c_str(), copy.size()));
    }
    relay_.post([this, copy, length, tag] { server_.dnsLookup(copy.c_str(), length, tag); });
}

int32_t Dispatcher::encryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out,
                                int32_t flag) {
    PrintLog("\nencryptData: indata, type=%d, flag=%d, %s", type, flag, GetNowTime1().c_str());
    PrintArray(in, length);
    if (in == nullptr || out == nullptr || length < 0) {
        return -1;
    }
    // The caller gives room for twice the input and 50 bytes.
    uint32_t outLength = static_cast<uint32_t>(length) * 2 + 50;
    // outLength goes in as the room of out and comes back as the size of the result. For 100 bytes
    // in, the room is 250; the method then returns the resulting size, or the negative error
    // unchanged.
    const int32_t result = server_.aesEncrptDatawithType(in, static_cast<uint32_t>(length), out,
                                                         &outLength, type, flag);
    return result < 0 ? result : static_cast<int32_t>(outLength);
}

int32_t Dispatcher::decryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out,
                                int32_t flag) {
    PrintLog("\ndecryptData: indata, type=%d, flag=%d, %s", type, flag, GetNowTime1().c_str());
    // This branch has to stay ahead of PrintArray, or the key's bytes would land in the log. It
    // also takes another decryption route, which ignores flag.
    if (type == DEST_USER_QUERY_KEY) {
        // A user-query key: its length only.
        PrintLog("\nbuffer: len=%d, (key not shown)", length);
        if (length < 1) {
            return 0;
        }
        return GlobaldecryptData(in, length, type, out);
    }
    PrintArray(in, length);
    if (in == nullptr || out == nullptr || length < 0) {
        return -1;
    }
    // The same room as in encryptData, so out must really hold it: 10 bytes in means up to 70
    // bytes out.
    uint32_t outLength = static_cast<uint32_t>(length) * 2 + 50;
    const int32_t result = server_.aesDecrptDatawithType(in, static_cast<uint32_t>(length), out,
                                                         &outLength, type, flag);
    return result < 0 ? result : static_cast<int32_t>(outLength);
}

void Dispatcher::forcesendfail() {
    forceSendFail_.store(true);
}

void Dispatcher::dumpSelf() {
    PrintLog("Dump(core): %s", GetNowTime1().c_str());
    history_.dumpSelf();
    loginMaster_.dumpSelf();
    dataCenter_.dumpSelf();
    server_.dumpSelf();
    DumpMemoryRecord();
}

// --- events ------------------------------------------------------------------------------------

void Dispatcher::onSocketConnected(uint32_t code, int32_t value) {
    // The value passed along on success tells the login master whether this was a fast login. On
    // failure the particular code is dropped, and the login master learns only that the attempt
    // failed.
    if (code == kCodeOk) {
        loginMaster_.onNetworkEvent(NetworkEvent::SocketConnected, value);
    } else {
        loginMaster_.onNetworkEvent(NetworkEvent::SocketConnectFailed, 0);
    }
}

void Dispatcher::onSocketDisconnected(uint32_t code) {
    loginMaster_.onNetworkEvent(NetworkEvent::SocketClosed, static_cast<int32_t>(code));
}

void Dispatcher::onHeartBeatTimeOut() {
    loginMaster_.onNetworkEvent(NetworkEvent::KeepAliveTimedOut, 0);
}

void Dispatcher::socketReceiveHeartbeat() {
    if (IEvtCallback* callback = callback_.load()) {
        callback->onError(kCodeKeepAliveAnswer, 0, nullptr, 0);
    }
}

void Dispatcher::onSocketData(const uint8_t* data, size_t length,
                              const std::shared_ptr<BaseResponse>& parsed) {
    // The login master looks first, because a packet may be the answer to its own request; such a
    // packet is consumed and never reaches the client.
    const LoginMaster::PacketUse use = loginMaster_.onNetworkData(parsed);
    if (use == LoginMaster::PacketUse::Consumed) {
        return;
    }
    std::optional<KeyInfo> keys;
    if (use == LoginMaster::PacketUse::PassOnWithKeys) {
        // The keys are copied now and travel with the packet, since it may wait in held_ while the
        // data centre's keys change.
        keys = dataCenter_.keyinfo();
    }
    // The lock is kept through deliver, so packets reach the client one at a time and in order.
    // The client's callback therefore runs under it, and must not wait for another thread that
    // needs this lock.
    std::lock_guard lock(deliveryMutex_);
    // While a login runs, until its LOGGEDIN has been reported and until what waited has gone
    // out, packets wait their turn.
    const bool loggedIn = loginMaster_.isLoggedIn();
    // The first test keeps the order: if packet A waits and the login completes, packet B arriving
    // before onLoginEnd has run must queue behind A instead of overtaking it. The last test keeps
    // data from reaching the client before it has heard that it is logged in.
    if (!held_.empty() || (!loggedIn && loginMaster_.isLoginFsmActive()) ||
        (loggedIn && !loginMaster_.isLoggedInReported())) {
        held_.push_back({std::vector<uint8_t>(data, data + length), std::move(keys)});
        return;
    }
    // Nothing is waiting and no login is running here, so no later event would release the packet.
    if (!loggedIn) {
        PrintLog("\nincoming data under non-loggedin state (%d bytes discarded)\r\n",
                 static_cast<int>(length));
        return;
    }
    deliver(data, length, keys);
}

void Dispatcher::onLoginEnd(bool loggedIn) {
    std::lock_guard lock(deliveryMutex_);
    if (!loggedIn) {
        if (!held_.empty()) {
            PrintLog("\nlogin ended without success: %d waiting packets discarded",
                     static_cast<int>(held_.size()));
        }
        // Packets held for a failed login are dropped, so that they cannot surface in the next
        // one.
        held_.clear();
        return;
    }
    while (!held_.empty()) {
        // The packet is moved out before its delivery, so its bytes stay valid for the whole call.
        // Packets arriving meanwhile block on deliveryMutex_ and follow once the queue is empty.
        const HeldPacket packet = std::move(held_.front());
        held_.pop_front();
        deliver(packet.bytes.data(), packet.bytes.size(), packet.keys);
    }
}

// Hands over the keys first, as two notices numbered 0 and 1, so that the client has them before
// the packet they came with. The pointers are good only during the calls. Without a callback both
// keys and packet are lost.
void Dispatcher::deliver(const uint8_t* data, size_t length, const std::optional<KeyInfo>& keys) {
    IEvtCallback* callback = callback_.load();
    if (keys && callback != nullptr) {
        callback->onError(kCodeUserQueryKey, 0,
                          reinterpret_cast<const uint8_t*>(keys->userquerykey0.data()),
                          static_cast<int32_t>(keys->userquerykey0.size()));
        callback->onError(kCodeUserQueryKey, 1,
                          reinterpret_cast<const uint8_t*>(keys->userquerykey1.data()),
                          static_cast<int32_t>(keys->userquerykey1.size()));
    }
    if (callback != nullptr) {
        callback->notify(data, static_cast<int32_t>(length));
    } else {
        PrintLog("\nno callback, socket data (%d bytes) lost!", static_cast<int>(length));
    }
}

void Dispatcher::socketReceiveNotifycation(uint32_t code, int32_t sub, const uint8_t* data,
                                           int32_t length) {
    PrintLog("\nsocketReceiveNotifycation code: %d", static_cast<int>(code));
    // While the login request targets server 1, these two codes are the outcome of a login step,
    // so they go to the login master and the client does not see them. With another target the
    // same codes reach the client through onError.
    if ((code == kCodePublicAccountConnected || code == kCodePublicAccountRefused) &&
        dataCenter_.loginReq().target_server == 1) {
        loginMaster_.onNetworkEvent(code == kCodePublicAccountConnected
                                        ? NetworkEvent::XConnected
                                        : NetworkEvent::XConnectFailed,
                                    0);
        return;
    }
    IEvtCallback* callback = callback_.load();
    if (callback == nullptr) {
        return;
    }
    if (code == kCodeDnsAnswer) {
        callback->onDnsLookup(data, length, sub);
    } else {
        callback->onError(code, sub, data, length);
    }
}

}  // namespace quenda::engine
