// Every handler key of the inbound registry, filled at random through protobuf reflection and
// taken envelope -> text -> envelope: what comes back must be what went in, apart from the
// differences the text form makes by design, which are listed below as data.

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/IMPacketHeader.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/inbound/InboundRegistry.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/OutboundRegistry.h"
#include "core/schema/krim.pb.h"
#include "tests/core/ConverterTestSupport.h"

namespace quenda::engine::test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// --- the documented differences ----------------------------------------------------------------

// What the round trip does to a field by design, and so what the comparison expects.
enum class Rule {
    // The field is generated as usual and compared as the text form gives it back: its value is
    // rewritten in the expected envelope by the rule's normaliser.
    PartOrder,        // message parts: only their order survives, renumbered 0..n-1
    Dropped,          // the text form does not carry the field at all
    AbsentReadsEmpty, // the field is always set when read back, empty when the text has none
    EmptyReadsAbsent, // a message with nothing set has no text of its own
    References,       // a complete "&#x..;" reference in an XML value is read back decoded
    // The generator keeps values out of the field that the text form cannot carry.
    NoBlankEnds,      // header parameters are trimmed at both ends
    NoLineBreaks,     // header parameters and the version cannot hold CR or LF
    NoSeparators,     // a list item cannot hold its list's separator
    NoEmptyItems,     // empty items of a list are skipped when read back
    NoZeroBytes,      // attribute values end at their first zero byte
    NestedPacket,     // bytes that carry a nested packet (flag byte last)
    RawBody,          // bytes carried as the body: anything goes
};

// A row joins a key pattern, a field pattern and one rule. Rows are independent: any matching row
// is enough, their order has no meaning, and one field may fall under several rules at once.
// Filler reads the rules that restrict generated values, Normaliser and roundTrip those that
// rewrite the expected envelope, so a new difference needs a row whose rule is acted on in one of
// these places.
struct Difference {
    const char* key;    // outbound key, "prefix*" or "*" for every key
    const char* field;  // field name, "Message.field" or "*" (matched at the end of the full name)
    Rule rule;
    const char* why;
};

// clang-format off
const std::vector<Difference> kDifferences = {
    {"*", "Header.*", Rule::NoBlankEnds,
     "header parameter values are trimmed of white space at both ends when the text is parsed"},
    {"*", "Header.*", Rule::NoLineBreaks,
     "a header value holding CR or LF is refused inbound (it would break the packet's lines)"},
    {"*", "header", Rule::EmptyReadsAbsent,
     "a Header with no field set writes no parameter, so no Header is made when read back"},
    {"*", "Family*.*", Rule::EmptyReadsAbsent,
     "a payload with nothing set writes only the method: the payload is not made when read back"},
    {"*", "*", Rule::NoZeroBytes,
     "strings and bytes shown as attribute values end at their first zero byte"},
    {"*", "*", Rule::References,
     "a complete character reference already in a value is passed through as it stands, and "
     "the XML reader decodes it"},
    {"*", "binary_data", Rule::AbsentReadsEmpty,
     "an empty raw body writes no body, and the raw-bytes converters always set the field, "
     "so an absent one comes back present and empty"},
    {"msg_msg_*", "Msg.*_index", Rule::PartOrder,
     "the compact body carries the order of the message parts, not their stored positions; "
     "read back they are numbered 0..n-1"},
    {"msg_msg_*", "*_index", Rule::Dropped,
     "the position fields inside the message parts (c_index, md5_index, ...) are never written "
     "nor read: attributes are printed in their fixed order"},
    {"*", "korvaid", Rule::NoSeparators, "korvaid lists are joined by \",\""},
    {"*", "korvaid", Rule::NoEmptyItems, "empty list items are skipped when read back"},
    {"*", "binary_data", Rule::RawBody, "carried unchanged as the packet's raw body"},
    {"query_get_list_change_a", "Msg.body", Rule::NestedPacket,
     "a nested packet: converted to text and Base64 inbound, back to bytes outbound"},
    {"msg_msg_cancel_notify_n", "CanceledMsg.body", Rule::NestedPacket, "as above"},
};
// clang-format on

