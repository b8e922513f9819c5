/*
 * Converts one protobuf envelope into a text packet: the bytes are parsed into an arena-held
 * message, a handler is looked up for it, and that handler fills a header and a body, which are
 * then joined. The logging and the silent entry point share the parsing and assembling helpers and
 * differ in how they report failure. Nested packets come back in through the silent one, and a
 * per-thread counter bounds that recursion.
 */
#include "core/inbound/ConvertPB2XMPP.h"

#include <climits>
#include <exception>

#include "core/engine/Base64Code.h"
#include "core/engine/IMPacketHeader.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/inbound/InboundRegistry.h"
#include "core/schema/DebugText.h"
#include "core/schema/EnvelopeArena.h"
#include "core/schema/krim.pb.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {
namespace {

// Nested packets may themselves carry nested packets. Each level grows the text by a third
// (Base64), so the depth is bounded: a crafted envelope nested thousands of levels deep would
// otherwise exhaust the stack and memory. Real packets nest one level.
constexpr int kMaxNestedDepth = 4;
// Kept per thread because one recursion runs on one stack. At 0, 1, 2 and 3 a nested envelope is
// still converted; at 4 it yields an empty text.
thread_local int nestedDepth = 0;

bool parseEnvelope(const void* data, int64_t length, schema::KRIMProtocol& envelope) {
    // The length arrives widened to 64 bits, so a negative int32_t and a uint32_t above INT_MAX
    // are both caught here, before the narrowing cast below could change them. A null pointer
    // passes only with length 0.
    if (length < 0 || length > INT_MAX || (data == nullptr && length > 0)) {
        return false;
    }
    return envelope.ParseFromArray(data, static_cast<int>(length));
}

// Runs the handler into a fresh header and body and assembles the text packet. Returns 0, or
// the handler's code (or -1 when the header cannot be written) with `text` unchanged.
int convertEnvelope(const schema::KRIMProtocol& envelope, InboundHandler handler,
                    std::string& text) {
    IMPacketHeader header;
    std::string body;
    int code = handler(envelope, header, body);
    if (code != 0) {
        return code;
    }
    std::string packet;
    packet.reserve(header.formattedSize() + 2 + body.size());
    if (header.appendTo(packet) != 0) {
        return -1;
    }
    packet.append("\r\n", 2);
    packet.append(body);
    // Swapping is the last step, so the earlier returns leave the caller's text untouched.
    text.swap(packet);
    return 0;
}

}  // namespace

bool ConvertPB2XMPP(const void* data, int32_t length, std::string& text) {
    try {
        EnvelopeArena arena;
        // The envelope belongs to the arena, which has to stay in scope until the handler is done.
        schema::KRIMProtocol& envelope = arena.envelope();
        if (!parseEnvelope(data, length, envelope)) {
            PrintLog("\n(zucore)convert: %d: parse pb fail", 31);
            return false;
        }
        if (ZuCoreConfig::instance().isPrintReceivedPBString() != 0) {
            PrintLog("\n(zucore) %d: receive pb: \n%s", 38, debugText(envelope).c_str());
        }
        InboundHandler handler = get_pb2xmpp_handler(envelope);
        if (handler == nullptr) {
            PrintLog("\n(zucore)convert: %d: no support: family_type=%d,  %s", 46,
                     static_cast<int>(envelope.family_type()), debugText(envelope).c_str());
            return false;
        }
        int code = convertEnvelope(envelope, handler, text);
        if (code != 0) {
            PrintLog("\n(zucore)convert: %d: convert fail, ret=%d", 58, code);
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        PrintLog("\n(zucore)convert: %d: convert fail, %s", 58, error.what());
        return false;
    } catch (...) {
        PrintLog("\n(zucore)convert: %d: convert fail", 58);
        return false;
    }
}

int pb2xml(const void* data, uint32_t length, std::string& text) {
    try {
        EnvelopeArena arena;
        schema::KRIMProtocol& envelope = arena.envelope();
        if (!parseEnvelope(data, length, envelope)) {
            return -1;
        }
        InboundHandler handler = get_pb2xmpp_handler(envelope);
        if (handler == nullptr) {
            return -2;
        }
        return convertEnvelope(envelope, handler, text) == 0 ? 0 : -3;
    } catch (...) {
        return -3;
    }
}

std::string bytes_to_protocol(std::string_view bytes) {
    if (bytes.empty()) {
        return {};
    }
    std::string_view packet = bytes.substr(0, bytes.size() - 1);
    // Only bit 0 counts: a last byte of 0x03 marks an envelope, 0x02 a text packet. Text returns
    // before the depth test, so it passes at any depth.
    if ((static_cast<uint8_t>(bytes.back()) & 1U) == 0) {
        return std::string(packet);
    }
    if (nestedDepth >= kMaxNestedDepth) {
        return {};
    }
    // The destructor lowers the counter on each way out, so a failed conversion uses up no depth
    // for later packets on this thread.
    struct DepthGuard {
        DepthGuard() { ++nestedDepth; }
        ~DepthGuard() { --nestedDepth; }
    } guard;
    std::string text;
    if (pb2xml(packet.data(), static_cast<uint32_t>(packet.size()), text) != 0) {
        return {};
    }
    return text;
}

std::string bytes_to_base64_protocol(std::string_view bytes) {
    std::string text = bytes_to_protocol(bytes);
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) {
        return {};
    }
    Base64Code coder;
    auto length = static_cast<int32_t>(text.size());
    // Here length goes in as the size of the text and is read afterwards as the size of the
    // encoded result.
    const char* encoded = coder.Base64Encode(reinterpret_cast<const uint8_t*>(text.data()), length);
    if (encoded == nullptr) {
        return {};
    }
    return std::string(encoded, static_cast<size_t>(length));
}

}  // namespace quenda::engine
