#pragma once

// What the tests of the packet converters share: envelopes and their family messages, text
// packets, both entries run with the test failing when they refuse, the converter of one text
// run alone, and the comparison of envelopes.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/IMPacketHeader.h"
#include "core/engine/MemoryRecorder.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/OutboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine::test {

using schema::FamilyCm;
using schema::FamilyConfig;
using schema::FamilyConntest;
using schema::FamilyContact;
using schema::FamilyFriend;
using schema::FamilyGroup;
using schema::FamilyMsg;
using schema::FamilyQuery;
using schema::FamilyTimestamp;
using schema::FamilyTopic;
using schema::FamilyUser;
using schema::KRIMProtocol;

// --- envelopes -----------------------------------------------------------------------------------

inline KRIMProtocol makeEnvelope(KRIMProtocol::FamilyType family, uint32_t seq,
                                 const std::string& version) {
    KRIMProtocol envelope;
    envelope.set_family_type(family);
    envelope.set_seq_id(seq);
    envelope.set_version(version);
    return envelope;
}

// The family message of the envelope, made present, with its method set.
template <typename Family>
Family& withMethod(Family* family, typename Family::MethodType method) {
    family->set_method_type(method);
    return *family;
}
inline FamilyQuery& queryFamily(KRIMProtocol& e, FamilyQuery::MethodType m) {
    return withMethod(e.mutable_family_query(), m);
}
inline FamilyMsg& msgFamily(KRIMProtocol& e, FamilyMsg::MethodType m) {
    return withMethod(e.mutable_family_msg(), m);
}
inline FamilyFriend& friendFamily(KRIMProtocol& e, FamilyFriend::MethodType m) {
    return withMethod(e.mutable_family_friend(), m);
}
inline FamilyGroup& groupFamily(KRIMProtocol& e, FamilyGroup::MethodType m) {
    return withMethod(e.mutable_family_group(), m);
}
inline FamilyContact& contactFamily(KRIMProtocol& e, FamilyContact::MethodType m) {
    return withMethod(e.mutable_family_contact(), m);
}
inline FamilyTopic& topicFamily(KRIMProtocol& e, FamilyTopic::MethodType m) {
    return withMethod(e.mutable_family_topic(), m);
}
inline FamilyUser& userFamily(KRIMProtocol& e, FamilyUser::MethodType m) {
    return withMethod(e.mutable_family_user(), m);
}
inline FamilyConfig& configFamily(KRIMProtocol& e, FamilyConfig::MethodType m) {
    return withMethod(e.mutable_family_config(), m);
}

inline std::string serialize(const KRIMProtocol& envelope) {
    std::string bytes;
    EXPECT_TRUE(envelope.SerializeToString(&bytes));
    return bytes;
}

// Same fields present with the same values (proto2 presence included).
#define EXPECT_SAME_ENVELOPE(actual, expected)                                   \
    do {                                                                         \
        EXPECT_EQ((actual).DebugString(), (expected).DebugString());             \
        EXPECT_EQ((actual).SerializeAsString(), (expected).SerializeAsString()); \
    } while (false)

// --- nested packets ------------------------------------------------------------------------------

// A nested packet as it is carried in a bytes field: the packet, then the flag byte.
inline std::string nestedEnvelope(const KRIMProtocol& envelope) {
    return serialize(envelope) + '\x01';
}
inline std::string nestedText(const std::string& text) {
    return text + '\x00';
}

// --- the inbound entry ---------------------------------------------------------------------------

// Runs the inbound entry on the envelope bytes; no test failure when it refuses.
inline bool tryText(const std::string& bytes, std::string& text) {
    return ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text);
}

// The text packet of the envelope bytes, through the real entry; fails the test on false.
inline std::string textOf(const std::string& bytes) {
    std::string text;
    EXPECT_TRUE(tryText(bytes, text));
    return text;
}

// The same for an envelope; the failure shows the envelope.
inline std::string convert(const KRIMProtocol& envelope) {
    std::string text;
    EXPECT_TRUE(tryText(serialize(envelope), text)) << envelope.DebugString();
    return text;
}

// True when the entry refuses the envelope; `text` must then stay as it was.
inline bool refuses(const KRIMProtocol& envelope) {
    std::string text = "untouched";
    bool converted = tryText(serialize(envelope), text);
    EXPECT_EQ(text, "untouched");
    return !converted;
}