bool matchesField(std::string_view pattern, const FieldDescriptor& field) {
    // The pattern is compared with the field's own name and the simple name of the message that
    // declares it, never with the path leading to it. "Msg.*_index" splits into "Msg" and
    // "*_index" and so takes font_index in Msg, while "*_index" without a dot takes such a field
    // in any message.
    if (pattern == "*") {
        return true;
    }
    // "Message.field", "Message.*", "Message.*_suffix", "Prefix*.field" or "field".
    std::string_view name = field.name();
    std::string_view message = field.containing_type()->name();
    std::string_view fieldPattern = pattern;
    if (auto dot = pattern.find('.'); dot != std::string_view::npos) {
        std::string_view messagePattern = pattern.substr(0, dot);
        if (!messagePattern.empty() && messagePattern.back() == '*') {
            messagePattern.remove_suffix(1);
            // substr clips at the end of the name, so a message name shorter than the prefix
            // simply compares unequal. "Family*" becomes "Family" here and takes each message type
            // whose name starts that way.
            if (message.substr(0, messagePattern.size()) != messagePattern) {
                return false;
            }
        } else if (messagePattern != message) {
            return false;
        }
        fieldPattern = pattern.substr(dot + 1);
    }
    if (fieldPattern == "*") {
        return true;
    }
    // The size test keeps the index valid for an empty pattern. The suffix must sit at the very
    // end of the name: "*_index" takes md5_index but not a name that goes on after "_index".
    if (fieldPattern.size() > 1 && fieldPattern[0] == '*') {
        std::string_view suffix = fieldPattern.substr(1);
        return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
    }
    return name == fieldPattern;
}

// Looks through the table for a row with this rule that fits both key and field. A key pattern
// ending in '*' is a prefix test: "msg_msg_*" fits "msg_msg_cancel_notify_n", and "*" alone leaves
// an empty prefix that fits any key. Without the star the key must be equal. Key patterns must not
// be empty, because back() is called on them.
bool hasRule(std::string_view key, const FieldDescriptor& field, Rule rule) {
    return std::any_of(kDifferences.begin(), kDifferences.end(), [&](const Difference& d) {
        std::string_view pattern = d.key;
        bool keyMatches = pattern.back() == '*'
                              ? key.substr(0, pattern.size() - 1) == pattern.substr(0, pattern.size() - 1)
                              : key == pattern;
        return d.rule == rule && keyMatches && matchesField(d.field, field);
    });
}

// --- keys and envelopes ------------------------------------------------------------------------

struct HandlerKey {
    // The two numbers that pick an inbound handler. Both also lead to field numbers in the schema,
    // through familyMessage and payloadField.
    uint32_t family;
    int32_t method;
};

std::vector<HandlerKey> inboundKeys() {
    std::vector<HandlerKey> keys;
    for (const auto& [key, handler] : pb_to_xmpp_handler_map()) {
        // The registry key packs the family into the high 32 bits and the method into the low 32,
        // so 0x0000000100000002 unpacks to family 1, method 2.
        keys.push_back({static_cast<uint32_t>(key >> 32), static_cast<int32_t>(key & 0xffffffffU)});
    }
    return keys;
}

// The family message's field of the envelope (numbered family + 3).
Message& familyMessage(KRIMProtocol& envelope, uint32_t family) {
    // Family 1 lives in field 4. The lookup result is used without a null test, so the family must
    // have a field of that number. MutableMessage creates the family message when it is absent,
    // which makes it present in the envelope from then on.
    const FieldDescriptor* field = KRIMProtocol::descriptor()->FindFieldByNumber(
        static_cast<int>(family) + 3);
    return *envelope.GetReflection()->MutableMessage(&envelope, field);
}

// The payload field of a method: the family message's field numbered method + 1.
const FieldDescriptor* payloadField(const Message& family, int32_t method) {
    // Method 4 leads to field 5. The result is null when the family has no field of that number.
    return family.GetDescriptor()->FindFieldByNumber(method + 1);
}

// Builds an envelope that names a family and a method but has no payload yet. outboundKeyOf
// converts it as it is to learn the key; roundTrip adds a filled payload to it.
KRIMProtocol skeleton(HandlerKey key, uint32_t seq, const std::string& version) {
    KRIMProtocol envelope;
    envelope.set_family_type(static_cast<KRIMProtocol::FamilyType>(key.family));
    envelope.set_seq_id(seq);
    envelope.set_version(version);
    Message& family = familyMessage(envelope, key.family);
    const FieldDescriptor* method = family.GetDescriptor()->FindFieldByName("method_type");
    // SetEnumValue takes the plain number, so this works for any family without knowing its
    // generated enum type.
    family.GetReflection()->SetEnumValue(&family, method, key.method);
    return envelope;
}

