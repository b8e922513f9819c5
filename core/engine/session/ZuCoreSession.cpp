/*
 * Forwards a session's public calls to the dispatcher it owns, mostly after a log line, and
 * returns the dispatcher's answer. Little is decided here: a destination out of range and a null
 * relocation text are refused, and sequence numbers come from the packet class directly.
 * Construction ties the dispatcher to the process-wide server manager, data center and
 * configuration. Destruction undoes this in a fixed order and also ends the shared server manager,
 * so two sessions must not overlap.
 */
#include "core/engine/session/ZuCoreSession.h"

#include <chrono>
#include <ctime>
#include <string>

#include "core/engine/DataCenter.h"
#include "core/engine/EngineUtil.h"
#include "core/engine/IMPacket.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/engine/session/Dispatcher.h"
#include "core/engine/session/IMNetManager.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace {
// Exclusive upper bound for destination types: 0 to 10 are accepted.
constexpr uint32_t kDestinationLimit = 11;
}  // namespace

// The root of the engine: the one place that reaches the process-wide objects; everything
// below is handed what it uses.
ZuCoreSession::ZuCoreSession()
    : dispatcher_(std::make_unique<Dispatcher>(*IMNetManager::instance().GetZuServer(),
                                               DataCenter::instance(), ZuCoreConfig::instance(),
                                               IMNetManager::socketSecond())) {}

ZuCoreSession::~ZuCoreSession() {
    // Goes first because the dispatcher was built on a reference to the server manager, which the
    // next call takes down.
    dispatcher_.reset();
    IMNetManager::DestoryZuServer();
    // The key of the session the server issued went with the server manager. A session ended
    // while signed in has already forgotten its id (the logout clears it), but one ended while
    // its lost connection was being made again still holds the id of that new connection: the
    // next session would offer it, could not read the server's answer under a key it never
    // had, and would fail every sign-in that offered it.
    DataCenter::instance().updateExtension(
        [](LoginAckExtension& extension) { extension.ClearSession(); });
    // Runs last so that whatever the steps above released and unrecorded is no longer listed. When
    // the session ends through `ZuCoreEnv::destroySession`, its own record is already gone too.
    DumpMemoryRecord();
}

bool ZuCoreSession::initSession() {
    PrintLog("\ncaller: initSession");
    return dispatcher_->init();
}

// Leaves `dispatcher_` in place, so later calls still have an object to reach; only the destructor
// releases it.
bool ZuCoreSession::deinitSession() {
    PrintLog("\ncaller: deinitSession");
    return dispatcher_->deinit();
}

void ZuCoreSession::set_notify_callback(IEvtCallback* callback) {
    PrintLog("\ncaller: set_notify_callback, cb=%lx ",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callback)));
    dispatcher_->set_notify_callback(callback);
}

void ZuCoreSession::set_state_callback(ILoginCallback* callback) {
    PrintLog("\ncaller: set_state_callback");
    dispatcher_->set_state_callback(callback);
}

// A static call that touches nothing of this session, so it works whatever state the dispatcher is
// in.
uint32_t ZuCoreSession::seq() {
    return IMPacket::generateSeqNum();
}

// Logs the time and the callback's address but nothing from `info`. The return value is the
// dispatcher's immediate answer; login states are reported through the callback.
bool ZuCoreSession::login(const _LoginInfo_T* info, ILoginCallback* callback) {
    PrintLog("\n\n\n\n\n\n\n\n\n\n\n\n\n[%s] caller: login with info, cb=%lx ",
             GetNowTime1().c_str(),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(callback)));
    return dispatcher_->login(info, callback);
}

bool ZuCoreSession::logout() {
    PrintLog("\n[%s] caller: logout", GetNowTime1().c_str());
    return dispatcher_->logout();
}

bool ZuCoreSession::cancelLogin() {
    PrintLog("\ncaller: cancelLogin");
    return dispatcher_->cancel();
}

bool ZuCoreSession::goOffline() {
    PrintLog("\ncaller: goOffline");
    return dispatcher_->offline();
}

bool ZuCoreSession::postMessage(const _DirectMessage_T* message) {
    PrintLog("\ncaller: postMessage");
    return dispatcher_->transmit(message, DEST_SERVER);
}

