/*
 * Holds the engine's shared login data in one process-wide store guarded by a single mutex.
 * Readers get a copy of a whole record, and writers pass a function that edits the record in place
 * under the lock. LoginREQ has hand-written copy and move code because it owns a raw buffer, the X
 * login bytes, next to its plain fields; that buffer is replaced through setXLogin, dropped
 * through releaseXLogin or handed over in a move. Beside the records the store keeps a cache host
 * with its port and a countdown of retries.
 */
#include "core/engine/DataCenter.h"

#include <climits>
#include <cstring>

#include "core/engine/MemoryRecorder.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

// --- LoginREQ ----------------------------------------------------------------------------------

LoginREQ::~LoginREQ() {
    releaseXLogin();
}

// Fields are listed by hand here and in copy assignment, the move constructor and move assignment.
// A new field has to be added to all four, or it is silently lost on the way, for example in the
// copies that loginReq() returns.
LoginREQ::LoginREQ(const LoginREQ& other)
    : priority(other.priority),
      v_time(other.v_time),
      v_period(other.v_period),
      v_code(other.v_code),
      v_url(other.v_url),
      account(other.account),
      password(other.password),
      imversion(other.imversion),
      client_type(other.client_type),
      redirect_times(other.redirect_times),
      pc_code(other.pc_code),
      platform(other.platform),
      new_user_name(other.new_user_name),
      kickout(other.kickout),
      device(other.device),
      backup_ip(other.backup_ip),
      lid_type(other.lid_type),
      krsid(other.krsid),
      ptoken(other.ptoken),
      stoken(other.stoken),
      sign_hash(other.sign_hash),
      target_server(other.target_server) {
    copyXLoginFrom(other);
}

LoginREQ& LoginREQ::operator=(const LoginREQ& other) {
    if (this == &other) {
        return *this;  // freeing first would copy from the freed buffer
    }
    priority = other.priority;
    v_time = other.v_time;
    v_period = other.v_period;
    v_code = other.v_code;
    v_url = other.v_url;
    account = other.account;
    password = other.password;
    imversion = other.imversion;
    client_type = other.client_type;
    redirect_times = other.redirect_times;
    pc_code = other.pc_code;
    platform = other.platform;
    new_user_name = other.new_user_name;
    kickout = other.kickout;
    device = other.device;
    backup_ip = other.backup_ip;
    lid_type = other.lid_type;
    krsid = other.krsid;
    ptoken = other.ptoken;
    stoken = other.stoken;
    sign_hash = other.sign_hash;
    target_server = other.target_server;
    // The old buffer goes first; copyXLoginFrom releases again through setXLogin, which by then
    // finds a null pointer.
    releaseXLogin();
    copyXLoginFrom(other);
    return *this;
}

// Takes the X login buffer over without allocating. sign_hash and target_server are plain values
// and stay set in the source.
LoginREQ::LoginREQ(LoginREQ&& other) noexcept
    : priority(std::move(other.priority)),
      v_time(std::move(other.v_time)),
      v_period(std::move(other.v_period)),
      v_code(std::move(other.v_code)),
      v_url(std::move(other.v_url)),
      account(std::move(other.account)),
      password(std::move(other.password)),
      imversion(std::move(other.imversion)),
      client_type(std::move(other.client_type)),
      redirect_times(std::move(other.redirect_times)),
      pc_code(std::move(other.pc_code)),
      platform(std::move(other.platform)),
      new_user_name(std::move(other.new_user_name)),
      kickout(std::move(other.kickout)),
      device(std::move(other.device)),
      backup_ip(std::move(other.backup_ip)),
      lid_type(std::move(other.lid_type)),
      krsid(std::move(other.krsid)),
      ptoken(std::move(other.ptoken)),
      stoken(std::move(other.stoken)),
      sign_hash(other.sign_hash),
      target_server(other.target_server),
      x_login_(other.x_login_),
      x_login_length_(other.x_login_length_) {
    // Both objects would otherwise free the same buffer in their destructors.
    other.x_login_ = nullptr;
    other.x_login_length_ = 0;
}

LoginREQ& LoginREQ::operator=(LoginREQ&& other) noexcept {
    // Without this test a self-move would free the buffer in releaseXLogin and lose the X login
    // bytes.
    if (this == &other) {
        return *this;
    }
    priority = std::move(other.priority);
    v_time = std::move(other.v_time);
    v_period = std::move(other.v_period);
    v_code = std::move(other.v_code);
    v_url = std::move(other.v_url);
    account = std::move(other.account);
    password = std::move(other.password);
    imversion = std::move(other.imversion);
    client_type = std::move(other.client_type);
    redirect_times = std::move(other.redirect_times);
    pc_code = std::move(other.pc_code);
    platform = std::move(other.platform);
    new_user_name = std::move(other.new_user_name);
    kickout = std::move(other.kickout);
    device = std::move(other.device);
    backup_ip = std::move(other.backup_ip);
    lid_type = std::move(other.lid_type);
    krsid = std::move(other.krsid);
    ptoken = std::move(other.ptoken);
    stoken = std::move(other.stoken);
    sign_hash = other.sign_hash;
    target_server = other.target_server;
    releaseXLogin();
    x_login_ = other.x_login_;
    x_login_length_ = other.x_login_length_;
    other.x_login_ = nullptr;
    other.x_login_length_ = 0;
    return *this;
}

