#pragma once

// What every outbound converter shares: reading numbers and bools from text, the parameter
// and element counters of strict mode, parsing the body and starting the envelope. Only the
// converter files include this (it brings TinyXML and the generated schema).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include <tinyxml.h>

#include "core/engine/IMPacketHeader.h"
#include "core/outbound/OutboundRegistry.h"
#include "core/schema/krim.pb.h"

namespace quenda::engine {

// --- values ----------------------------------------------------------------------------------

// Reads a decimal number the way formatted stream extraction does: leading white space is
// skipped, an optional sign, then digits up to the first byte that cannot continue the number;
// the rest is ignored. No number gives 0; a number too large gives the type's largest value
// (the smallest for a too small signed one); "-" before an unsigned number negates it modulo
// the type's range. Defined for uint32_t, uint64_t and int32_t.
template <typename T>
T string_to_value(std::string_view text);
template <typename T>
T string_to_value(const char* text) {
    return string_to_value<T>(text != nullptr ? std::string_view(text) : std::string_view());
}

// True only for "TRUE" in any mix of letter cases.
bool string_to_bool(std::string_view text);
inline bool string_to_bool(const char* text) {
    return text != nullptr && string_to_bool(std::string_view(text));
}

// A text read into a field of type T: numbers with string_to_value, bools with string_to_bool,
// strings and bytes copied.
template <typename T>
T valueFromText(std::string_view text) {
    if constexpr (std::is_same_v<T, bool>) {
        return string_to_bool(text);
    } else if constexpr (std::is_integral_v<T>) {
        return string_to_value<T>(text);
    } else {
        static_assert(std::is_same_v<T, std::string>);
        return std::string(text);
    }
}

// Cuts the text at every separator and calls `add` with each piece that is not empty.
template <typename Add>
void forEachPiece(std::string_view text, char separator, Add add) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        if (end > start) {
            add(text.substr(start, end - start));
        }
        start = end + 1;
    }
}

// --- strict-mode counters ----------------------------------------------------------------------

// True when the parameters the converter read, plus "method", "content-length" and
// "content-type" where present, account for every parameter of the header.
bool is_convert_param_success(const IMPacketHeader& header, int converted);

// The 0-based position of `child` among the child elements of `parent`, -1 when it is none.
int get_xml_element_index(const TiXmlElement* parent, const TiXmlElement* child);
// The number of child elements (other nodes do not count).
int get_child_element_count(const TiXmlElement* element);
int get_attribute_count(const TiXmlElement* element);

// Looks parameters up by name and counts those that are present.
class ParamReader {
  public:
    explicit ParamReader(const IMPacketHeader& header) : header_(header) {}

    // The value when the header holds the key, else null.
    const std::string* take(const char* key);
    int converted() const { return converted_; }
    // The strict header test, made last: kOutboundExtraParam when parameters are left over.
    int finish(bool strict) const;

  private:
    const IMPacketHeader& header_;
    int converted_ = 0;
};

// Reads one element and counts the attributes and children found, for its strict test.
class ElementReader {
  public:
    explicit ElementReader(const TiXmlElement& element) : element_(element) {}

    const TiXmlElement& element() const { return element_; }
    // The attribute's value (up to its first NUL) when present, else null.
    const char* attribute(const char* name);
    // The first child element of that name when there is one, else null.
    const TiXmlElement* child(const char* name);
    void countChild() { ++children_; }
    // The strict test, made once the element is read: kOutboundExtraChild when it holds child
    // elements that were not read, then kOutboundExtraAttribute for unread attributes.
    int finish(bool strict) const;

  private:
    const TiXmlElement& element_;
    int attributes_ = 0;
    int children_ = 0;
};

// Calls `read` for every child element of that name in document order, counting each for the
// parent; stops at the first code that is not kOutboundOk.
template <typename Read>
int forEachChild(ElementReader& parent, const char* name, Read read) {
    for (const TiXmlElement* child = parent.element().FirstChildElement(name); child != nullptr;
         child = child->NextSiblingElement(name)) {
        parent.countChild();
        if (int code = read(*child); code != kOutboundOk) {
            return code;
        }
    }
    return kOutboundOk;
}

