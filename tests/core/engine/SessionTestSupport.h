/*
 * Records what a session reports through its callbacks and gives tests a fixture that builds a
 * session, logs in and posts messages. The callbacks copy each report into SessionRecorder under
 * one mutex and wake the waiting test, which then checks the copies. A test calls startSession
 * before login or post, since both use the session pointer that it sets. TearDown ends the session
 * before it stops the peer, so reports can still arrive until then.
 */
#pragma once

// The whole engine behind ZuCoreEnv and ZuCoreSession against the wire peer over TCP on
// 127.0.0.1. The engine's "second" is shortened for the socket and the relay timers; every wait
// is on a condition with a generous time-out.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/Base64Code.h"
#include "core/engine/ICallback.h"
#include "core/engine/session/IMNetManager.h"
#include "core/engine/session/ZuCoreEnv.h"
#include "core/engine/session/ZuCoreSession.h"
#include "peer/WirePeer.h"
#include "tests/core/engine/EngineLogCapture.h"

namespace quenda::engine::test {

using namespace std::chrono_literals;

// One report of the login state, copied during the callback.
struct LoginReport {
    bool answer = false;  // through the answer callback given to login
    int32_t state = -1;
    uint32_t code = 0;
    // False when the callback got a null result; every field below then keeps its default, so an
    // empty string alone does not tell a missing result from an empty value.
    bool hasResult = false;
    int32_t ackCode = 0;
    std::string imid;
    std::string serverTime;
    bool hasExt = false;
    std::string sessionId;
    // Taken from the engine's own length field, not measured from sessionId, so a test can compare
    // the two.
    int32_t sessionIdLength = 0;
    std::string failHint;
    std::string hintUrl;
    std::string ptoken;
    bool hasVcode = false;
    std::string vUrl;
    bool hasKickout = false;
    std::string kickMethod;
    std::string kickReason;
    std::string kickFrom;
    std::string kickClear;
};

// One packet or event of the packet callback, in arrival order.
struct PacketEvent {
    enum Kind { Packet, Error, Dns } kind;
    uint32_t code = 0;
    int32_t sub = 0;
    std::string data;
    size_t loginsBefore = 0;  // login reports made before it arrived
};

// The mutex guards both lists, and every change to them notifies the one condition variable that
// both wait methods sleep on.
class SessionRecorder {
  public:
    // Two instances share this class: the flag tells a report made through the session's state
    // callback from one made through the callback handed to login.
    class LoginCb : public ILoginCallback {
      public:
        LoginCb(SessionRecorder& owner, bool answer) : owner_(owner), answer_(answer) {}
        void notify(_LoginState_T state, uint32_t code, const _LoginResult_T* result) override {
            owner_.onLogin(answer_, state, code, result);
        }

      private:
        SessionRecorder& owner_;
        bool answer_;
    };
    class EvtCb : public IEvtCallback {
      public:
        explicit EvtCb(SessionRecorder& owner) : owner_(owner) {}
        void notify(const uint8_t* data, int32_t len) override {
            owner_.onPacket({PacketEvent::Packet, 0, 0, text(data, len)});
        }
        void onError(uint32_t code, int32_t sub, const uint8_t* data, int32_t len) override {
            owner_.onPacket({PacketEvent::Error, code, sub, text(data, len)});
        }
        void onDnsLookup(const uint8_t* data, int32_t len, int32_t value) override {
            // The lookup's value travels in sub, and code stays 0, so one event type serves all
            // three kinds.
            owner_.onPacket({PacketEvent::Dns, 0, value, text(data, len)});
        }

      private:
        // Builds the string from the length, so zero bytes inside a packet survive; null data or a
        // length of 0 or less gives an empty string.
        static std::string text(const uint8_t* data, int32_t len) {
            return data != nullptr && len > 0
                       ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(len))
                       : std::string();
        }
        SessionRecorder& owner_;
    };

