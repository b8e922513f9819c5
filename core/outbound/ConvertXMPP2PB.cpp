/*
 * Turns text packets into serialised protobuf envelopes, along two paths that share the handler
 * lookup. convertOutbound parses the header, builds a key from it, runs the handler on an
 * arena-held envelope and has writeEnvelope fill a buffer that passes to the caller;
 * ConvertXMPP2PB reduces the outcome to a boolean. xml2pb serves nested packets: it takes the body
 * length from the packet itself and writes to a string. protocol_to_bytes and
 * base64_protocol_to_bytes build on it. On both paths nothing is serialised unless the handler
 * returned kOutboundOk.
 */
#include "core/outbound/ConvertXMPP2PB.h"

#include <climits>
#include <exception>

#include "core/engine/Base64Code.h"
#include "core/engine/IMPacketHeader.h"
#include "core/engine/MemoryRecorder.h"
#include "core/engine/ZuCoreConfig.h"
#include "core/outbound/OutboundEnvelope.h"
#include "core/outbound/OutboundPacket.h"
#include "core/outbound/OutboundRegistry.h"
#include "core/schema/DebugText.h"
#include "core/schema/EnvelopeArena.h"
#include "core/schema/krim.pb.h"
#include "runtime/log/LogHelper.h"

namespace quenda::engine {
namespace {

// A fixed set that does not depend on the locale and, unlike std::isspace, is defined for negative
// char values.
bool isPacketSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view kindLetter(const IMPacketHeader& header) {
    return IMPacketHeader::kindLetter(header.kind());
}

}  // namespace

bool writeEnvelope(const schema::KRIMProtocol& envelope, uint8_t*& outBuffer, int32_t& outLength) {
    outBuffer = nullptr;
    const size_t size = envelope.ByteSizeLong();
    // Checked before the cast below, so the narrowing to int32_t cannot lose bits. A size equal to
    // the limit still passes.
    if (size > kMaxEnvelopeSize) {
        PrintLog("\n(zucore)convert: %d: too large", 152);
        return false;
    }
    // Set before the later checks, so outLength has a meaning only when the function returns true.
    outLength = static_cast<int32_t>(size);
    // The protobuf runtime checks required fields only in debug builds; an incomplete envelope
    // would reach the server, which cannot parse it. The text packet goes out instead.
    if (!envelope.IsInitialized()) {
        PrintLog("\n(zucore)convert: %d: serialize error", 171);
        return false;
    }
    outBuffer = RecordMallocFunction(outLength, __FILE__, __LINE__);
    if (outBuffer == nullptr) {
        PrintLog("\n(zucore)convert: %d: serialize error", 171);
        return false;
    }
    if (ZuCoreConfig::instance().isPrintSendPBString() != 0) {
        PrintLog("\nsend pb debug string:\n%s ", debugText(envelope).c_str());
    }
    // ByteSizeLong above left every message's size cached: write without sizing again.
    uint8_t* end = envelope.SerializeWithCachedSizesToArray(outBuffer);
    // The end pointer confirms that exactly the computed number of bytes was written. On a
    // mismatch the buffer is freed and nulled, so the caller is never left owning it.
    if (end != outBuffer + outLength) {
        PrintLog("\n(zucore)convert: %d: serialize error", 171);
        RecordFreeFunction(outBuffer);
        outBuffer = nullptr;
        return false;
    }
    return true;
}

int serializeEnvelope(const schema::KRIMProtocol& envelope, std::string& out) {
    // Serialised into a local string and swapped in at the end, so `out` keeps its old content on
    // failure.
    std::string bytes;
    if (!envelope.IsInitialized() || !envelope.SerializeToString(&bytes)) {
        return -5;
    }
    out.swap(bytes);
    return 0;
}

bool ConvertXMPP2PB(const char* text, int32_t length, uint8_t*& outBuffer, int32_t& outLength) {
    // Refused and AsText both become false here; a caller that must hold back refused packets has
    // to use convertOutbound.
    return convertOutbound(text, length, outBuffer, outLength) == OutboundConversion::Converted;
}

OutboundConversion convertOutbound(const char* text, int32_t length, uint8_t*& outBuffer,
                                   int32_t& outLength) {
    constexpr auto kAsText = OutboundConversion::AsText;
    outBuffer = nullptr;
    try {
        IMPacketHeader header;
        size_t bodyStart = 0;
        // The order matters: a negative length is rejected before the cast, which would turn it
        // into a huge size_t.
        if (length < 0 || (text == nullptr && length > 0) ||
            header.parse(text, static_cast<size_t>(length), bodyStart) != 0) {
            PrintLog("\n(zucore)convert: %d parse xml fail.", 94);
            return kAsText;
        }
        const auto total = static_cast<size_t>(length);
        // With 100 bytes and a body starting at 80, the handler gets 20 bytes; with a start of 100
        // it gets null and 0.
        const char* body = bodyStart < total ? text + bodyStart : nullptr;
        const auto bodyLength = body != nullptr ? static_cast<int32_t>(total - bodyStart) : 0;

        const std::string* methodParam = header.findParam("method");
        // A missing method is treated as an empty one, which leaves two underscores in a row in
        // the key.
        const std::string_view method =
            methodParam != nullptr ? std::string_view(*methodParam) : std::string_view();
        std::string key;
        key.reserve(header.family().size() + method.size() + 3);
        key.append(header.family()).append(1, '_').append(method).append(1, '_');
        key.append(kindLetter(header));
        ZuCoreConfig& config = ZuCoreConfig::instance();
        // Asked before the handler lookup and with the full key, so a single method and kind can
        // be switched off.
        if (config.isDisablePb(key) != 0) {
            PrintLog("\n(zucore)convert disabled: %s, use xml transport. ", key.c_str());
            return kAsText;
        }
        OutboundHandler handler = get_xmpp2pb_handler(key);
        if (handler == nullptr) {
            PrintLog("\n(zucore)convert: %d: no support: %s %.*s", 123, header.family().c_str(),
                     static_cast<int>(method.size()), method.data());
            return kAsText;
        }
        const bool strict = header.family() == "msg" || config.isCheckXml2Pb() != 0;

        // Owns the envelope, so it has to live until writeEnvelope has finished.
        EnvelopeArena arena;
        schema::KRIMProtocol& envelope = arena.envelope();
        const int code = handler(header, body, bodyLength, envelope, strict);
        // Must come before the general failure test, which would let the packet go out as text.
        if (code == kOutboundTooDeep) {
            PrintLog("\n(zucore) convert: %d: %s body of %d bytes nests deeper than %zu: refused",
                     145, key.c_str(), bodyLength, kMaxXmlDepth);
            return OutboundConversion::Refused;
        }
        if (code != kOutboundOk) {
            PrintLog("\n(zucore) convert: %d: transfer error: ret=%d, %.*s", 145, code, length,
                     text);
            return kAsText;
        }
        return writeEnvelope(envelope, outBuffer, outLength) ? OutboundConversion::Converted
                                                             : kAsText;
    } catch (const std::exception& error) {
        PrintLog("\n(zucore) convert: %d: transfer error: %s", 145, error.what());
    } catch (...) {
        PrintLog("\n(zucore) convert: %d: transfer error", 145);
    }
    // Reached only after an exception. writeEnvelope may have allocated the buffer before
    // something threw, so it is released here.
    if (outBuffer != nullptr) {
        RecordFreeFunction(outBuffer);
        outBuffer = nullptr;
    }
    return kAsText;
}

int xml2pb(const char* data, uint32_t length, std::string& out, bool strict) {
    try {
        IMPacketHeader header;
        size_t bodyStart = 0;
        if ((data == nullptr && length > 0) || header.parse(data, length, bodyStart) != 0) {
            return -1;
        }
        const std::string* method = header.findParam("method");
        OutboundHandler handler = get_xmpp2pb_handler(
            header.family(), method != nullptr ? std::string_view(*method) : std::string_view(),
            kindLetter(header));
        if (handler == nullptr) {
            return -2;
        }
        // The body is as long as the packet says; a length that reaches past the bytes that
        // follow the header is refused rather than read.
        const std::string* contentLength = header.findParam("content-length");
        // Without the parameter the body is empty. The 64-bit type keeps the sums below from
        // wrapping.
        const uint64_t bodyLength =
            contentLength != nullptr ? string_to_value<uint32_t>(*contentLength) : 0;
        // The first test guards the subtraction in the second against wrapping; the last fits the
        // length to the handler's int32_t.
        if (bodyStart > length || bodyLength > length - bodyStart || bodyLength > INT32_MAX) {
            return -1;
        }
        // Skips white space only while there are spare bytes. With 10 bytes after the header and a
        // content-length of 8, at most 2 are skipped, so the body still fits.
        while (bodyStart + bodyLength < length && isPacketSpace(data[bodyStart])) {
            ++bodyStart;
        }
        const char* body = bodyLength > 0 ? data + bodyStart : nullptr;
        EnvelopeArena arena;
        schema::KRIMProtocol& envelope = arena.envelope();
        const int code = handler(header, body, static_cast<int32_t>(bodyLength), envelope, strict);
        // Only this code maps to -1; every other refusal, too deep nesting included, becomes -3.
        if (code == kOutboundNegativeLength) {
            return -1;
        }
        if (code != kOutboundOk) {
            return -3;
        }
        return serializeEnvelope(envelope, out);
    } catch (...) {
        return -3;
    }
}

std::string protocol_to_bytes(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    std::string bytes;
    if (text.size() <= UINT32_MAX &&
        xml2pb(text.data(), static_cast<uint32_t>(text.size()), bytes, true) == 0) {
        bytes.push_back('\x01');
        return bytes;
    }
    bytes.assign(text);
    bytes.push_back('\x00');
    return bytes;
}

std::string base64_protocol_to_bytes(std::string_view text) {
    if (text.empty() || text.size() > static_cast<size_t>(INT32_MAX)) {
        return {};
    }
    Base64Code coder;
    auto length = static_cast<int32_t>(text.size());
    // `length` goes in as the size of the text and is used afterwards as the size of the decoded
    // bytes.
    const uint8_t* decoded = coder.Base64Decode(text.data(), length);
    if (decoded == nullptr || length <= 0) {
        return {};
    }
    return protocol_to_bytes(
        std::string_view(reinterpret_cast<const char*>(decoded), static_cast<size_t>(length)));
}

}  // namespace quenda::engine
