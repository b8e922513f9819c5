/*
 * Builds the header and body of a text packet for the inbound handlers. An InboundPacket writes
 * straight into the caller's header and body: the constructor sets up the header, parameters
 * follow, and a body call stores the content along with its type and length. XML bodies start as a
 * TinyXML tree, which printXml walks recursively and feeds to an XmlWriter. The writer keeps a
 * stack of open elements, so calls have to come in document order: open, attributes, content,
 * close. Line breaks that would split the header are noted as a failure, and the handler reports
 * it at the end.
 */
#include "core/inbound/InboundPacket.h"

#include <charconv>

#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

bool holdsLineBreak(std::string_view text) {
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            return true;
        }
    }
    return false;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the hexadecimal character reference ("&#x", one to six hex digits, ";") that
// starts at `at`, or 0 when there is none.
size_t characterReferenceLength(std::string_view text, size_t at) {
    // Near the end of the text substr returns fewer than three characters, which compare unequal,
    // so no separate length check is needed.
    if (text.substr(at, 3) != "&#x") {
        return 0;
    }
    size_t end = at + 3;
    // At most six digits are taken. For "&#x0A;" at 0 the loop stops at 5, where the ";" is, and
    // the result is 6. With seven digits it stops on the seventh, which is not ";", and the result
    // is 0.
    while (end < text.size() && end - at - 3 < 6 && isHexDigit(text[end])) {
        ++end;
    }
    if (end == at + 3 || end >= text.size() || text[end] != ';') {
        return 0;
    }
    return end + 1 - at;
}

}  // namespace