// The same over the top-level elements of that name; roots are not counted.
template <typename Read>
int forEachRoot(const TiXmlDocument& document, const char* name, Read read) {
    for (const TiXmlElement* root = document.FirstChildElement(name); root != nullptr;
         root = root->NextSiblingElement(name)) {
        if (int code = read(*root); code != kOutboundOk) {
            return code;
        }
    }
    return kOutboundOk;
}

// --- body and envelope ---------------------------------------------------------------------------

// Result of parseXmlBody when the document holds the body.
inline constexpr int kXmlParsed = 1;

// Deeper than any body the client writes; the XML parser recurses once per level, so a body
// nested deeper is refused before it is parsed.
inline constexpr size_t kMaxXmlDepth = 128;

// Whether no element in `text` opens deeper than `maxDepth` levels. Comments, CDATA sections,
// processing instructions, declarations and quoted attribute values are stepped over; the scan
// keeps no stack, whatever the text.
bool xmlWithinDepth(std::string_view text, size_t maxDepth = kMaxXmlDepth);

// The start of every XML body: kOutboundNegativeLength for a negative length, kOutboundOk for an
// empty body (the converter then stops at once, without the strict header test),
// kOutboundTooDeep when elements nest deeper than kMaxXmlDepth (checked before parsing),
// kOutboundBadXml when the `length` bytes are not well-formed XML (white space only, or no
// element at all, included), else kXmlParsed.
int parseXmlBody(const char* body, int32_t length, TiXmlDocument& document);

// Sets the envelope's family type, sequence number and version from the header.
void startEnvelope(const IMPacketHeader& header, schema::KRIMProtocol& envelope,
                   schema::KRIMProtocol::FamilyType family);

// startEnvelope for the msg family, with the family's method set; returns the family.
schema::FamilyMsg* startMsgEnvelope(const IMPacketHeader& header, schema::KRIMProtocol& envelope,
                                    schema::FamilyMsg::MethodType method);

}  // namespace quenda::engine

// Reads the parameter named like the field into the message `message_expr` gives (evaluated, and
// so created, only when the parameter is there), converted to the field's type.
#define X2PB_PARAM(params, message_expr, field)                                             \
    do {                                                                                    \
        if (const std::string* value_ = (params).take(#field)) {                            \
            auto* message_ = (message_expr);                                                \
            message_->set_##field(                                                          \
                ::quenda::engine::valueFromText<std::decay_t<decltype(message_->field())>>( \
                    *value_));                                                              \
        }                                                                                   \
    } while (false)

// Reads the attribute named like the field into the message, converted to the field's type.
#define X2PB_ATTR(reader, message, field)                                                    \
    do {                                                                                     \
        if (const char* value_ = (reader).attribute(#field)) {                               \
            (message)->set_##field(                                                          \
                ::quenda::engine::valueFromText<std::decay_t<decltype((message)->field())>>( \
                    value_));                                                                \
        }                                                                                    \
    } while (false)

// The same for an attribute whose text name differs from the field's accessor name (mixed-case
// names of the schema, or names that are C++ keywords).
#define X2PB_ATTR_NAMED(reader, message, name, field)                                        \
    do {                                                                                     \
        if (const char* value_ = (reader).attribute(name)) {                                 \
            (message)->set_##field(                                                          \
                ::quenda::engine::valueFromText<std::decay_t<decltype((message)->field())>>( \
                    value_));                                                                \
        }                                                                                    \
    } while (false)

// Returns from the converter when the code is not kOutboundOk.
#define X2PB_TRY(expression)                                                    \
    do {                                                                        \
        if (int code_ = (expression); code_ != ::quenda::engine::kOutboundOk) { \
            return code_;                                                       \
        }                                                                       \
    } while (false)

namespace quenda::engine {

// The common list body: every top-level `root`, every `child` in it one item that `addItem`
// gives (creating the payload at the first one) and `readItem` fills from the item's reader.
// Item and wrapper attributes left unread fail strict mode.
template <typename AddItem, typename ReadItem>
int readRootItems(const TiXmlDocument& document, const char* root, const char* child, bool strict,
                  AddItem addItem, ReadItem readItem) {
    return forEachRoot(document, root, [&](const TiXmlElement& rootElement) {
        ElementReader items(rootElement);
        X2PB_TRY(forEachChild(items, child, [&](const TiXmlElement& element) {
            auto* item = addItem();
            ElementReader reader(element);
            readItem(reader, item);
            return reader.finish(strict);
        }));
        return items.finish(strict);
    });
}

}  // namespace quenda::engine