// `ok` carries the result of the conversion. outboundKeyOf and roundTrip test it before they go on
// with the text; the report of a failed comparison prints the text either way.
std::string toText(const KRIMProtocol& envelope, bool& ok) {
    std::string text;
    ok = tryText(envelope.SerializeAsString(), text);
    return text;
}

std::string keyName(HandlerKey key) {
    return std::to_string(key.family) + "/" + std::to_string(key.method);
}

// The outbound key of the text the inbound handler writes: family, "method" and kind.
std::string outboundKeyOf(HandlerKey key) {
    // The key is read off the converter's own output instead of being derived from the numbers, so
    // it follows whatever the inbound handler writes. Sequence number and version are fixed here
    // because they take no part in the key. An empty string means that the conversion or the
    // header parsing failed.
    bool ok = false;
    std::string text = toText(skeleton(key, 1, "1.0"), ok);
    IMPacketHeader header;
    size_t bodyStart = 0;
    if (!ok || header.parse(text.data(), text.size(), bodyStart) != 0) {
        return {};
    }
    std::string kind;
    IMPacketHeader::formatType(header.kind(), kind);
    // Family, method and kind are joined by underscores and lowered, which gives the form used in
    // the table: family "msg", method "msg_cancel_notify" and kind "n" make
    // "msg_msg_cancel_notify_n".
    std::string name = header.family() + "_" + header.getParam("method") + "_" + kind;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

// --- random values -----------------------------------------------------------------------------

// Pieces that strings are made of: XML's special characters, UTF-8, blanks, both separators,
// control characters, a character reference.
const std::vector<std::string> kPieces = {
    "a", "Z", "7", " ", "&", "<", ">", "\"", "'", "中文", "é", "-", "_", ".", "/", "=", "?",
    ",", ";", "\t", "\n", "\r", "&#x41;", "&#x0A;", "%", ":", std::string(1, '\0'),
};

// Nested packets: one envelope that converts both ways strictly, and one text packet no
// converter takes (it travels as text both ways).
std::string nestedEnvelopeValue() {
    KRIMProtocol inner;
    inner.set_family_type(KRIMProtocol::MSG);
    inner.set_seq_id(7);
    inner.set_version("1.0");
    auto* family = inner.mutable_family_msg();
    family->set_method_type(schema::FamilyMsg::MSG_READ_ACK_REQ);
    auto* ack = family->mutable_msg_read_ack_req()->add_msg_read_ack();
    ack->set_type(1);
    ack->set_chat_id(42);
    // The value lies above 4294967295, the largest 32-bit number, so a conversion that cuts it to
    // 32 bits would change it.
    ack->set_s_msgid2(4300000000ULL);
    return nestedEnvelope(inner);
}
std::string nestedTextValue() {
    return nestedText("chat 1.0 N 3\r\nmethod:unknown\r\n\r\n");
}

// Fills a message at random while keeping to the table's restrictions for one outbound key. All
// choices are drawn from the one generator, so adding, removing or reordering a draw changes
// everything generated after it for the same seed.
class Filler {
  public:
    Filler(std::string key, uint64_t seed) : key_(std::move(key)), rng_(seed) {}

    void fill(Message& message, int depth) {
        const Descriptor* type = message.GetDescriptor();
        const Reflection* reflection = message.GetReflection();
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            // Required fields are set whatever the draw; an optional or repeated one is set about
            // three times in five, so absent fields are exercised as well.
            if (!field->is_required() && !chance(3, 5)) {
                continue;
            }
            // The payload is depth 0 and each submessage adds one. Stopping at depth 8 ends the
            // recursion for message types that contain themselves.
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE && depth >= 8) {
                continue;
            }
            // A repeated field that was chosen gets one to three items; an empty list arises only
            // from the draw above that skips the field.
            const int count = field->is_repeated() ? uniform(1, 3) : 1;
            for (int n = 0; n < count; ++n) {
                setOne(message, *reflection, *field, depth);
            }
        }
    }

  private:
    bool chance(int numerator, int denominator) { return uniform(1, denominator) <= numerator; }
    int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }

    // Favours the edges of the type: zero, a small number, the maximum, the minimum, or random
    // bits cut to the width of T. For unsigned types the minimum is 0 too, so zero comes up in two
    // cases out of five.
    template <typename T>
    T number() {
        switch (uniform(0, 4)) {
            case 0:
                return 0;
            case 1:
                return static_cast<T>(uniform(1, 99));
            case 2:
                return std::numeric_limits<T>::max();
            case 3:
                return std::numeric_limits<T>::min();
            default:
                return static_cast<T>(rng_());
        }
    }

    std::string text(const FieldDescriptor& field) {
        std::string value;
        const int pieces = uniform(0, 6);
        for (int i = 0; i < pieces; ++i) {
            const std::string& piece = kPieces[static_cast<size_t>(uniform(0, static_cast<int>(kPieces.size()) - 1))];
            // A piece that the field may not hold is dropped, not drawn again, so the string just
            // gets shorter. The search is for raw CR and LF, so the spelled-out "&#x0A;" passes
            // this test.
            if (piece.find_first_of("\r\n") != std::string::npos &&
                hasRule(key_, field, Rule::NoLineBreaks)) {
                continue;
            }
            // The table puts this rule on every field of every key, so no string made here holds a
            // zero byte. Raw bodies can hold them because bytesValue builds those without calling
            // this method.
            if (piece.find('\0') != std::string::npos && hasRule(key_, field, Rule::NoZeroBytes)) {
                continue;
            }
            // The references in kPieces end in ';' and are therefore kept out of list items as
            // well, along with the bare comma and semicolon.
            if (piece.find_first_of(",;") != std::string::npos &&
                hasRule(key_, field, Rule::NoSeparators)) {
                continue;
            }
            value += piece;
        }
        // Trimming has to wait until the pieces are joined, since any blank piece may land at an
        // end: " ", "a", "\t" become "a". Blanks between other pieces stay.
        if (hasRule(key_, field, Rule::NoBlankEnds)) {
            auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
            while (!value.empty() && blank(value.back())) {
                value.pop_back();
            }
            while (!value.empty() && blank(value.front())) {
                value.erase(0, 1);
            }
        }
        // An item can be empty because no piece was drawn or because those drawn were dropped.
        // Such an item would vanish on reading back and shorten the list, so a fixed letter takes
        // its place. A singular field may stay empty.
        if (value.empty() && field.is_repeated() && hasRule(key_, field, Rule::NoEmptyItems)) {
            value = "x";
        }
        return value;
    }

    // The order of the tests matters, because text() is the fallback for bytes fields under
    // neither rule. The same field can go different ways: Msg.body is a nested packet for
    // query_get_list_change_a and ordinary text for keys without such a row.
    std::string bytesValue(const FieldDescriptor& field) {
        if (hasRule(key_, field, Rule::NestedPacket)) {
            switch (uniform(0, 2)) {
                case 0:
                    return nestedEnvelopeValue();
                case 1:
                    return nestedTextValue();
                default:
                    return {};
            }
        }
        if (hasRule(key_, field, Rule::RawBody)) {
            // A length of 0 is possible and leaves the field present but empty, which differs from
            // a field that was never set.
            std::string raw(static_cast<size_t>(uniform(0, 40)), '\0');
            for (char& c : raw) {
                c = static_cast<char>(rng_());
            }
            return raw;
        }
        return text(field);
    }

    // Reflection has separate calls for repeated and singular fields, and using the wrong kind is
    // a fatal error in protobuf, hence the choice in each case.
    void setOne(Message& message, const Reflection& r, const FieldDescriptor& field, int depth) {
        const bool repeated = field.is_repeated();
        switch (field.cpp_type()) {
            case FieldDescriptor::CPPTYPE_INT32: {
                auto v = number<int32_t>();
                repeated ? r.AddInt32(&message, &field, v) : r.SetInt32(&message, &field, v);
                break;
            }
            case FieldDescriptor::CPPTYPE_UINT32: {
                auto v = number<uint32_t>();
                repeated ? r.AddUInt32(&message, &field, v) : r.SetUInt32(&message, &field, v);
                break;
            }
            case FieldDescriptor::CPPTYPE_INT64: {
                auto v = number<int64_t>();
                repeated ? r.AddInt64(&message, &field, v) : r.SetInt64(&message, &field, v);
                break;
            }
            case FieldDescriptor::CPPTYPE_UINT64: {
                auto v = number<uint64_t>();
                repeated ? r.AddUInt64(&message, &field, v) : r.SetUInt64(&message, &field, v);
                break;
            }
            case FieldDescriptor::CPPTYPE_BOOL: {
                bool v = chance(1, 2);
                repeated ? r.AddBool(&message, &field, v) : r.SetBool(&message, &field, v);
                break;
            }
            case FieldDescriptor::CPPTYPE_ENUM: {
                // Only values that have a text name: 0 is refused inbound by design.
                const auto* type = field.enum_type();
                int number = 0;
                // Draws again until the value is not 0, so an enum used in a payload must have at
                // least one other value or the loop would not end.
                while (number == 0) {
                    number = type->value(uniform(0, type->value_count() - 1))->number();
                }
                repeated ? r.AddEnumValue(&message, &field, number)
                         : r.SetEnumValue(&message, &field, number);
                break;
            }
            case FieldDescriptor::CPPTYPE_STRING: {
                // protobuf reports string and bytes fields under the same C++ type; only type()
                // tells them apart.
                std::string v = field.type() == FieldDescriptor::TYPE_BYTES ? bytesValue(field)
                                                                             : text(field);
                repeated ? r.AddString(&message, &field, v) : r.SetString(&message, &field, v);
                break;
            }
            // The submessage becomes present here even if fill() then sets nothing in it. This is
            // how present but empty messages, which EmptyReadsAbsent deals with, come about.
            case FieldDescriptor::CPPTYPE_MESSAGE: {
                Message* sub = repeated ? r.AddMessage(&message, &field)
                                        : r.MutableMessage(&message, &field);
                fill(*sub, depth + 1);
                break;
            }
            // Float and double fields have no case here, so a schema that adds one to a payload
            // fails the test instead of leaving the field silently unexercised.
            default:
                ADD_FAILURE() << "no generator for " << field.full_name();
        }
    }

    std::string key_;
    std::mt19937_64 rng_;
};