namespace {

// The bytes the escaping rewrites: controls and the five special characters.
constexpr bool needsEscape(unsigned char c) {
    // The byte is unsigned, so the bytes of multi-byte UTF-8 characters, 0x80 and up, are not
    // taken for controls and pass unchanged.
    return c < 0x20 || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'';
}

// Filled at compile time, so scanning a text costs one lookup per byte. With 256 entries, an
// unsigned char index cannot run past the end.
struct EscapeTable {
    bool escape[256];
    constexpr EscapeTable() : escape() {
        for (int c = 0; c < 256; ++c) {
            escape[c] = needsEscape(static_cast<unsigned char>(c));
        }
    }
};
constexpr EscapeTable kEscapeTable;

// True when no byte of the text needs escaping.
bool isPlain(std::string_view text) {
    for (char c : text) {
        if (kEscapeTable.escape[static_cast<unsigned char>(c)]) {
            return false;
        }
    }
    return true;
}

// The byte a kept reference stands for when the restoring modes write it back, or 0.
char restoredReference(std::string_view reference) {
    // Only these exact spellings are restored. A reference such as "&#x0a;" or "&#xA;" is complete
    // but matches none of them, so it is kept as written.
    if (reference == "&#x0A;") {
        return '\n';
    }
    if (reference == "&#x09;") {
        return '\t';
    }
    if (reference == "&#x0D;") {
        return '\r';
    }
    return 0;
}

// Copies the runs of bytes that need no escape in one append each.
void appendEscapedText(std::string& out, std::string_view value, bool restore) {
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // Start of the bytes not yet copied; everything before it is already in the output. For "a<b"
    // the "a" is flushed at 1, the replacement is appended, run becomes 2, and the append after
    // the loop adds the "b".
    size_t run = 0;
    for (size_t at = 0; at < value.size();) {
        const auto c = static_cast<unsigned char>(value[at]);
        if (!kEscapeTable.escape[c]) {
            ++at;
            continue;
        }
        out.append(value.data() + run, at - run);
        // A character reference already in the value is kept as it stands. Only a complete one:
        // copying anything else raw up to the next ";" would let a value close its attribute
        // and add markup of its own.
        if (c == '&') {
            if (size_t reference = characterReferenceLength(value, at); reference != 0) {
                const std::string_view kept = value.substr(at, reference);
                const char restored = restore ? restoredReference(kept) : '\0';
                if (restored != '\0') {
                    out.push_back(restored);
                } else {
                    out.append(kept);
                }
                at += reference;
                run = at;
                continue;
            }
        }
        switch (c) {
            // An ampersand gets here only when no complete hexadecimal reference follows it. A
            // value that already holds "&amp;" is thus escaped again, to "&amp;amp;", and reads
            // back as it was.
            case '&':
                out.append("&amp;", 5);
                break;
            case '<':
                out.append("&lt;", 4);
                break;
            case '>':
                out.append("&gt;", 4);
                break;
            case '"':
                out.append("&quot;", 6);
                break;
            case '\'':
                out.append("&apos;", 6);
                break;
            default:
                if (restore && (c == '\n' || c == '\t' || c == '\r')) {
                    out.push_back(static_cast<char>(c));
                } else {
                    // Only controls below 0x20 get here, so two digits are enough: 0x1F gives 1
                    // and F. The array has no terminating zero, hence the explicit size.
                    const char escaped[6] = {'&', '#', 'x', kHexDigits[c >> 4], kHexDigits[c & 0xF],
                                             ';'};
                    out.append(escaped, sizeof escaped);
                }
                break;
        }
        ++at;
        run = at;
    }
    out.append(value.data() + run, value.size() - run);
}

// The view points into the caller's buffer and is valid only as long as that buffer. 24 characters
// hold any value used here; the largest uint64_t takes 20.
template <typename T>
std::string_view decimal(T value, char (&buffer)[24]) {
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string_view(buffer, static_cast<size_t>(end - buffer));
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view value) {
    appendEscapedText(out, value, false);
}

// CompactRestored alone drops indentation and line breaks, and Indented alone leaves references
// unrestored. Any other mode therefore both indents and restores.
XmlWriter::XmlWriter(std::string& out, XmlPrintMode mode)
    : out_(out),
      indent_(mode == XmlPrintMode::CompactRestored ? "" : "    "),
      lineBreak_(mode == XmlPrintMode::CompactRestored ? "" : "\n"),
      restore_(mode != XmlPrintMode::Indented) {
    open_.reserve(8);
}

void XmlWriter::appendEscaped(std::string_view value) {
    appendEscapedText(out_, value, restore_);
}

void XmlWriter::appendIndent(size_t depth) {
    for (size_t i = 0; i < depth; ++i) {
        out_.append(indent_);
    }
}

// A parent whose start tag is still open gets it closed first. The indent uses the stack size
// before the push, so a top-level element has none.
void XmlWriter::open(std::string_view name) {
    if (!open_.empty()) {
        beginContent();
    }
    appendIndent(open_.size());
    out_.push_back('<');
    out_.append(name);
    open_.push_back({name, true, false});
}

void XmlWriter::attribute(std::string_view name, std::string_view value) {
    // Most names and values hold nothing to escape (and so no double quote): one append each.
    if (isPlain(name) && isPlain(value)) {
        out_.push_back(' ');
        out_.append(name);
        out_.append("=\"", 2);
        out_.append(value);
        out_.push_back('"');
        return;
    }
    // Single quotes are chosen when the value holds a double quote. Both kinds of quote are
    // escaped inside the value anyway, so neither can end the attribute early.
    const char quote = value.find('"') == std::string_view::npos ? '"' : '\'';
    out_.push_back(' ');
    appendEscaped(name);
    out_.push_back('=');
    out_.push_back(quote);
    appendEscaped(value);
    out_.push_back(quote);
}

void XmlWriter::attribute(std::string_view name, uint32_t value) {
    char buffer[24];
    attribute(name, decimal(value, buffer));
}

void XmlWriter::attribute(std::string_view name, uint64_t value) {
    char buffer[24];
    attribute(name, decimal(value, buffer));
}

void XmlWriter::attribute(std::string_view name, int32_t value) {
    char buffer[24];
    attribute(name, decimal(value, buffer));
}

void XmlWriter::attribute(std::string_view name, bool value) {
    // The string_view is spelled out because a plain const char* converts to bool in preference to
    // string_view, and this overload would then call itself without end.
    attribute(name, std::string_view(value ? "true" : "false"));
}

// Ends the start tag on the first call and does nothing on later ones, so each child may call it.
// It needs an open element, since back() on an empty stack is undefined.
void XmlWriter::beginContent() {
    OpenElement& element = open_.back();
    if (element.startTagOpen) {
        element.startTagOpen = false;
        out_.push_back('>');
        out_.append(lineBreak_);
    }
}

// Puts the text directly behind the start tag, without line break or indent, so no whitespace is
// added to the value. The inlineText mark makes close() leave out the indent too.
void XmlWriter::onlyText(std::string_view text) {
    OpenElement& element = open_.back();
    element.startTagOpen = false;
    element.inlineText = true;
    out_.push_back('>');
    appendEscaped(text);
}

void XmlWriter::textLine(std::string_view text) {
    beginContent();
    appendIndent(open_.size());
    appendEscaped(text);
    out_.append(lineBreak_);
}

void XmlWriter::close() {
    // Copied, not referenced, because pop_back destroys the entry. After the pop the stack size
    // equals the element's own depth, which is the indent the end tag needs.
    const OpenElement element = open_.back();
    open_.pop_back();
    if (element.startTagOpen) {
        out_.append(" />", 3);
        out_.append(lineBreak_);
        return;
    }
    if (!element.inlineText) {
        appendIndent(open_.size());
    }
    out_.append("</", 2);
    out_.append(element.name);
    out_.push_back('>');
    out_.append(lineBreak_);
}

namespace {

void printElement(const TiXmlElement& element, XmlWriter& writer) {
    writer.open(element.ValueStr());
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        writer.attribute(attribute->NameTStr(), std::string_view(attribute->ValueStr()));
    }
    const TiXmlNode* first = element.FirstChild();
    // Text stays inline only as the sole child. Next to siblings it gets a line of its own, and
    // children that are neither elements nor text are left out.
    if (first != nullptr && first->ToText() != nullptr && first == element.LastChild()) {
        writer.onlyText(first->ValueStr());
    } else if (first != nullptr) {
        writer.beginContent();
        for (const TiXmlNode* child = first; child != nullptr; child = child->NextSibling()) {
            if (const TiXmlElement* childElement = child->ToElement()) {
                printElement(*childElement, writer);
            } else if (child->ToText() != nullptr) {
                writer.textLine(child->ValueStr());
            }
        }
    }
    writer.close();
}

}  // namespace

