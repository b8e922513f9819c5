/*
 * Turns sent and received packets into framed text records and writes them to the log at level 1.
 * The current level decides how much of a packet is shown: the head alone, the whole packet, or
 * the head plus one description per contained message. Whatever was chosen passes through redact
 * before it is framed, so a new kind of record must take the same path. A separate helper joins
 * the bodies of a buffer of length-prefixed packets and takes no part in the logging.
 */
#include "model/protocol/PacketLog.h"

#include <array>
#include <cctype>
#include <string_view>

#include "model/protocol/ZUIMSMessageModule.h"
#include "model/protocol/ZUIMSPacket.h"
#include "model/protocol/ZUIMSQueryModule.h"
#include "runtime/log/LogHelper.h"

namespace quenda::PacketLog {

namespace {

// Entries must be lower case: isSecret lowers only the name it is given, not the entry.
constexpr std::array<std::string_view, 12> kSecretNames = {
    "key",    "bind_key", "bind_device_id", "krsid", "stoken",  "ptoken",
    "v_code", "idcard",   "mphone",         "email", "cookies", "cookie"};

constexpr std::string_view kMask = "***";

// Compares whole names without regard to case: "Cookie" matches, "cookie2" does not.
bool isSecret(std::string_view name) {
    for (auto secret : kSecretNames) {
        if (name.size() == secret.size()) {
            bool same = true;
            for (size_t i = 0; i < name.size() && same; ++i) {
                same = std::tolower(static_cast<unsigned char>(name[i])) == secret[i];
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

// Decides where a name begins and ends for redact. With '_' and '-' included, "x-key" is one name
// and is not mistaken for "key"; ':' is left out, so in "a:key" the part after the colon counts as
// a name of its own. The cast matters because isalnum is undefined for negative char values.
bool isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

bool hasMessageMethod(const ZUIMSPacket& packet) {
    return packet.hasHeaderLine("method:msg_request") ||
           packet.hasHeaderLine("method:msg_notify") || packet.hasHeaderLine("method:msg_sync") ||
           packet.hasHeaderLine("method:tmsg_request");
}

std::string wrap(const char* kind, const std::string& text) {
    return std::string("\n[") + kind + " packet]-----------------------------------------\n" +
           text + "\n[end]-------------------------------------------------";
}

}  // namespace

// Copies the text in one pass and replaces only the values, so names, quotes and line breaks stay
// readable. For example, "stoken:abc" at the start of a line becomes "stoken:***", and key="abc"
// becomes key="***". The mask has a fixed length and so does not tell how long the value was.
std::string redact(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        // A header line "name:value" at the start of a line.
        const bool lineStart = i == 0 || text[i - 1] == '\n';
        if (lineStart) {
            size_t n = i;
            while (n < text.size() && isNameChar(text[n])) {
                ++n;
            }
            if (n < text.size() && text[n] == ':' &&
                isSecret(std::string_view(text).substr(i, n - i))) {
                // The value runs to the next CRLF; a bare line feed ends it only when no CRLF
                // follows anywhere in the text.
                size_t end = text.find("\r\n", n);
                if (end == std::string::npos) {
                    end = text.find('\n', n);
                }
                if (end == std::string::npos) {
                    end = text.size();
                }
                out.append(text, i, n + 1 - i);
                out.append(kMask);
                // Stops before the line break, which the loop then copies, so the next line is
                // again seen as a line start.
                i = end;
                continue;
            }
        }
        // An XML attribute name="value" or name='value'.
        if (isNameChar(text[i]) && (i == 0 || !isNameChar(text[i - 1]))) {
            size_t n = i;
            while (n < text.size() && isNameChar(text[n])) {
                ++n;
            }
            size_t eq = n;
            while (eq < text.size() && text[eq] == ' ') {
                ++eq;
            }
            if (eq + 1 < text.size() && text[eq] == '=' &&
                isSecret(std::string_view(text).substr(i, n - i))) {
                size_t q = eq + 1;
                while (q < text.size() && text[q] == ' ') {
                    ++q;
                }
                if (q < text.size() && (text[q] == '"' || text[q] == '\'')) {
                    // Looks for the same kind of quote that opened the value, so the other kind
                    // may occur inside it.
                    const size_t close = text.find(text[q], q + 1);
                    if (close != std::string::npos) {
                        out.append(text, i, q + 1 - i);
                        out.append(kMask);
                        out.push_back(text[q]);
                        i = close + 1;
                        continue;
                    }
                }
            }
            // Copies the whole name at once, so the scan never resumes in the middle of it.
            out.append(text, i, n - i);
            i = n;
            continue;
        }
        out.push_back(text[i]);
        ++i;
    }
    return out;
}

std::string sendRecord(const ZUIMSPacket& packet, int64_t level) {
    // At any level but 0 a message packet shows its head alone.
    std::string text = level != 0 && hasMessageMethod(packet) ? packet.getPacketHeadBuffer()
                                                              : packet.getPacketBuffer();
    if (text.empty()) {
        text = packet.getPacketHeadBuffer();
    }
    return wrap("send", redact(text));
}

// Message packets are tested first, as in sendRecord. Replies to the three history requests are
// summarised at every level, 0 included; other packets are written whole.
std::string recvRecord(const ZUIMSPacket& packet, int64_t level) {
    std::string text;
    if (level != 0 && hasMessageMethod(packet)) {
        text = packet.getPacketHeadBuffer();
    } else if (packet.hasHeaderLine("method:get_diff_msgs") ||
               packet.hasHeaderLine("method:get_last_messages") ||
               packet.hasHeaderLine("method:get_offline_msg")) {
        text = packet.getPacketHeadBuffer() + "\r\n";
        std::vector<ZuIMSOfflineMsgInfo> items;
        ZuIMSGetOfflineMsgResult::extractOfflineMsgPacket(packet.getContent(), items);
        for (const auto& item : items) {
            ZUIMSMsgNotifyObject notice;
            notice.updateMsgNotifyFromOffliePacket(*item.imPacket);
            text += notice.description() + "\r\n";
        }
    } else {
        text = packet.getPacketBuffer();
    }
    if (text.empty()) {
        text = packet.getPacketHeadBuffer();
    }
    return wrap("recv", redact(text));
}

void logSendPacket(const ZUIMSPacket& packet) {
    const int64_t level = LogHelper::currentLogLevel();
    // Checked before the record is built, so no text is assembled or masked when it would not be
    // written.
    if (level > 1) {
        return;  // the record is written at level 1
    }
    LogHelper::logWithLevel(1, sendRecord(packet, level));
}

void logRecvPacket(const ZUIMSPacket& packet) {
    const int64_t level = LogHelper::currentLogLevel();
    if (level > 1) {
        return;
    }
    LogHelper::logWithLevel(1, recvRecord(packet, level));
}

// Walks the buffer prefix by prefix. In a 36-byte buffer whose bytes 12-15 are 0, 0, 0, 20, the
// packet fills bytes 16 to 35 and pos ends at 36; with a 5-byte body the result is those 5 bytes
// and 31 zeros.
std::vector<uint8_t> extractOfflineMsgPacket(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(bytes.size(), 0);
    size_t written = 0;
    size_t pos = 0;
    while (bytes.size() - pos >= 16) {
        const uint32_t length = (uint32_t{bytes[pos + 12]} << 24) |
                                (uint32_t{bytes[pos + 13]} << 16) |
                                (uint32_t{bytes[pos + 14]} << 8) | uint32_t{bytes[pos + 15]};
        // Compares with what is left after the prefix, which cannot wrap because the loop has made
        // sure of 16 bytes. A length that reaches past the end stops the walk, and the bodies
        // found before it are kept.
        if (bytes.size() - pos - 16 < length) {
            break;
        }
        ZUIMSPacket packet;
        packet.parseFromBuffer(bytes.data() + pos + 16, length);
        const auto& body = packet.getContent();
        std::copy(body.begin(), body.end(), out.begin() + static_cast<long>(written));
        written += body.size();
        pos += 16 + length;
    }
    if (written == 0) {
        return {};
    }
    return out;
}

}  // namespace quenda::PacketLog
