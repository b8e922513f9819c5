#include "core/engine/session/Dispatcher.h"

#include <cstring>

#include "core/engine/DataCenter.h"
#include "core/engine/EngineUtil.h"
#include "core/engine/ICallback.h"
#include "core/engine/session/IMNetManager.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/UserQueryKey.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/ZuServerManager.h"
#include "model/runtime/LogHelper.h"

namespace quenda::engine {

namespace {
// Process-wide, like the server manager it guards: the next send fails.
std::atomic<bool> forceSendFail{false};
}  // namespace

// --- SocketEvtObserver -------------------------------------------------------------------------

void SocketEvtObserver::imEngineWillConnect(ZuServerManager*, uint32_t) {
    dispatcher_->onSocketWillConnect();
}
void SocketEvtObserver::imEngineDidConnectWithError(ZuServerManager*, uint32_t code, int32_t fast) {
    dispatcher_->onSocketConnected(code, fast);
}
void SocketEvtObserver::imEngineDidDisconnect(ZuServerManager*, uint32_t) {
    dispatcher_->onSocketDisconnected();
}
void SocketEvtObserver::handleNotifyPacket(const uint8_t* data, uint64_t length) {
    dispatcher_->onSocketData(data, static_cast<size_t>(length));
}
void SocketEvtObserver::handleResponsePacket(const uint8_t* data, uint64_t length) {
    dispatcher_->onSocketData(data, static_cast<size_t>(length));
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

ZuServerManager* Dispatcher::server() {
    return IMNetManager::instance().GetZuServer();
}

bool Dispatcher::NetLink::connect() {
    return server()->connect();
}
void Dispatcher::NetLink::disconnect() {
    server()->disconnect();
}
void Dispatcher::NetLink::sendData(const uint8_t* data, size_t length, int32_t destination) {
    server()->sendData(data, length, destination);
}
void Dispatcher::NetLink::getKeySeed(uint8_t* out) {
    server()->getKeySeed(out);
}
void Dispatcher::NetLink::loginToX(uint8_t* cookie, int32_t length) {
    server()->login_to_x(cookie, length);
}
void Dispatcher::NetLink::loginToPublicAccount(uint8_t* cookie, int32_t length) {
    server()->login_to_public_account(cookie, length);
}

void Dispatcher::CallHistory::dumpSelf() const {
    PrintLog("\nCallHistory");
    for (const auto& call : calls_) {
        PrintLog("\n%s", call.c_str());
    }
}

// --- Dispatcher --------------------------------------------------------------------------------

Dispatcher::Dispatcher(std::chrono::milliseconds second)
    : relay_(second),
      observer_(this),
      loginMaster_(relay_, link_, DataCenter::instance(), ZuCoreConfig::instance()) {}

Dispatcher::~Dispatcher() {
    if (inited_) {
        deinit();
    }
    relay_.stop();
}

bool Dispatcher::init() {
    ZuServerManager* manager = server();
    manager->Setup();
    manager->addDelegate(&observer_);
    loginMaster_.init();
    relay_.start();
    inited_ = true;
    return true;
}

bool Dispatcher::deinit() {
    relay_.stop();
    IMNetManager::DestoryZuServer();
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
    callback_.store(callback);
}

bool Dispatcher::transmit(const _DirectMessage_T* message, int32_t destination) {
    auto bytes = std::make_shared<std::vector<uint8_t>>();
    if (message != nullptr && message->data != nullptr && message->len > 0) {
        bytes->assign(message->data, message->data + message->len);
    }
    bytes->push_back(0);
    relay_.post([this, bytes, destination] { doTransmit(bytes, destination); });
    return true;
}

void Dispatcher::doTransmit(const std::shared_ptr<std::vector<uint8_t>>& message,
                            int32_t destination) {
    if (forceSendFail.exchange(false)) {
        reportSendRefused();
        return;
    }
    if (loginMaster_.isLoggedIn()) {
        server()->sendData(message->data(), message->size() - 1, destination);
        return;
    }
    reportSendRefused();
}

void Dispatcher::reportSendRefused() {
    if (IEvtCallback* callback = callback_.load()) {
        callback->onError(kCodeSendRefused, 0, nullptr, 0);
    }
}

void Dispatcher::sendKeepAlive() {
    server()->notifiedSendKeepAlive();
}

int32_t Dispatcher::relocate_ip(const char* cfg) {
    return server()->relocate_ip(cfg != nullptr ? cfg : "");
}

const char* Dispatcher::get_connection_stat() {
    return server()->get_connection_stat();
}

void Dispatcher::dnsLookup(const uint8_t* name, int32_t length, int32_t tag) {
    std::string copy;
    if (name != nullptr && length > 0) {
        copy.assign(reinterpret_cast<const char*>(name), static_cast<size_t>(length));
        copy.resize(strnlen(copy.c_str(), copy.size()));
    }
    relay_.post([copy, length, tag] { server()->dnsLookup(copy.c_str(), length, tag); });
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
    const int32_t result = server()->aesEncrptDatawithType(in, static_cast<uint32_t>(length), out,
                                                           &outLength, type, flag);
    return result < 0 ? result : static_cast<int32_t>(outLength);
}

int32_t Dispatcher::decryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out,
                                int32_t flag) {
    PrintLog("\ndecryptData: indata, type=%d, flag=%d, %s", type, flag, GetNowTime1().c_str());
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
    uint32_t outLength = static_cast<uint32_t>(length) * 2 + 50;
    const int32_t result = server()->aesDecrptDatawithType(in, static_cast<uint32_t>(length), out,
                                                           &outLength, type, flag);
    return result < 0 ? result : static_cast<int32_t>(outLength);
}

void Dispatcher::forcesendfail() {
    forceSendFail.store(true);
}

void Dispatcher::dumpSelf() {
    PrintLog("Dump(core): %s", GetNowTime1().c_str());
    history_.dumpSelf();
    loginMaster_.dumpSelf();
    DataCenter::instance().dumpSelf();
    server()->dumpSelf();
    DumpMemoryRecord();
}

// --- events ------------------------------------------------------------------------------------

void Dispatcher::onSocketConnected(uint32_t code, int32_t value) {
    if (code == kCodeOk) {
        loginMaster_.onNetworkEvent(1, value);
    } else {
        loginMaster_.onNetworkEvent(4, 0);
    }
}

void Dispatcher::onSocketDisconnected() {
    loginMaster_.onNetworkEvent(2, 0);
}

void Dispatcher::onHeartBeatTimeOut() {
    loginMaster_.onNetworkEvent(3, 0);
}

void Dispatcher::socketReceiveHeartbeat() {
    if (IEvtCallback* callback = callback_.load()) {
        callback->onError(kCodeKeepAliveAnswer, 0, nullptr, 0);
    }
}

void Dispatcher::onSocketData(const uint8_t* data, size_t length) {
    const int32_t answer = loginMaster_.onNetworkData(data, length);
    if (answer == 0) {
        return;
    }
    if (!loginMaster_.isLoggedIn()) {
        PrintLog("\nincoming data under non-loggedin state (%d bytes discarded)\r\n",
                 static_cast<int>(length));
        return;
    }
    IEvtCallback* callback = callback_.load();
    if (answer == 2 && callback != nullptr) {
        const KeyInfo keys = DataCenter::instance().keyinfo();
        callback->onError(kCodeUserQueryKey, 0,
                          reinterpret_cast<const uint8_t*>(keys.userquerykey0.data()),
                          static_cast<int32_t>(keys.userquerykey0.size()));
        callback->onError(kCodeUserQueryKey, 1,
                          reinterpret_cast<const uint8_t*>(keys.userquerykey1.data()),
                          static_cast<int32_t>(keys.userquerykey1.size()));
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
    if ((code == kCodePublicAccountConnected || code == kCodePublicAccountRefused) &&
        DataCenter::instance().loginReq().target_server == 1) {
        loginMaster_.onNetworkEvent(code == kCodePublicAccountConnected ? 5 : 6, 0);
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