// Only elements at the top level are printed. An empty document gives an empty text, which
// textBody takes as no body.
std::string printXml(const TiXmlDocument& document, XmlPrintMode mode) {
    std::string text;
    XmlWriter writer(text, mode);
    for (const TiXmlNode* node = document.FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        if (const TiXmlElement* element = node->ToElement()) {
            printElement(*element, writer);
        }
    }
    return text;
}

InboundPacket::InboundPacket(const schema::KRIMProtocol& envelope, const char* family, int32_t kind,
                             const char* method, IMPacketHeader& header, std::string& body)
    : header_(header), body_(body) {
    // Assigns through the reference and so replaces whatever the caller's header held. The
    // reservation has to follow, as it would otherwise apply to the replaced header.
    header_ = IMPacketHeader(family, kind, envelope.seq_id(), envelope.version());
    header_.reserveParams(24);
    // The version is written into the first line; a line break there would split the packet.
    if (holdsLineBreak(envelope.version())) {
        fail(kInboundLineBreak);
    }
    param("method", std::string_view(method));
}

void InboundPacket::param(const char* key, std::string_view value) {
    // A refused parameter is recorded, not returned, so handlers can write all their fields and
    // report once through result().
    if (header_.setParam(key, value) != 0) {
        fail(kInboundLineBreak);
    }
}

void InboundPacket::param(const char* key, uint32_t value) {
    char buffer[24];
    param(key, decimal(value, buffer));
}

void InboundPacket::param(const char* key, uint64_t value) {
    char buffer[24];
    param(key, decimal(value, buffer));
}

void InboundPacket::param(const char* key, int32_t value) {
    char buffer[24];
    param(key, decimal(value, buffer));
}

void InboundPacket::param(const char* key, bool value) {
    param(key, std::string_view(value ? "true" : "false"));
}

void InboundPacket::xmlBody(const TiXmlDocument& document, XmlPrintMode mode) {
    textBody(printXml(document, mode));
}

void InboundPacket::textBody(std::string text) {
    body_ = std::move(text);
    if (!body_.empty()) {
        param("content-type", std::string_view("text"));
        // Taken from body_ because text has been moved from. It counts bytes after escaping, which
        // is what follows the blank line in the packet.
        param("content-length", static_cast<uint64_t>(body_.size()));
    }
}

// The bytes are copied as they are, without escaping, and marked binary instead of text.
void InboundPacket::rawBody(const std::string& bytes) {
    body_ = bytes;
    if (!body_.empty()) {
        param("content-type", std::string_view("binary"));
        param("content-length", static_cast<uint64_t>(body_.size()));
    }
}

TiXmlElement* addElement(TiXmlNode& parent, const char* name) {
    auto* element = new TiXmlElement(name);
    // LinkEndChild hands ownership to the parent, which deletes the element with the tree. The
    // returned pointer must not be deleted or used after the document is gone.
    parent.LinkEndChild(element);
    return element;
}

// The text is stored as given and escaped only when printed, so callers must not escape it first.
void addText(TiXmlElement& element, const std::string& text) {
    element.LinkEndChild(new TiXmlText(text));
}

void setAttribute(TiXmlElement& element, const char* name, std::string_view value) {
    element.SetAttribute(std::string(name), std::string(value));
}

void setAttribute(TiXmlElement& element, const char* name, uint32_t value) {
    // The temporary string lives until the end of the full call, long enough for the view to be
    // copied into the attribute.
    setAttribute(element, name, std::string_view(value_to_string(value)));
}

void setAttribute(TiXmlElement& element, const char* name, uint64_t value) {
    setAttribute(element, name, std::string_view(value_to_string(value)));
}

void setAttribute(TiXmlElement& element, const char* name, int32_t value) {
    setAttribute(element, name, std::string_view(value_to_string(value)));
}

void setAttribute(TiXmlElement& element, const char* name, bool value) {
    setAttribute(element, name, std::string_view(value ? "true" : "false"));
}

}  // namespace quenda::engine