// --- normalising the expected envelope ----------------------------------------------------------

// A message with every field absent (recursively empty lists included).
bool isEmpty(const Message& message) {
    // ListFields returns the singular fields that are set and the repeated ones with at least one
    // item. A submessage that is present but empty still counts as set, so inner messages must be
    // normalised before their parent is tested.
    std::vector<const FieldDescriptor*> fields;
    message.GetReflection()->ListFields(message, &fields);
    return fields.empty();
}

// Decodes every complete hexadecimal character reference into UTF-8.
std::string decodeReferences(std::string_view text) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        // Decoding is a single pass: `at` moves beyond the reference and the decoded character is
        // not looked at again, so "&#x26;#x41;" gives "&#x41;" and not "A".
        if (text.substr(at, 3) == "&#x") {
            size_t end = at + 3;
            // At most six digits are taken. With a seventh, the character after them is not ';',
            // and the sequence is copied as it stands, just like one without digits or without its
            // semicolon.
            while (end < text.size() && end - at - 3 < 6 && std::isxdigit(static_cast<unsigned char>(text[end]))) {
                ++end;
            }
            if (end > at + 3 && end < text.size() && text[end] == ';') {
                // Six hexadecimal digits are at most 0xFFFFFF, so the value fits the type and
                // stoul cannot throw. 0x41 gives the single byte "A"; 0x4E2D takes the last branch
                // and gives the bytes E4 B8 AD. Both references in kPieces are below 0x80.
                uint32_t code = std::stoul(std::string(text.substr(at + 3, end - at - 3)), nullptr, 16);
                if (code < 0x80) {
                    out += static_cast<char>(code);
                } else if (code < 0x800) {
                    out += static_cast<char>(0xC0 | (code >> 6));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                } else {
                    out += static_cast<char>(0xE0 | (code >> 12));
                    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
                    out += static_cast<char>(0x80 | (code & 0x3F));
                }
                at = end + 1;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

// Turns a copy of what was sent into what should come back. It must get the same outbound key as
// the Filler that made the payload, or the two would follow different rows of the table.
class Normaliser {
  public:
    explicit Normaliser(std::string key) : key_(std::move(key)) {}

    // Rewrites `message` (a payload or one of its parts) as the text form gives it back.
    void apply(Message& message) {
        const Descriptor* type = message.GetDescriptor();
        const Reflection* r = message.GetReflection();
        // Having a font_index field marks the message type that holds message parts. The
        // renumbering comes before the loop because it sorts by the stored positions, which must
        // still be unchanged at that point.
        if (type->FindFieldByName("font_index") != nullptr &&
            hasRule(key_, *type->FindFieldByName("font_index"), Rule::PartOrder)) {
            renumberParts(message);
        }
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            // The index fields of Msg fit both "Msg.*_index" and "*_index". The second test keeps
            // the positions that were just renumbered, while index fields inside the parts are
            // cleared.
            if (hasRule(key_, *field, Rule::Dropped) && !hasRule(key_, *field, Rule::PartOrder)) {
                r->ClearField(&message, field);
                continue;
            }
            // Must look at presence, not at the value: a field that is set and empty already has
            // the expected form.
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING && !field->is_repeated() &&
                !r->HasField(message, field) && hasRule(key_, *field, Rule::AbsentReadsEmpty)) {
                r->SetString(&message, field, "");
                continue;
            }
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                if (field->is_repeated()) {
                    for (int n = 0; n < r->FieldSize(message, field); ++n) {
                        // Items are rewritten in place and stay in the list even if nothing is
                        // left in them, so the number of items is still compared.
                        apply(*r->MutableRepeatedMessage(&message, field, n));
                    }
                } else if (r->HasField(message, field)) {
                    Message* sub = r->MutableMessage(&message, field);
                    // The recursion comes first so that the emptiness test sees the normalised
                    // Header. The payload itself cannot be removed from here, as apply() has no
                    // access to its parent; roundTrip does that afterwards.
                    apply(*sub);
                    if (isEmpty(*sub) && hasRule(key_, *field, Rule::EmptyReadsAbsent) &&
                        field->message_type()->name() == "Header") {
                        r->ClearField(&message, field);
                    }
                }
            } else if (field->cpp_type() == FieldDescriptor::CPPTYPE_STRING &&
                       type->name() != "Header" && hasRule(key_, *field, Rule::References) &&
                       !hasRule(key_, *field, Rule::NestedPacket) &&
                       !hasRule(key_, *field, Rule::RawBody)) {
                // Header values, nested packets and raw bodies do not get here, so a reference in
                // them is expected back undecoded. For other strings "a&#x41;" becomes the
                // expected "aA".
                if (field->is_repeated()) {
                    for (int n = 0; n < r->FieldSize(message, field); ++n) {
                        r->SetRepeatedString(&message, field, n,
                                             decodeReferences(r->GetRepeatedString(message, field, n)));
                    }
                } else if (r->HasField(message, field)) {
                    // Runs only when the field is present, since writing even an empty string
                    // would make an absent field present and cause a difference.
                    r->SetString(&message, field, decodeReferences(r->GetString(message, field)));
                }
            }
        }
    }

  private:
    // The parts stand in the order of their stored positions (read as signed, missing ones 0,
    // ties in the order font, img, text, face, cface, url, reply); read back, each part's
    // position is its place in that order.
    void renumberParts(Message& msg) {
        const Descriptor* type = msg.GetDescriptor();
        const Reflection* r = msg.GetReflection();
        // `index` also serves as the mark of the part's kind: the regrouping below picks the parts
        // of a kind by comparing this pointer.
        struct Part {
            int32_t key;
            const FieldDescriptor* index;
            int item;  // -1 for the single font
        };
        std::vector<Part> parts;
        const FieldDescriptor* fontIndex = type->FindFieldByName("font_index");
        if (r->HasField(msg, type->FindFieldByName("font"))) {
            // The cast decides the order for large positions: 4294967295 becomes -1 and sorts
            // before 0.
            parts.push_back({static_cast<int32_t>(r->GetUInt32(msg, fontIndex)), fontIndex, -1});
        }
        for (const char* name : {"img", "text", "face", "cface", "url", "reply"}) {
            const FieldDescriptor* items = type->FindFieldByName(name);
            const FieldDescriptor* index = type->FindFieldByName(std::string(name) + "_index");
            const int indexes = r->FieldSize(msg, index);
            for (int n = 0; n < r->FieldSize(msg, items); ++n) {
                // Items and positions are separate lists that the generator fills independently,
                // so their lengths can differ. An item without a position sorts as 0; surplus
                // positions belong to no item and disappear when the list is rebuilt.
                int32_t key = n < indexes ? static_cast<int32_t>(r->GetRepeatedUInt32(msg, index, n)) : 0;
                parts.push_back({key, index, n});
            }
        }
        // The sort must be stable, because ties keep the order in which the parts were collected.
        // With font_index 5 and text_index [9, 5], the result is font, second text, first text:
        // font_index becomes 0, the texts swap, and text_index becomes [1, 2].
        std::stable_sort(parts.begin(), parts.end(),
                         [](const Part& a, const Part& b) { return a.key < b.key; });
        // Items of one kind come back in document order, each with its place as position.
        for (const char* name : {"img", "text", "face", "cface", "url", "reply"}) {
            const FieldDescriptor* items = type->FindFieldByName(name);
            const FieldDescriptor* index = type->FindFieldByName(std::string(name) + "_index");
            std::vector<std::unique_ptr<Message>> ordered;
            std::vector<uint32_t> places;
            for (size_t place = 0; place < parts.size(); ++place) {
                if (parts[place].index == index) {
                    // The item is copied because the reference points into the list that is
                    // cleared below. Part::item stays valid for kinds still to come, as each pass
                    // rewrites only its own two lists.
                    const Message& item = r->GetRepeatedMessage(msg, items, parts[place].item);
                    ordered.emplace_back(item.New());
                    ordered.back()->CopyFrom(item);
                    places.push_back(static_cast<uint32_t>(place));
                }
            }
            r->ClearField(&msg, items);
            r->ClearField(&msg, index);
            for (size_t n = 0; n < ordered.size(); ++n) {
                r->AddMessage(&msg, items)->CopyFrom(*ordered[n]);
                r->AddUInt32(&msg, index, places[n]);
            }
        }
        for (size_t place = 0; place < parts.size(); ++place) {
            if (parts[place].item < 0) {
                r->SetUInt32(&msg, parts[place].index, static_cast<uint32_t>(place));
            }
        }
        // Without a font no part carries item -1, so a font_index generated on its own is still
        // there and has to be removed.
        if (!r->HasField(msg, type->FindFieldByName("font"))) {
            r->ClearField(&msg, fontIndex);
        }
    }

    std::string key_;
};