    // These objects refer back to this recorder, so it must outlive every session they are
    // registered with.
    LoginCb stateCb{*this, false};
    LoginCb answerCb{*this, true};
    EvtCb evtCb{*this};

    // Constructing a std::string from a null pointer is undefined, so null becomes the empty
    // string.
    static std::string str(const char* value) { return value != nullptr ? value : ""; }

    void onLogin(bool answer, _LoginState_T state, uint32_t code, const _LoginResult_T* result) {
        LoginReport report;
        report.answer = answer;
        report.state = state;
        report.code = code;
        if (result != nullptr) {
            report.hasResult = true;
            report.ackCode = result->ack_code;
            report.imid = str(result->imid);
            report.serverTime = str(result->server_time);
            if (result->ext != nullptr) {
                report.hasExt = true;
                report.sessionId = str(result->ext->sessionid);
                report.sessionIdLength = result->ext->sessionidlength;
                report.failHint = str(result->ext->fail_hint);
                report.hintUrl = str(result->ext->hint_url);
                report.ptoken = str(result->ext->ptoken);
            }
            if (result->v_code != nullptr) {
                report.hasVcode = true;
                report.vUrl = str(result->v_code->v_url);
            }
            if (result->kickout != nullptr) {
                report.hasKickout = true;
                report.kickMethod = str(result->kickout->method);
                report.kickReason = str(result->kickout->reason);
                report.kickFrom = str(result->kickout->from_plat);
                report.kickClear = str(result->kickout->clear_acc);
            }
        }
        std::lock_guard lock(mutex_);
        logins_.push_back(report);
        changed_.notify_all();
    }
    void onPacket(PacketEvent event) {
        std::lock_guard lock(mutex_);
        // Counted under the same lock as the append, so the number places the event exactly among
        // the logins: 2 means that logins_[0] and logins_[1] came first.
        event.loginsBefore = logins_.size();
        packets_.push_back(std::move(event));
        changed_.notify_all();
    }

    std::vector<LoginReport> logins() const {
        std::lock_guard lock(mutex_);
        return logins_;
    }
    std::vector<PacketEvent> packets() const {
        std::lock_guard lock(mutex_);
        return packets_;
    }
    // Waits for a report with the state (and code, when given), returns it.
    std::optional<LoginReport> waitLogin(int32_t state, std::optional<uint32_t> code = {},
                                         size_t from = 0, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        std::optional<LoginReport> found;
        // The condition is tested before the first sleep, so a report that is already recorded
        // matches at once. The search starts at from, which lets a caller skip older reports.
        changed_.wait_for(lock, timeout, [&] {
            for (size_t i = from; i < logins_.size(); ++i) {
                if (logins_[i].state == state && (!code || logins_[i].code == *code)) {
                    found = logins_[i];
                    return true;
                }
            }
            return false;
        });
        // Empty when the time-out passed without a match.
        return found;
    }
    // The condition runs with the mutex held, so it must look only at the list it is given;
    // calling packets() or loginCount() from it would lock the same mutex twice.
    template <typename F>
    bool waitPackets(F done, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return done(packets_); });
    }
    // Read it before an action and pass it to waitLogin as from, to accept only reports made after
    // that point.
    size_t loginCount() const {
        std::lock_guard lock(mutex_);
        return logins_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LoginReport> logins_;
    std::vector<PacketEvent> packets_;
};

inline std::string base64Der(const std::vector<uint8_t>& der) {
    Base64Code coder;
    int32_t length = static_cast<int32_t>(der.size());
    const char* text = coder.Base64Encode(der.data(), length);
    std::string out(text, static_cast<size_t>(length));
    // The text goes into a JSON string, where a raw line break is not allowed.
    std::erase(out, '\n');
    return out;
}

class SessionTest : public ::testing::Test {
  protected:
    static constexpr auto kSecond = std::chrono::milliseconds(50);

