/*
 * Reckons the server's clock and draws message ids from it, and builds the device name, the
 * connection report and encrypted keys. A sign-in time and later server stamps are each stored
 * with the monotonic time of their arrival, so that getTime can carry them forward by the elapsed
 * milliseconds. These pairs are guarded by lock_, while the last millisecond handed out is an
 * atomic that several clients may share. What needs the engine goes through withSession and yields
 * an empty or null result when no session can be used.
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

// Cuts a UTF-8 text to `units` UTF-16 code units without splitting a character.
std::string cutUtf16(const std::string& value, size_t units) {
    // With 31 of 32 units used, a four-byte character needs two more (a surrogate pair), so it is
    // left out whole and the result has 31 units.
    size_t count = 0;
    size_t i = 0;
    while (i < value.size()) {
        const auto b = static_cast<unsigned char>(value[i]);
        const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : 4;
        const size_t u = n == 4 ? 2 : 1;
        if (count + u > units) {
            break;
        }
        count += u;
        i += n;
    }
    // A last character cut short in the input can push i past the end; substr clamps the length.
    return value.substr(0, i);
}

}  // namespace

// ---- Clock -----------------------------------------------------------------------------------

void ZUIMSClient::setServerTime(int64_t seconds) {
    std::lock_guard lock(lock_);
    // Zero or less clears only the current pair. The last pair stays, so reckonedFromSignIn goes
    // on from it instead of jumping to the wall clock.
    if (seconds <= 0) {
        serverTime_.reset();
        clientTime_.reset();
        return;
    }
    serverTime_ = Date{static_cast<double>(seconds)};
    clientTime_ = getClientAbsoluteTime();
    lastServerTime_ = serverTime_;
    lastClientTime_ = clientTime_;
}

std::optional<Date> ZUIMSClient::getLoginTime() const {
    std::lock_guard lock(lock_);
    return serverTime_;
}

std::optional<Date> ZUIMSClient::getLastLoginTime() const {
    std::lock_guard lock(lock_);
    return lastServerTime_;
}

int64_t ZUIMSClient::getClientAbsoluteTime() const {
    // Takes no lock, so it may be called with lock_ held. The clock function itself must not call
    // back into methods that take lock_, which is not recursive.
    return options_.monotonicMillis();
}

double ZUIMSClient::reckonedFromSignIn(int64_t now) const {
    std::optional<Date> server = serverTime_;
    std::optional<int64_t> client = clientTime_;
    if (!server) {
        server = lastServerTime_;
        client = lastClientTime_;
    }
    if (!server) {
        return options_.wallSeconds();
    }
    // With server time 1000 s stored at monotonic 5000 ms, a call at 7500 ms gives 1002.5 s.
    // Changes to the machine's wall clock have no effect here.
    return server->timeIntervalSince1970 + static_cast<double>(now - client.value_or(0)) / 1000.0;
}

void ZUIMSClient::noteServerTime(Date seen) {
    std::lock_guard lock(lock_);
    const int64_t now = getClientAbsoluteTime();
    const double reckoned = reckonedFromSignIn(now);
    if (seen.timeIntervalSince1970 > reckoned + kMaxServerTimeLead) {
        return;
    }
    // The noted time only moves forward. If 100.5 was noted 200 ms ago it now stands at 100.7, so
    // a stamp of 100.6 is dropped.
    if (seenServerTime_ &&
        seenServerTime_->timeIntervalSince1970 +
                static_cast<double>(now - seenClientTime_) / 1000.0 >=
            seen.timeIntervalSince1970) {
        return;
    }
    seenServerTime_ = seen;
    seenClientTime_ = now;
}

Date ZUIMSClient::getTime() {
    std::lock_guard lock(lock_);
    const int64_t now = getClientAbsoluteTime();
    double t = reckonedFromSignIn(now);
    if (seenServerTime_) {
        // Never behind a server time seen, nor (after a sign-in to a clock set back) further
        // ahead of the sign-in's reckoning than a noted time may be.
        const double seen = seenServerTime_->timeIntervalSince1970 +
                            static_cast<double>(now - seenClientTime_) / 1000.0;
        // With a reckoning of 100, a noted time now at 100.4 gives 100.4, one at 99 leaves 100,
        // and one at 130 is held to 110.
        t = std::max(t, std::min(seen, t + kMaxServerTimeLead));
    }
    // lock_ covers this client alone; the counter may be shared with others, hence the
    // compare-and-exchange.
    auto& last = *options_.lastReturnedMillis;
    int64_t previous = last.load();
    for (;;) {
        double candidate = t;
        const auto m = static_cast<int64_t>(candidate * 1000);
        // This millisecond is already used, so step just past the previous one: 5000 gives 5.00109
        // s, stored as 5001. The extra 0.09 ms keeps floating-point error from truncating the
        // result back to 5000.
        if (previous >= m) {
            candidate = static_cast<double>(previous) / 1000.0 + 0.00109;
        }
        const auto next = static_cast<int64_t>(candidate * 1000);
        // On failure previous is reloaded with the current value, and the next round starts again
        // from the unchanged t.
        if (last.compare_exchange_weak(previous, next)) {
            t = candidate;
            break;
        }
    }
    return Date{std::round(t * 1000.0) / 1000.0};
}

MessageId ZUIMSClient::generateSBaseMsgId() {
    const Date now = getTime();
    // Rounded, since a value such as 5.001 s may multiply to slightly less than 5001 and
    // truncation would lose a millisecond.
    const auto millis = static_cast<uint64_t>(std::llround(now.timeIntervalSince1970 * 1000.0));
    // The low 20 bits stay zero, so ids one millisecond apart differ by 1048576.
    return MessageId(millis << 20);
}

std::string ZUIMSClient::getDeviceName() const {
    std::string name;
    if (options_.computerName) {
        name = options_.computerName();
    } else {
        char host[256] = {};
        // The last byte is kept out of the call and stays zero, so a truncated host name is still
        // terminated.
        if (gethostname(host, sizeof host - 1) == 0) {
            name = host;
        }
    }
    if (name.empty()) {
        name = "mac";
    }
    std::string device;
    utsname uts{};
    long major = 0, minor = 0, patch = 0;
    if (uname(&uts) == 0 && std::sscanf(uts.release, "%ld.%ld.%ld", &major, &minor, &patch) == 3) {
        device = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
                 "|" + name;
    } else {
        device = std::string(uname(&uts) == 0 ? uts.release : "") + "|" + name;
    }
    // The system release comes first, so the cut normally shortens the name: "23.1.0|" takes 7
    // units and leaves 25.
    return cutUtf16(device, 32);
}

std::vector<std::string> ZUIMSClient::connectionReportRecords(const std::string& stat,
                                                              const std::string& userName,
                                                              const std::string& deviceName) {
    std::vector<std::string> records;
    size_t start = 0;
    while (start <= stat.size()) {
        const size_t bar = stat.find('|', start);
        const std::string piece =
            stat.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        // Moving one past the size ends the loop after the last piece; an empty stat yields no
        // records.
        start = bar == std::string::npos ? stat.size() + 1 : bar + 1;
        if (piece.empty()) {
            continue;
        }
        std::vector<std::string> parts;
        size_t p = 0;
        for (;;) {
            const size_t space = piece.find(' ', p);
            parts.push_back(
                piece.substr(p, space == std::string::npos ? std::string::npos : space - p));
            if (space == std::string::npos) {
                break;
            }
            p = space + 1;
        }
        // A piece must have exactly five fields: server, port, start, cost, result. Two spaces in
        // a row make an empty field, so such a piece is skipped too.
        if (parts.size() != 5) {
            continue;
        }
        nlohmann::json log = {
            {"log_type", "LOGIN"},
            {"apn", ""},
            {"korva_id", userName},
            {"device_name", deviceName},
            {"cost_time", static_cast<int32_t>(PacketNumbers::leadingInteger(parts[3]))},
            {"network", "0"},
            {"os", "Mac"},
            {"result", parts[4]},
            {"server_ip", parts[0]},
            {"server_port", parts[1]},
            {"start_time", PacketNumbers::leadingInteger(parts[2])},
        };
        try {
            records.push_back(nlohmann::json{{"log", log}}.dump());
        } catch (const nlohmann::json::exception&) {
            // dump throws on text that is not valid UTF-8. The records built so far are returned
            // and the remaining pieces dropped.
            break;
        }
    }
    return records;
}

std::vector<std::string> ZUIMSClient::saveConnectionData(const std::string& currentUserName) {
    std::string stat;
    // The text is copied while the session is held against teardown; parsing and storing happen
    // after its release.
    if (!withSession([&](ZuCoreSession& session) { stat = text(session.get_connection_stat()); })) {
        return {};
    }
    auto records = connectionReportRecords(stat, currentUserName, getDeviceName());
    for (const auto& record : records) {
        LogUpload::appendConnectionData(record);
    }
    return records;
}

engine::ZuCoreSession* ZUIMSClient::engineSession() const {
    ZuCoreSession* session = nullptr;
    // The pointer outlives the lock taken here, so the caller must not use it across a shutdown.
    withSession([&](ZuCoreSession& s) { session = &s; });
    return session;
}

std::vector<uint8_t> ZUIMSClient::encryptKey(const std::string& plain, int32_t destinationType) {
    if (plain.empty()) {
        return {};
    }
    std::vector<uint8_t> out(plain.size() * 2 + 50, 0);
    // Stays 0 when withSession does not run, so a missing session gives the same empty result as a
    // failed encryption.
    int32_t n = 0;
    withSession([&](ZuCoreSession& session) {
        n = session.encryptData(
            reinterpret_cast<const uint8_t*>(plain.data()), static_cast<int32_t>(plain.size()),
            static_cast<_MessageDestinationType>(destinationType), out.data(), 0);
    });
    if (n < 1) {
        return {};
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace quenda