// --- the round trip ------------------------------------------------------------------------------

struct Outcome {
    // The defaults mean success, which lets roundTrip end with an empty initialiser; failures
    // return false with a report.
    bool ok = true;
    std::string report;
};

// One trial: build and fill an envelope, convert it to text and back, then compare the result with
// a normalised copy of the original. The report starts with the key and the seed, the two things
// needed to find the trial again.
Outcome roundTrip(HandlerKey key, const std::string& outboundKey, uint64_t seed) {
    std::mt19937_64 rng(seed);
    const std::vector<std::string> versions = {"1.0", "2.3.1", "v9"};
    KRIMProtocol original =
        skeleton(key, static_cast<uint32_t>(rng()), versions[rng() % versions.size()]);
    Message& family = familyMessage(original, key.family);
    // MutableMessage makes the payload present even if the filler then sets nothing in it; that
    // case is settled near the end, where the expected payload may be cleared.
    Message* payload = family.GetReflection()->MutableMessage(&family, payloadField(family, key.method));
    Filler(outboundKey, rng()).fill(*payload, 0);
    // A font must have its position among the parts: without one the inbound side refuses the
    // packet by design, which is no round trip to compare.
    if (const FieldDescriptor* msgField = payload->GetDescriptor()->FindFieldByName("msg")) {
        // This also creates `msg` if the filler left it out. It happens before the conversion and
        // before the expected envelope is copied, so both sides of the comparison include it.
        Message& msg = *payload->GetReflection()->MutableMessage(payload, msgField);
        const Descriptor* type = msg.GetDescriptor();
        if (const FieldDescriptor* font = type->FindFieldByName("font");
            font != nullptr && msg.GetReflection()->HasField(msg, font)) {
            const FieldDescriptor* index = type->FindFieldByName("font_index");
            if (!msg.GetReflection()->HasField(msg, index)) {
                // A position from 0 to 4 can fall before, between or level with the small
                // positions of other parts.
                msg.GetReflection()->SetUInt32(&msg, index, static_cast<uint32_t>(rng() % 5));
            }
        }
    }

    bool converted = false;
    const std::string text = toText(original, converted);
    std::ostringstream report;
    report << "key " << outboundKey << " (" << keyName(key) << "), seed " << seed << "\n";
    if (!converted) {
        report << "inbound refused:\n" << original.DebugString();
        return {false, report.str()};
    }
    std::string bytes;
    const int code = xml2pb(text.data(), static_cast<uint32_t>(text.size()), bytes, true);
    KRIMProtocol back;
    // Bytes that do not parse count as a refusal too, so this report can show code 0.
    if (code != 0 || !back.ParseFromString(bytes)) {
        report << "outbound refused with " << code << "; text:\n" << text;
        return {false, report.str()};
    }

    KRIMProtocol expected = original;
    {
        Message& expectedFamily = familyMessage(expected, key.family);
        const FieldDescriptor* field = payloadField(expectedFamily, key.method);
        Message* expectedPayload = expectedFamily.GetReflection()->MutableMessage(&expectedFamily, field);
        // Only the payload is normalised. Family, sequence number, version and method must come
        // back exactly as they were sent.
        Normaliser(outboundKey).apply(*expectedPayload);
        if (isEmpty(*expectedPayload) && hasRule(outboundKey, *field, Rule::EmptyReadsAbsent)) {
            expectedFamily.GetReflection()->ClearField(&expectedFamily, field);
        }
    }

    google::protobuf::util::MessageDifferencer differencer;
    std::string differences;
    differencer.ReportDifferencesToString(&differences);
    // The default comparison treats an absent field and one set to its default as different and
    // compares lists in order, which is why presence and part order need rules. As `back` comes
    // first, a field reported as added is one that is missing from what came back.
    if (!differencer.Compare(back, expected)) {
        bool backOk = false;
        report << "fields that differ (back vs expected):\n"
               << differences << "text of the original:\n"
               << text << "\ntext of what came back:\n"
               << toText(back, backOk) << "\n";
        return {false, report.str()};
    }
    return {};
}

