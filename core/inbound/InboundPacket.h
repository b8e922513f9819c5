#pragma once

// The shared text conventions of the inbound handlers: the header every packet starts with,
// how values are rendered, how XML bodies are built and printed, and the content parameters.
// Only the handler files include this (it brings TinyXML).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The packet kinds by the letters the handler tables use: request, acknowledge, notification.
// A handler file takes them with `using namespace inbound_kinds;`.
namespace inbound_kinds {
inline constexpr int32_t R = IMPacketHeader::kKindRequest;
inline constexpr int32_t A = IMPacketHeader::kKindAcknowledge;
inline constexpr int32_t N = IMPacketHeader::kKindNotification;
}  // namespace inbound_kinds

// How an XML body is printed.
enum class XmlPrintMode {
    Indented,          // four blanks per level, a line feed after each line
    IndentedRestored,  // the same, with LF, TAB and CR references turned back into the bytes:
                       // every "&#x0A;", "&#x09;" and "&#x0D;" of the printed text
    CompactRestored,   // one line without indentation, with the same restoring
};

// Prints the document's elements; a document without elements gives an empty text.
std::string printXml(const TiXmlDocument& document, XmlPrintMode mode);

// Appends the value escaped for an attribute or element text: the five special characters as
// entities, every byte below 0x20 as "&#x" with two upper-case hex digits and ";", every other
// byte (UTF-8 included) unchanged. A complete hexadecimal character reference already in the
// value is kept as it stands.
void appendXmlEscaped(std::string& out, std::string_view value);

// Writes elements straight into a text in the printed form of the text packets, the form
// printXml gives a document: an element without content closes itself with " />", an element
// whose only content is one text keeps it on its line, every other element puts its children one
// level deeper. Attribute values stand in double quotes, in single quotes when the value holds a
// double quote. In the restoring modes the escaping writes LF, TAB and CR (and the references
// "&#x0A;", "&#x09;" and "&#x0D;" kept from a value) as the bytes themselves, in the one pass.
class XmlWriter {
  public:
    XmlWriter(std::string& out, XmlPrintMode mode);
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    // Starts an element: a child of the element open now, or a top-level one. The name must
    // last until the element is closed.
    void open(std::string_view name);
    // Attributes of the element just opened, in the order written.
    void attribute(std::string_view name, std::string_view value);
    // A text, not the bool a pointer would otherwise convert to.
    void attribute(std::string_view name, const char* value) {
        attribute(name, std::string_view(value));
    }
    void attribute(std::string_view name, uint32_t value);
    void attribute(std::string_view name, uint64_t value);
    void attribute(std::string_view name, int32_t value);
    void attribute(std::string_view name, bool value);
    template <typename T>
    void attributeIf(std::string_view name, bool present, const T& value) {
        if (present) {
            attribute(name, value);
        }
    }
    // Ends the start tag: the element has content, even if nothing follows.
    void beginContent();
    // The element's one text, on the start tag's line; only close() may follow.
    void onlyText(std::string_view text);
    // A text among other content, on a line of its own.
    void textLine(std::string_view text);
    // Ends the element opened last.
    void close();

  private:
    void appendEscaped(std::string_view value);
    void appendIndent(size_t depth);

    struct OpenElement {
        std::string_view name;
        bool startTagOpen;  // attributes may still follow
        bool inlineText;    // onlyText was written
    };

    std::string& out_;
    std::string_view indent_;
    std::string_view lineBreak_;
    bool restore_;
    std::vector<OpenElement> open_;
};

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
    // The printed XML becomes the body, as xmlBody sets it.
    void textBody(std::string text);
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
// The same written straight into the text.
template <typename T>
void setAttributeIf(XmlWriter& writer, const char* name, bool present, const T& value) {
    writer.attributeIf(name, present, value);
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