// Stores a private copy of the bytes plus one zero byte behind them: length 5 allocates 6, and
// x_login_length_ is 5. The old buffer is released before anything is checked, so bad input or a
// failed allocation leaves the object with no X login, not the previous one. For the same reason
// data must not point into this object's own buffer.
void LoginREQ::setXLogin(const uint8_t* data, int32_t length) {
    releaseXLogin();
    // INT32_MAX is refused because length + 1 would overflow. A null pointer with length 0 is
    // accepted and gives a one-byte buffer, so x_login_ is then not null.
    if (length < 0 || length == INT32_MAX || (data == nullptr && length > 0)) {
        return;
    }
    x_login_ = RecordMallocFunction(length + 1, __FILE__, __LINE__);
    if (x_login_ == nullptr) {
        return;
    }
    std::memset(x_login_, 0, static_cast<size_t>(length) + 1);
    if (length > 0) {
        std::memcpy(x_login_, data, static_cast<size_t>(length));
    }
    x_login_length_ = length;
}

void LoginREQ::copyXLoginFrom(const LoginREQ& other) {
    // The copy gets a buffer even when the source has none (length 0).
    setXLogin(other.x_login_, other.x_login_ != nullptr ? other.x_login_length_ : 0);
}

// Also reached with a null pointer, for example when a moved-from object is destroyed.
void LoginREQ::releaseXLogin() {
    RecordFreeFunction(x_login_);
    x_login_ = nullptr;
    x_login_length_ = 0;
}

// --- DataCenter --------------------------------------------------------------------------------

DataCenter& DataCenter::instance() {
    // Never destroyed: the engine's threads may still read it while the process exits.
    static DataCenter* store = new DataCenter;
    // Initialisation of a local static is thread-safe in C++, so two threads making the first call
    // get the same store.
    return *store;
}

// Each use defines a getter that returns a copy and an updater that runs edit on the stored
// record, both under mutex_. A change that depends on the old value belongs inside one updater
// call; reading with the getter and writing later could overwrite an update made in between. edit
// should be short and should not call the store again, as that would lock mutex_ a second time.
#define QUENDA_DATACENTER_RECORD(Type, getter, updater, member)        \
    Type DataCenter::getter() const {                                  \
        std::lock_guard lock(mutex_);                                  \
        return member;                                                 \
    }                                                                  \
    void DataCenter::updater(const std::function<void(Type&)>& edit) { \
        std::lock_guard lock(mutex_);                                  \
        edit(member);                                                  \
    }

// Copying a LoginREQ also allocates and copies the X login bytes while the lock is held. Fields
// that must match should be read from one copy, not from two calls.
QUENDA_DATACENTER_RECORD(LoginREQ, loginReq, updateLoginReq, loginReq_)
QUENDA_DATACENTER_RECORD(LoginACK, loginAck, updateLoginAck, loginAck_)
QUENDA_DATACENTER_RECORD(VerifyREQ, verifyReq, updateVerifyReq, verifyReq_)
QUENDA_DATACENTER_RECORD(VerifyACK, verifyAck, updateVerifyAck, verifyAck_)
QUENDA_DATACENTER_RECORD(KickoutNotify, kickoutNotify, updateKickoutNotify, kickoutNotify_)
QUENDA_DATACENTER_RECORD(LoginAckExtension, extension, updateExtension, extension_)
QUENDA_DATACENTER_RECORD(KeyInfo, keyinfo, updateKeyinfo, keyinfo_)

#undef QUENDA_DATACENTER_RECORD

void DataCenter::setCacheHostName(const std::string& host) {
    std::lock_guard lock(mutex_);
    cacheHostName_ = host;
}

std::string DataCenter::cacheHostName() const {
    std::lock_guard lock(mutex_);
    return cacheHostName_;
}

void DataCenter::setCachePort(uint16_t port) {
    std::lock_guard lock(mutex_);
    cachePort_ = port;
}

uint16_t DataCenter::cachePort() const {
    std::lock_guard lock(mutex_);
    return cachePort_;
}