constexpr int kIterations = 100;

TEST(ReflectionRoundTrip, EveryKeyWithBothConvertersComesBackAsItWent) {
    int checked = 0;
    for (HandlerKey key : inboundKeys()) {
        const std::string outboundKey = outboundKeyOf(key);
        ASSERT_FALSE(outboundKey.empty()) << "the empty envelope of " << keyName(key)
                                          << " does not convert inbound";
        // Keys without an outbound converter cannot make the trip and are passed over here;
        // EveryInboundKeyHasAnOutboundConverter is the test that reports them.
        if (get_xmpp2pb_handler(outboundKey) == nullptr) {
            continue;
        }
        ++checked;
        for (int i = 0; i < kIterations; ++i) {
            // Family, method and iteration occupy separate bit ranges, so seeds stay distinct
            // while the iteration is below 65536 and the method is not negative and below 2^24.
            // Family 1, method 2, iteration 3 give 1099511758851.
            const uint64_t seed = (static_cast<uint64_t>(key.family) << 40) |
                                  (static_cast<uint64_t>(key.method) << 16) |
                                  static_cast<uint64_t>(i);
            Outcome outcome = roundTrip(key, outboundKey, seed);
            if (!outcome.ok) {
                ADD_FAILURE() << outcome.report;
                break;  // one report per key is enough to read
            }
        }
    }
    // Guards against a pass with nothing tested, which an empty registry or a key form that no
    // longer matches the outbound one would otherwise allow.
    EXPECT_GT(checked, 0);
}

