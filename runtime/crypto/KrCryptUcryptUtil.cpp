/*
 * Wraps the C-style identifier cipher and user URL code in calls that take string views and return
 * values. Each cipher call derives a schedule from its key, uses it once and releases it on
 * return, so nothing is shared between calls.
 */
#include "runtime/crypto/KrCryptUcryptUtil.h"

#include <memory>

#include "runtime/crypto/Fcrypt.h"
#include "runtime/crypto/UserUrlCode.h"

namespace quenda {

namespace {

constexpr uint32_t kSecondId = 100;  // the second word of every id record
constexpr size_t kNameArea = 1024;   // what decodeUidToNumber decodes a name into
constexpr size_t kSignArea = 200;    // what encodeUidToSign encodes into

struct ScheduleRelease {
    void operator()(fcrypt_t* schedule) const { fcrypt_destroy(schedule); }
};
using Schedule = std::unique_ptr<fcrypt_t, ScheduleRelease>;

// Holds null when the key is empty or begins with a zero byte, so both callers test it before use.
Schedule scheduleFor(std::string_view key) {
    // The key is used up to its first zero byte, as a C text.
    return Schedule(fcrypt_create(std::string(key).c_str()));
}

}  // namespace

std::string KrCryptUcryptUtil::fcryptIdToString(uint32_t id, std::string_view key) {
    const Schedule schedule = scheduleFor(key);
    if (!schedule) {
        return {};
    }
    // Room to spare: the token has 24 digits and a terminator.
    char token[64];
    if (fcrypt_id_2hstr(schedule.get(), id, kSecondId, token, sizeof token) < 0) {
        return {};
    }
    return token;
}

uint32_t KrCryptUcryptUtil::fcryptStringToId(std::string_view token, std::string_view key) {
    const Schedule schedule = scheduleFor(key);
    if (!schedule) {
        return 0;
    }
    // A result of 0 can mean either a failed decoding or a record whose first id is 0.
    uint32_t id1 = 0;
    uint32_t id2 = 0;
    if (fcrypt_hstr_2id(schedule.get(), std::string(token).c_str(), &id1, &id2) != 8) {
        return 0;
    }
    return id1;
}

std::optional<uint32_t> KrCryptUcryptUtil::decodeUidToNumber(std::string_view code) {
    // The decoder needs somewhere to write the name, but only the id is returned.
    char name[kNameArea];
    uint32_t uid = 0;
    if (user_url_decode(std::string(code).c_str(), &uid, name, sizeof name) < 0) {
        return std::nullopt;
    }
    return uid;
}

std::optional<std::string> KrCryptUcryptUtil::encodeUidToSign(uint32_t uid,
                                                              std::string_view userName) {
    char text[kSignArea];
    // The name is passed as a C text and so ends at its first zero byte.
    if (user_url_encode(uid, std::string(userName).c_str(), text, sizeof text) < 0) {
        return std::nullopt;
    }
    return std::string(text);
}

}  // namespace quenda
