#pragma once

// The shared text conventions of the inbound handlers: the header every packet starts with,
// how values are rendered, how XML bodies are built and printed, and the content parameters.
// Only the handler files include this (it brings TinyXML).

#include <cstdint>
#include <string>
#include <string_view>

#include <tinyxml.h>

#include "core/engine/IMPacketHeader.h"

namespace quenda::schema {
class KRIMProtocol;
}  // namespace quenda::schema

namespace quenda::engine {

// Handler results. Anything but kInboundOk drops the packet.
inline constexpr int kInboundOk = 0;
// A field-type value that has no text name.
inline constexpr int kInboundUnknownFieldType = -2;
// A chat message whose font has no position among the message's parts.
inline constexpr int kInboundFontWithoutIndex = -6;
// A header value (or the envelope's version) holds CR or LF and would break the packet's
// line structure.
inline constexpr int kInboundLineBreak = -8;

// How an XML body is printed.
enum class XmlPrintMode {
    Indented,          // four blanks per level, a line feed after each line
    IndentedRestored,  // the same, then LF, TAB and CR references turned back into the bytes
    CompactRestored,   // one line without indentation, then the same restoring
};

// Prints the document's elements; a document without elements gives an empty text.
std::string printXml(const TiXmlDocument& document, XmlPrintMode mode);

// Appends the value escaped for an attribute or element text: the five special characters as
// entities, every byte below 0x20 as "&#x" with two upper-case hex digits and ";", every other
// byte (UTF-8 included) unchanged. A complete hexadecimal character reference already in the
// value is kept as it stands.
void appendXmlEscaped(std::string& out, std::string_view value);

// Replaces every "&#x0A;" by LF, then every "&#x09;" by TAB, then every "&#x0D;" by CR.
void restoreControlCharacters(std::string& text);

// The packet one handler builds. The constructor assigns the new first line (family word,
// kind, the envelope's sequence number and version) to the header, which drops every
// parameter it held, and sets "method". The first failure is remembered; result() gives it.
class InboundPacket {
  public:
    InboundPacket(const schema::KRIMProtocol& envelope, const char* family, int32_t kind,
                  const char* method, IMPacketHeader& header, std::string& body);
    InboundPacket(const InboundPacket&) = delete;
    InboundPacket& operator=(const InboundPacket&) = delete;

    void param(const char* key, std::string_view value);
    void param(const char* key, uint32_t value);
    void param(const char* key, uint64_t value);
    void param(const char* key, int32_t value);
    void param(const char* key, bool value);

    template <typename T>
    void paramIf(const char* key, bool present, const T& value) {
        if (present) {
            param(key, value);
        }
    }

    // Prints the document into the body and, when the body is not empty, sets "content-type"
    // "text" and "content-length".
    void xmlBody(const TiXmlDocument& document, XmlPrintMode mode);
    // The bytes become the body unchanged; when not empty, "content-type" "binary" and
    // "content-length".
    void rawBody(const std::string& bytes);

    void fail(int code) {
        if (result_ == kInboundOk) {
            result_ = code;
        }
    }
    int result() const { return result_; }

  private:
    IMPacketHeader& header_;
    std::string& body_;
    int result_ = kInboundOk;
};

// --- XML building ---------------------------------------------------------------------------

// A new element linked as the last child of `parent`.
TiXmlElement* addElement(TiXmlNode& parent, const char* name);
// A text node linked as the last child of `element`.
void addText(TiXmlElement& element, const std::string& text);

void setAttribute(TiXmlElement& element, const char* name, std::string_view value);
void setAttribute(TiXmlElement& element, const char* name, uint32_t value);
void setAttribute(TiXmlElement& element, const char* name, uint64_t value);
void setAttribute(TiXmlElement& element, const char* name, int32_t value);
void setAttribute(TiXmlElement& element, const char* name, bool value);

template <typename T>
void setAttributeIf(TiXmlElement& element, const char* name, bool present, const T& value) {
    if (present) {
        setAttribute(element, name, value);
    }
}

// Decimal values joined by the separator, nothing before the first or after the last.
template <typename Range>
std::string joinDecimal(const Range& values, char separator) {
    std::string joined;
    bool first = true;
    for (const auto& value : values) {
        if (!first) {
            joined += separator;
        }
        first = false;
        joined += value_to_string(value);
    }
    return joined;
}

// A signed 32-bit (zigzag) field is written as the unsigned value of its 32 bits.
inline uint32_t asUnsigned32(int32_t value) {
    return static_cast<uint32_t>(value);
}

}  // namespace quenda::engine

// Parameter and attribute named after the field they carry, written only when it is present.
#define PB2X_PARAM(packet, message, field) \
    (packet).paramIf(#field, (message).has_##field(), (message).field())
#define PB2X_ATTR(element, message, field) \
    ::quenda::engine::setAttributeIf((element), #field, (message).has_##field(), (message).field())
