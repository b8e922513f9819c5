#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace quenda::engine {

// The login request the login command is built from.
class LoginREQ {
  public:
    std::string priority;        // always "20" for a login
    std::string v_time;          // verification time
    std::string v_period;        // verification period
    std::string v_code;          // verification code
    std::string v_url;           // verification image address
    std::string account;         // login name
    std::string password;        // clear password; only its digest is sent, never logged
    std::string imversion;       // from the configuration
    std::string client_type;     // from the configuration
    std::string redirect_times;  // from the configuration
    std::string pc_code;         // from the configuration
    std::string platform;        // from the configuration
    std::string new_user_name;
    std::string kickout;    // "true" or "false"
    std::string device;     // device name
    std::string backup_ip;  // when not empty, used as the server host instead of the host list
    std::string lid_type;   // account kind, decimal text
    std::string krsid;      // web session token
    std::string ptoken;
    std::string stoken;
    int32_t sign_hash = 0;
    int32_t target_server = 0;  // 0 a normal login, 1 a login to the X server

    LoginREQ() = default;
    ~LoginREQ();
    // Copies give the destination its own X buffer of length + 1 zero-filled bytes holding the
    // source's bytes, also for length 0.
    LoginREQ(const LoginREQ& other);
    LoginREQ& operator=(const LoginREQ& other);
    LoginREQ(LoginREQ&& other) noexcept;
    LoginREQ& operator=(LoginREQ&& other) noexcept;

    // The X login bytes: replaced by a copy of `length` bytes (plus a zero byte); a negative
    // length or null data with a positive length leaves none.
    void setXLogin(const uint8_t* data, int32_t length);
    const uint8_t* xLogin() const { return x_login_; }
    int32_t xLoginLength() const { return x_login_length_; }

  private:
    void copyXLoginFrom(const LoginREQ& other);
    void releaseXLogin();

    uint8_t* x_login_ = nullptr;  // from the memory recorder
    int32_t x_login_length_ = 0;
};

// The login answer. Nothing fills domain, port or redirect_times.
struct LoginACK {
    std::string ack_code;
    std::string imid;
    std::string server_time;
    std::string first_use;
    std::string visible_ip;
    std::string korvaer;
    std::string korvaer_info;
    std::string domain;
    std::string port;
    std::string redirect_times;
    std::array<uint8_t, 16> seed{};  // session key seed of the handshake
};

struct KickoutNotify {
    std::string method;
    std::string reason;
    std::string from_plat;
    std::string clear_acc;
};

// What the session keeps beyond the login answer.
struct LoginAckExtension {
    static constexpr uint8_t kSessionIdSize = 37;  // 36 characters and the NUL

    int32_t keep_alive = 0;
    int32_t sign_time = 0;
    int32_t echo_time = 0;
    std::string krsid;
    std::string ptoken;
    std::string stoken;
    std::array<char, kSessionIdSize> sessionid{};
    uint8_t sessionid_length = 0;  // 37 when a session id is held, else 0
    std::string fail_hint;
    std::string hint_url;

    // Forgets the session id, so the next login command carries none.
    void ClearSession() {
        sessionid[0] = '\0';
        sessionid_length = 0;
    }
};

struct KeyInfo {
    std::string userquerykey0;
    std::string userquerykey1;
};

struct VerifyREQ {
    std::string lid;
    std::string uid;
    std::string friend_;  // "friend" is a keyword
    std::string uid2;
    std::string lid_type;
};

struct VerifyACK {
    std::string type;
    std::string code;
    std::string v_time;
    std::string v_period;
    std::string v_code;
    std::string v_url;
    std::string lid_type;
};

// The process-wide store of one login: the request, the answers, the session extension, the
// kick-out record, the user-query keys and the cached host. The login driver, the state
// machines, the commands and the socket read and write it from several threads, so every
// access goes through one lock: reads hand out copies, writes edit in place under the lock.
class DataCenter {
  public:
    static constexpr int32_t kRetryCacheTimes = 3;
    static constexpr uint16_t kNoCachePort = 65535;

    // The one store of the process, created on first use and kept until the process ends.
    static DataCenter& instance();

    // A separate store (tests); the engine uses instance().
    DataCenter() = default;
    DataCenter(const DataCenter&) = delete;
    DataCenter& operator=(const DataCenter&) = delete;

    // Copies of the records. `update*` runs `edit` on the record in place under the store's
    // lock; `edit` must not call back into the store or log.
    LoginREQ loginReq() const;
    void updateLoginReq(const std::function<void(LoginREQ&)>& edit);
    LoginACK loginAck() const;
    void updateLoginAck(const std::function<void(LoginACK&)>& edit);
    VerifyREQ verifyReq() const;
    void updateVerifyReq(const std::function<void(VerifyREQ&)>& edit);
    VerifyACK verifyAck() const;
    void updateVerifyAck(const std::function<void(VerifyACK&)>& edit);
    KickoutNotify kickoutNotify() const;
    void updateKickoutNotify(const std::function<void(KickoutNotify&)>& edit);
    LoginAckExtension extension() const;
    void updateExtension(const std::function<void(LoginAckExtension&)>& edit);
    KeyInfo keyinfo() const;
    void updateKeyinfo(const std::function<void(KeyInfo&)>& edit);

    void setCacheHostName(const std::string& host);
    std::string cacheHostName() const;
    void setCachePort(uint16_t port);
    uint16_t cachePort() const;
    // True when a cache host is set.
    bool isCacheHost() const;
    int32_t retryCacheTimes() const;
    // Counts the cache retries down by one while above 0 and logs the count afterwards.
    void retryCacheTimesCountDown();
    void resetRetryCacheTimes();

    // Logs the store. Secrets (password, tokens, session id, keys) are shown by length only.
    void dumpSelf() const;

  private:
    mutable std::mutex mutex_;
    LoginREQ loginReq_;
    LoginACK loginAck_;
    KickoutNotify kickoutNotify_;
    LoginAckExtension extension_;
    KeyInfo keyinfo_;
    VerifyREQ verifyReq_;
    VerifyACK verifyAck_;
    std::string cacheHostName_;
    int32_t retryCacheTimes_ = kRetryCacheTimes;
    uint16_t cachePort_ = kNoCachePort;
};

}  // namespace quenda::engine