    void SetUp() override {
        ASSERT_TRUE(peer_.start());
        // The setting is static and outlives the fixture, which is why TearDown puts back one
        // second.
        IMNetManager::setSocketSecond(kSecond);
    }
    void TearDown() override {
        // Null when the test never started a session or when creating it failed; TearDown runs
        // after a fatal failure too.
        if (session_ != nullptr) {
            session_->deinitSession();
            env_.destroySession(session_);
        }
        peer_.stop();
        IMNetManager::setSocketSecond(std::chrono::seconds(1));
        log_.reset();  // after the engine's threads are gone
    }

    // Collects the engine log until the session is torn down.
    EngineLogCapture& captureLog() {
        // A second call replaces the capture, so a reference returned earlier is no longer valid.
        log_ = std::make_unique<EngineLogCapture>();
        return *log_;
    }

    std::string config(const std::string& extra = "") const {
        // debugExtra_ lands inside the debug object and extra after the last section, so non-empty
        // text must begin with a comma, for instance , "name": 1. startSession passes no extra, so
        // a test that uses it sets debugExtra_ beforehand.
        return R"({"debug": {"fastlogin": 1)" + debugExtra_ +
               R"(}, "host": {"host_name": ["127.0.0.1"], "host_port": [)" +
               std::to_string(peer_.port()) + R"(]}, "security": {"root_key0": ")" +
               base64Der(peer_.rootPublicKeyDer()) + R"(", "root_key6": ")" +
               base64Der(peer_.rootPublicKeyDer()) +
               R"("}, "retry_login": {"interval": [1, 1, -1]}, "client": {"imversion": "6.0",)"
               R"( "client_type": "pc", "pc_code": "pc-1", "platform": "linux"})" +
               extra + "}";
    }

    // Creates and starts a session in the order the protocol client follows.
    void startSession() {
        const std::string json = config();
        // A failed ASSERT leaves only this helper, not the calling test, which goes on with
        // session_ possibly null.
        ASSERT_TRUE(env_.initEnv(json.c_str()));
        session_ = env_.createSession(json.c_str());
        ASSERT_NE(session_, nullptr);
        // Both callbacks are set before initSession, so that reports made during the start are
        // recorded too.
        session_->set_state_callback(&recorder_.stateCb);
        session_->set_notify_callback(&recorder_.evtCb);
        ASSERT_TRUE(session_->initSession());
    }

    void login(const char* password = "secret", const _VerifyCode_T* vcode = nullptr,
               bool autoLogin = false) {
        _LoginInfo_T info;
        info.account = "alice";
        info.password = password;
        info.auto_login = autoLogin ? 1 : 0;
        info.v_code = vcode;
        info.device = "desk";
        info.backup_ip = "";
        // This checks only that the call was accepted; the outcome comes later through the
        // recorder, with answer set to true when it uses this callback.
        ASSERT_TRUE(session_->login(&info, &recorder_.answerCb));
    }

    std::optional<LoginReport> loginAndWait() {
        login();
        // Searches from the first report, so after an earlier successful login it returns that old
        // one; for a repeated login, use login() and waitLogin with from.
        return recorder_.waitLogin(LOGGEDIN, 200);
    }

    bool post(const std::string& text, _MessageDestinationType type = DEST_SERVER) {
        // The message points into text without copying it, so text has to stay alive during the
        // call.
        const _DirectMessage_T message{reinterpret_cast<const uint8_t*>(text.data()),
                                       static_cast<int32_t>(text.size())};
        return session_->postMessageWithType(&message, type);
    }

    std::unique_ptr<EngineLogCapture> log_;
    std::string debugExtra_;
    peer::WirePeer peer_;
    ZuCoreEnv env_;
    // Obtained from env_ and given back through destroySession, never deleted here.
    ZuCoreSession* session_ = nullptr;
    SessionRecorder recorder_;
};

}  // namespace quenda::engine::test
