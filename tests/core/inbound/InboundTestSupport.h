#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/inbound/ConvertPB2XMPP.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine::test {

using schema::FamilyMsg;
using schema::FamilyQuery;
using schema::KRIMProtocol;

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

inline std::string serialize(const KRIMProtocol& envelope) {
    std::string bytes;
    EXPECT_TRUE(envelope.SerializeToString(&bytes));
    return bytes;
}

// The text packet of the envelope, through the real entry; fails the test on false.
inline std::string convert(const KRIMProtocol& envelope) {
    std::string bytes = serialize(envelope);
    std::string text;
    EXPECT_TRUE(ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text))
        << envelope.DebugString();
    return text;
}

// True when the entry refuses the envelope; `text` must then stay as it was.
inline bool refuses(const KRIMProtocol& envelope) {
    std::string bytes = serialize(envelope);
    std::string text = "untouched";
    bool converted = ConvertPB2XMPP(bytes.data(), static_cast<int32_t>(bytes.size()), text);
    EXPECT_EQ(text, "untouched");
    return !converted;
}

// A nested packet as it is carried in a bytes field: the packet, then the flag byte.
inline std::string nestedEnvelope(const KRIMProtocol& envelope) {
    return serialize(envelope) + '\x01';
}
inline std::string nestedText(const std::string& text) {
    return text + '\x00';
}

}  // namespace quenda::engine::test
