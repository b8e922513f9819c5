#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/IMPacketHeader.h"
#include "core/outbound/OutboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine::test {

using schema::FamilyCm;
using schema::FamilyConntest;
using schema::FamilyMsg;
using schema::FamilyQuery;
using schema::KRIMProtocol;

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
    std::string kind;
    IMPacketHeader::formatType(header.kind(), kind);
    OutboundHandler handler = get_xmpp2pb_handler(header.family(), header.getParam("method"), kind);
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

inline KRIMProtocol makeEnvelope(KRIMProtocol::FamilyType family, uint32_t seq,
                                 const std::string& version) {
    KRIMProtocol envelope;
    envelope.set_family_type(family);
    envelope.set_seq_id(seq);
    envelope.set_version(version);
    return envelope;
}

inline FamilyQuery& queryFamily(KRIMProtocol& envelope, FamilyQuery::MethodType method) {
    FamilyQuery& family = *envelope.mutable_family_query();
    family.set_method_type(method);
    return family;
}

inline FamilyMsg& msgFamily(KRIMProtocol& envelope, FamilyMsg::MethodType method) {
    FamilyMsg& family = *envelope.mutable_family_msg();
    family.set_method_type(method);
    return family;
}

// Same fields present with the same values (proto2 presence included).
#define EXPECT_SAME_ENVELOPE(actual, expected)                                   \
    do {                                                                         \
        EXPECT_EQ((actual).DebugString(), (expected).DebugString());             \
        EXPECT_EQ((actual).SerializeAsString(), (expected).SerializeAsString()); \
    } while (false)

}  // namespace quenda::engine::test