// Every list in the table of differences names a real field, so the table cannot rot.
TEST(ReflectionRoundTrip, EveryDocumentedDifferenceNamesAField) {
    std::vector<const FieldDescriptor*> all;
    std::function<void(const Descriptor*)> collect = [&](const Descriptor* type) {
        for (int i = 0; i < type->field_count(); ++i) {
            const FieldDescriptor* field = type->field(i);
            // Message types can refer to themselves or to each other. Skipping fields already
            // collected ends the walk and keeps each field in the list once.
            if (std::find(all.begin(), all.end(), field) != all.end()) {
                continue;
            }
            all.push_back(field);
            if (field->message_type() != nullptr) {
                collect(field->message_type());
            }
        }
    };
    collect(KRIMProtocol::descriptor());
    for (const Difference& d : kDifferences) {
        // Checks the field pattern alone. A key pattern that fits no outbound key goes unnoticed
        // here.
        EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                [&](const FieldDescriptor* f) { return matchesField(d.field, *f); }))
            << d.key << " " << d.field;
    }
}

// Every family converts both ways.
TEST(ReflectionRoundTrip, EveryInboundKeyHasAnOutboundConverter) {
    std::vector<std::string> missing;
    for (HandlerKey key : inboundKeys()) {
        const std::string outboundKey = outboundKeyOf(key);
        if (outboundKey.empty() || get_xmpp2pb_handler(outboundKey) == nullptr) {
            // If no outbound key could be worked out, the numeric "family/method" form is listed
            // so that the entry can still be identified.
            missing.push_back(outboundKey.empty() ? keyName(key) : outboundKey);
        }
    }
    std::string list;
    for (const auto& name : missing) {
        list += " " + name;
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " keys without outbound converter:" << list;
    // Pins the size of the registry, so adding or removing an inbound handler means changing this
    // number as well.
    EXPECT_EQ(inboundKeys().size(), 86U);
}

}  // namespace
}  // namespace quenda::engine::test