// Puts the byte count of the body (everything after the blank line) where the expected text
// says "content-length:#".
inline std::string withContentLength(std::string text) {
    const size_t marker = text.find("content-length:#");
    const size_t blank = text.find("\r\n\r\n");
    if (marker != std::string::npos && blank != std::string::npos) {
        text.replace(marker + 15, 1, std::to_string(text.size() - blank - 4));
    }
    return text;
}

// One envelope and the text expected of it. The family type is the case's own, or the one the
// whole table is given.
struct TextCase {
    TextCase(const char* name, std::function<void(KRIMProtocol&)> fill, std::string expected)
        : name(name), fill(std::move(fill)), expected(std::move(expected)) {}
    TextCase(const char* name, KRIMProtocol::FamilyType family,
             std::function<void(KRIMProtocol&)> fill, std::string expected)
        : name(name), family(family), fill(std::move(fill)), expected(std::move(expected)) {}

    const char* name;
    std::optional<KRIMProtocol::FamilyType> family;
    std::function<void(KRIMProtocol&)> fill;
    std::string expected;
};

// Each case's envelope (sequence 3, version "2") converted and compared with its text.
inline void expectTexts(const std::vector<TextCase>& cases,
                        std::optional<KRIMProtocol::FamilyType> tableFamily = std::nullopt) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto family = c.family ? c.family : tableFamily;
        if (!family) {
            ADD_FAILURE() << "the case has no family type";
            continue;
        }
        KRIMProtocol envelope = makeEnvelope(*family, 3, "2");
        c.fill(envelope);
        EXPECT_EQ(convert(envelope), withContentLength(c.expected));
    }
}
inline void expectTexts(KRIMProtocol::FamilyType family, const std::vector<TextCase>& cases) {
    expectTexts(cases, family);
}

// --- the outbound side ---------------------------------------------------------------------------

using Params = std::vector<std::pair<std::string, std::string>>;

// A text packet: the first line, one "key:value" line per parameter (in the given order), the
// blank line and the body.
inline std::string textPacket(const std::string& firstLine, const Params& params,
                              const std::string& body = {}) {
    std::string text = firstLine + "\r\n";
    for (const auto& [key, value] : params) {
        text += key + ":" + value + "\r\n";
    }
    return text + "\r\n" + body;
}

// The envelope bytes the outbound entry makes of the text; fails the test when it refuses.
inline std::string protobufOf(const std::string& text) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    EXPECT_TRUE(ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer, length))
        << text;
    if (buffer == nullptr) {
        return {};
    }
    std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
    RecordFreeFunction(buffer);
    return bytes;
}

// Runs the converter registered for the packet on the bytes after its header, as the entry
// does, and returns its code. The envelope keeps what the converter filled.
inline int runConverter(const std::string& text, bool strict, KRIMProtocol& envelope,
                        int32_t lengthOverride = 0, bool overrideLength = false) {
    IMPacketHeader header;
    size_t bodyStart = 0;
    if (header.parse(text.data(), text.size(), bodyStart) != 0) {
        ADD_FAILURE() << "header does not parse: " << text;
        return 1000;
    }
    OutboundHandler handler = get_xmpp2pb_handler(header.family(), header.getParam("method"),
                                                  IMPacketHeader::kindLetter(header.kind()));
    if (handler == nullptr) {
        ADD_FAILURE() << "no converter for: " << text;
        return 1001;
    }
    const char* body = bodyStart < text.size() ? text.data() + bodyStart : nullptr;
    auto length = body != nullptr ? static_cast<int32_t>(text.size() - bodyStart) : 0;
    if (overrideLength) {
        length = lengthOverride;
    }
    return handler(header, body, length, envelope, strict);
}

inline int runConverter(const std::string& text, bool strict) {
    KRIMProtocol envelope;
    return runConverter(text, strict, envelope);
}

// The envelope the converter makes of the text; fails the test unless it returns `code`.
inline KRIMProtocol converted(const std::string& text, bool strict = true, int code = 0) {
    KRIMProtocol envelope;
    EXPECT_EQ(runConverter(text, strict, envelope), code) << text;
    return envelope;
}

}  // namespace quenda::engine::test
