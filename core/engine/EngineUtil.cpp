/*
 * Turns packets, states and the time into log text and decodes two small binary forms, a
 * little-endian number and the user-query key. PrintArray prints what HexDump builds. PrintSendXml
 * picks a layout by destination and passes each text through LoggableText, which keeps login
 * contents out of the log.
 */
#include "core/engine/EngineUtil.h"

#include <chrono>
#include <cstring>
#include <ctime>
#include <string_view>

#include "core/engine/UserQueryKey.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {

namespace {
// The state value is the index, so the order is fixed, and both tables need an entry for each
// value the 0 to 6 checks let through.
constexpr const char* kEngineStateNames[] = {"UNLOGIN", "LOGGEDIN", "RETRYING", "RETRYCOUNTING",
                                             "OFFLINE", "NULL",     "LOGGING"};
constexpr const char* kStateLogNames[] = {"LS_UNLOGIN",       "LS_LOGGEDIN", "LS_RETRYING",
                                          "LS_RETRYCOUNTING", "LS_OFFLINE",  "LS_NULL",
                                          "LS_LOGGING"};
constexpr int32_t kDumpLimit = 512;
}  // namespace

const char* GetLoginStateString(int32_t state) {
    return state >= 0 && state <= 6 ? kEngineStateNames[state] : "unknown";
}

const char* GetLoginStateLogName(int32_t state) {
    return state >= 0 && state <= 6 ? kStateLogNames[state] : nullptr;
}

// The high half of a byte comes first, so 0x1f becomes "1f ", and the blank stays after the last
// byte too. Null data or a length of 0 or less gives an empty text.
std::string HexDump(const uint8_t* data, int32_t length) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    if (data == nullptr || length <= 0) {
        return out;
    }
    const int32_t n = length < kDumpLimit ? length : kDumpLimit;
    out.reserve(static_cast<size_t>(n) * 3);
    for (int32_t i = 0; i < n; ++i) {
        out += hex[data[i] >> 4];
        out += hex[data[i] & 15];
        out += ' ';
    }
    return out;
}

void PrintArray(const uint8_t* data, int32_t length) {
    PrintLog("\nbuffer: len=%d, data=[hex]%s", length, HexDump(data, length).c_str());
}

void PrintSendXml(const uint8_t* data, size_t length, int32_t destination) {
    if (destination == DEST_SERVER || destination == DEST_PUBLIC_ACCOUNT ||
        destination == DEST_LOGOUT) {
        const std::string text = LoggableText(reinterpret_cast<const char*>(data), length);
        PrintLog("\n[%s]send Xml: type=%d, len=%d, data=\n%s", GetNowTime1().c_str(), destination,
                 static_cast<int>(length), text.c_str());
        return;
    }
    // A batch is a 4-byte count, then for each item a 4-byte length and its bytes.
    if (destination == DEST_BATCH) {
        if (length < 4) {
            return;
        }
        const uint32_t count = Get4ByteIntFromBuffer(data);
        PrintLog("\nsend Batch Xml: count=%d ", static_cast<int>(count));
        size_t offset = 4;
        // The count comes from the buffer itself, so the length bounds the walk too. With 13
        // bytes, a count of 2 and a first item of 5, offset goes 4, 8, 13 and the loop ends after
        // one item.
        for (uint32_t i = 0; i < count && offset + 4 <= length; ++i) {
            const uint32_t itemLength = Get4ByteIntFromBuffer(data + offset);
            offset += 4;
            // offset is at most length here, so the subtraction cannot wrap; adding a large
            // itemLength to offset could, where size_t has 32 bits.
            if (itemLength > length - offset) {
                break;
            }
            const std::string text =
                LoggableText(reinterpret_cast<const char*>(data + offset), itemLength);
            PrintLog("\n(%d) %s", static_cast<int>(i), text.c_str());
            offset += itemLength;
        }
        return;
    }
    const std::string text = LoggableText(reinterpret_cast<const char*>(data), length);
    PrintLog("\nsend Xml illegal destination: %s", text.c_str());
}

std::string LoggableText(const char* data, size_t length) {
    const std::string_view text(data != nullptr ? data : "", data != nullptr ? length : 0);
    // Searching backwards from position 0 tests only the start of the text. The blank is part of
    // the match, so a family such as "logins" is shown in full.
    if (text.rfind("login ", 0) != 0) {
        return std::string(text.substr(0, text.find('\0')));
    }
    const std::string_view first = text.substr(0, text.find_first_of("\r\n"));
    return std::string(first) + " (" + std::to_string(text.size()) + " bytes, not shown)";
}

std::string PacketSummary(const char* data, size_t length) {
    const std::string_view text(data != nullptr ? data : "", data != nullptr ? length : 0);
    // The explicit size 3 puts the NUL into the set; a view built from the literal alone would end
    // before it.
    const std::string_view first =
        text.substr(0, text.find_first_of(std::string_view("\r\n\0", 3)));
    return std::string(first) + " (" + std::to_string(text.size()) + " bytes)";
}

std::string GetNowTime1() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const long millis = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::snprintf(text, sizeof text, "%02ld:%02ld:%02ld.%03ld", static_cast<long>(local.tm_hour),
                  static_cast<long>(local.tm_min), static_cast<long>(local.tm_sec), millis);
    return text;
}

// The bytes 01 02 00 00 give 513. The casts come before the shifts because a plain byte would be
// promoted to a signed int, too small for a high byte of 0x80 or more. The caller must have four
// readable bytes.
uint32_t Get4ByteIntFromBuffer(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// No size of `out` is passed, so the caller must provide room for the whole decoded key.
int32_t GlobaldecryptData(const uint8_t* in, int32_t length, int32_t type, uint8_t* out) {
    if (length <= 0 || type != DEST_USER_QUERY_KEY || in == nullptr || out == nullptr) {
        return 0;
    }
    const std::string key =
        DecodeKey_M1(std::string(reinterpret_cast<const char*>(in), static_cast<size_t>(length)));
    std::memcpy(out, key.data(), key.size());
    return static_cast<int32_t>(key.size());
}

}  // namespace quenda::engine