bool ZuCoreSession::postBatchMessage(const uint8_t* data, int32_t len) {
    PrintLog("\ncaller: postBatchMessage");
    // This wrapper lives on the stack until the method returns, so `transmit` must take what it
    // needs from it during the call and not keep its address.
    const _DirectMessage_T message{data, len};
    return dispatcher_->transmit(&message, DEST_BATCH);
}

bool ZuCoreSession::postMessageWithType(const _DirectMessage_T* message,
                                        _MessageDestinationType type) {
    PrintLog("\ncaller: postMessageWithType: type=%d", static_cast<int>(type));
    // The unsigned cast lets one comparison reject both ends: 10 passes, 11 fails, and -1 becomes
    // 4294967295 and fails as well. A refused message never reaches the dispatcher.
    if (static_cast<uint32_t>(type) >= kDestinationLimit) {
        PrintLog("\nillegal destination, message not post!!!");
        return false;
    }
    return dispatcher_->transmit(message, type);
}

int32_t ZuCoreSession::relocate_ip(const char* cfg) {
    PrintLog("\ncaller: relocateIp");
    // Must precede the log line below, since formatting a null pointer with %s is undefined. An
    // empty text is not refused here and goes on to the dispatcher.
    if (cfg == nullptr) {
        PrintLog("\nrelocate cfg: cfg error !");
        return -1;
    }
    PrintLog("\nrelocate cfg: %s", cfg);
    return dispatcher_->relocate_ip(cfg);
}

void ZuCoreSession::networkChanged(_NetworkChange_T change) {
    PrintLog("\ncaller: networkChanged");
    dispatcher_->networkChanged(change);
}

void ZuCoreSession::sendKeepAlive() {
    PrintLog("\ncaller: sendKeepAlive");
    dispatcher_->sendKeepAlive();
}

bool ZuCoreSession::loginToPublicAccount(const uint8_t* cookie, int32_t len) {
    PrintLog("\ncaller: loginToPublicAccount");
    return dispatcher_->loginToPublicAccount(cookie, len);
}

bool ZuCoreSession::login2X(const uint8_t* data, int32_t len) {
    PrintLog("\ncaller: login2X");
    return dispatcher_->login2X(data, len);
}

void ZuCoreSession::dnsLookup(const uint8_t* name, int32_t len, int32_t tag) {
    // The name comes as bytes with a length, not necessarily terminated, so a terminated copy is
    // made for the log. The length test matters: a negative value cast to size_t would ask for an
    // enormous string and throw. A null name or a length of 0 or less is logged as empty.
    const std::string shown =
        name != nullptr && len > 0
            ? std::string(reinterpret_cast<const char*>(name), static_cast<size_t>(len))
            : std::string();
    PrintLog("\ncaller: dnsLookup: tag=%d, name=%s", tag, shown.c_str());
    // Receives the original arguments, not the copy, so a null name or a negative length arrives
    // there unchanged.
    dispatcher_->dnsLookup(name, len, tag);
}

void ZuCoreSession::dumpSelf() {
    PrintLog("\ncaller: dumpSelf");
    dispatcher_->dumpSelf();
}

void ZuCoreSession::forcesendfail() {
    PrintLog("\ncaller: forcesendfail");
    dispatcher_->forcesendfail();
}

// `out` carries no capacity, so the caller must provide enough room for the result. `type` is
// passed on without the range check made in `postMessageWithType`.
int32_t ZuCoreSession::encryptData(const uint8_t* in, int32_t len, _MessageDestinationType type,
                                   uint8_t* out, int32_t flag) {
    PrintLog("\ncaller: encryptData");
    return dispatcher_->encryptData(in, len, type, out, flag);
}

int32_t ZuCoreSession::decryptData(const uint8_t* in, int32_t len, _MessageDestinationType type,
                                   uint8_t* out, int32_t flag) {
    PrintLog("\ncaller: decryptData");
    return dispatcher_->decryptData(in, len, type, out, flag);
}

// Passes the pointer through without copying the text, so the dispatcher decides how long it stays
// valid.
const char* ZuCoreSession::get_connection_stat() {
    PrintLog("\n get connection stat info");
    return dispatcher_->get_connection_stat();
}

}  // namespace quenda::engine