bool DataCenter::isCacheHost() const {
    std::lock_guard lock(mutex_);
    return !cacheHostName_.empty();
}

int32_t DataCenter::retryCacheTimes() const {
    std::lock_guard lock(mutex_);
    return retryCacheTimes_;
}

void DataCenter::retryCacheTimesCountDown() {
    int32_t left = 0;
    {
        std::lock_guard lock(mutex_);
        // Stops at 0, so extra calls do not make it negative: 1 becomes 0 and stays 0.
        if (retryCacheTimes_ > 0) {
            --retryCacheTimes_;
        }
        // Taken under the lock and logged after it, so the log call does not hold up other users
        // of the store.
        left = retryCacheTimes_;
    }
    PrintLog("\nretryCacheTimesCountDown: %d ", left);
}

void DataCenter::resetRetryCacheTimes() {
    std::lock_guard lock(mutex_);
    retryCacheTimes_ = kRetryCacheTimes;
}

void DataCenter::dumpSelf() const {
    // Copy first: the log hook is a call out and must not run under the lock.
    std::unique_lock lock(mutex_);
    const LoginREQ req = loginReq_;
    const LoginACK ack = loginAck_;
    const KickoutNotify kick = kickoutNotify_;
    const LoginAckExtension ext = extension_;
    const KeyInfo keys = keyinfo_;
    const std::string cacheHost = cacheHostName_;
    const int32_t retries = retryCacheTimes_;
    lock.unlock();

    PrintLog("\nDataCenter ");
    PrintLog("\n--cache ip: %d", cacheHost.empty() ? 0 : 1);
    if (!cacheHost.empty()) {
        PrintLog("\n--cachehostname:%s ", cacheHost.c_str());
        PrintLog("\n--retrycachetimes:%d", retries);
    }
    // The request's password, v_code, ptoken and stoken are not printed; a new secret field should
    // stay out too. The line labelled krsid gives the X login length, not the krsid string.
    PrintLog("\nLoginReq");
    PrintLog("\n--account: %s", req.account.c_str());
    PrintLog("\n--imversion: %s", req.imversion.c_str());
    PrintLog("\n--client_type: %s", req.client_type.c_str());
    PrintLog("\n--platform: %s", req.platform.c_str());
    PrintLog("\n--kickout: %s", req.kickout.c_str());
    PrintLog("\n--device: %s", req.device.c_str());
    PrintLog("\n--backup_ip: %s", req.backup_ip.c_str());
    PrintLog("\n--sign_hash: %d", req.sign_hash);
    // The X login bytes are a session credential: their length only.
    PrintLog("\n--krsid: (%d bytes)", req.xLogin() != nullptr ? req.xLoginLength() : 0);
    PrintLog("\n--targetserver: %d", req.target_server);
    PrintLog("\nLoginACK");
    PrintLog("\n--ack_code: %s", ack.ack_code.c_str());
    PrintLog("\n--imid: %s", ack.imid.c_str());
    PrintLog("\n--server_time: %s", ack.server_time.c_str());
    PrintLog("\n--first_use: %s", ack.first_use.c_str());
    PrintLog("\n--visible_ip: %s", ack.visible_ip.c_str());
    PrintLog("\n--korvaer: %s", ack.korvaer.c_str());
    PrintLog("\n--korvaer_info: %s", ack.korvaer_info.c_str());
    PrintLog("\n--domain: %s", ack.domain.c_str());
    PrintLog("\n--port: %s", ack.port.c_str());
    PrintLog("\n--redirect_times: %s", ack.redirect_times.c_str());
    PrintLog("\nKickoutNotify");
    PrintLog("\n --method: %s", kick.method.c_str());
    PrintLog("\n --reason: %s", kick.reason.c_str());
    PrintLog("\n --from_plat: %s", kick.from_plat.c_str());
    PrintLog("\n --clear_acc: %s", kick.clear_acc.c_str());
    PrintLog("\nLoginAckExtension");
    PrintLog("\n --keep_alive: %d", ext.keep_alive);
    PrintLog("\n --sign_time: %d", ext.sign_time);
    PrintLog("\n --echo_time: %d", ext.echo_time);
    // strnlen stops at the array's size, so a sessionid that fills it without a terminating zero
    // is not read past its end. A sessionid_length of 0 skips the scan.
    PrintLog("\n --sessionid: (%d chars)",
             ext.sessionid_length != 0
                 ? static_cast<int>(strnlen(ext.sessionid.data(), ext.sessionid.size()))
                 : 0);
    PrintLog("\nKeyInfo");
    PrintLog("\n --userquerykey0:  (%zu chars)", keys.userquerykey0.size());
    PrintLog("\n --userquerykey1:  (%zu chars)", keys.userquerykey1.size());
}

}  // namespace quenda::engine
