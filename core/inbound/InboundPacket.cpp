#include "core/inbound/InboundPacket.h"

#include "core/schema/krim.pb.h"

namespace quenda::engine {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    size_t start = 0;
    size_t found = text.find(from);
    if (found == std::string::npos) {
        return;
    }
    out.reserve(text.size());
    while (found != std::string::npos) {
        out.append(text, start, found - start);
        out.append(to);
        start = found + from.size();
        found = text.find(from, start);
    }
    out.append(text, start, std::string::npos);
    text.swap(out);
}

bool holdsLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The length of the hexadecimal character reference ("&#x", one to six hex digits, ";") that
// starts at `at`, or 0 when there is none.
size_t characterReferenceLength(std::string_view text, size_t at) {
    if (text.substr(at, 3) != "&#x") {
        return 0;
    }
    size_t end = at + 3;
    while (end < text.size() && end - at - 3 < 6 && isHexDigit(text[end])) {
        ++end;
    }
    if (end == at + 3 || end >= text.size() || text[end] != ';') {
        return 0;
    }
    return end + 1 - at;
}

}  // namespace

void appendXmlEscaped(std::string& out, std::string_view value) {
    for (size_t at = 0; at < value.size();) {
        const auto c = static_cast<unsigned char>(value[at]);
        // A character reference already in the value is kept as it stands. Only a complete one:
        // copying anything else raw up to the next ";" would let a value close its attribute
        // and add markup of its own.
        if (c == '&') {
            if (size_t reference = characterReferenceLength(value, at); reference != 0) {
                out.append(value.substr(at, reference));
                at += reference;
                continue;
            }
        }
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (c < 0x20) {
                    static const char digits[] = "0123456789ABCDEF";
                    out += "&#x";
                    out += digits[c >> 4];
                    out += digits[c & 0xF];
                    out += ';';
                } else {
                    out += static_cast<char>(c);
                }
                break;
        }
        ++at;
    }
}

namespace {

void appendIndent(std::string& out, int depth, std::string_view indent) {
    for (int i = 0; i < depth; ++i) {
        out.append(indent);
    }
}

// The printed form of the text packets: an element without children closes itself with
// " />", an element whose only child is text keeps it on its line, every other element puts
// its children one level deeper. Attribute values stand in double quotes, in single quotes when
// the value holds a double quote.
void printElement(const TiXmlElement& element, int depth, std::string_view indent,
                  std::string_view lineBreak, std::string& out) {
    appendIndent(out, depth, indent);
    out += '<';
    out += element.ValueStr();
    for (const TiXmlAttribute* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        const std::string& value = attribute->ValueStr();
        const char quote = value.find('"') == std::string::npos ? '"' : '\'';
        out += ' ';
        appendXmlEscaped(out, attribute->NameTStr());
        out += '=';
        out += quote;
        appendXmlEscaped(out, value);
        out += quote;
    }
    const TiXmlNode* first = element.FirstChild();
    if (first == nullptr) {
        out += " />";
        out.append(lineBreak);
        return;
    }
    out += '>';
    if (first->ToText() != nullptr && first == element.LastChild()) {
        appendXmlEscaped(out, first->ValueStr());
    } else {
        out.append(lineBreak);
        for (const TiXmlNode* child = first; child != nullptr; child = child->NextSibling()) {
            if (const TiXmlElement* childElement = child->ToElement()) {
                printElement(*childElement, depth + 1, indent, lineBreak, out);
            } else if (child->ToText() != nullptr) {
                appendIndent(out, depth + 1, indent);
                appendXmlEscaped(out, child->ValueStr());
                out.append(lineBreak);
            }
        }
        appendIndent(out, depth, indent);
    }
    out += "</";
    out += element.ValueStr();
    out += '>';
    out.append(lineBreak);
}

}  // namespace

void restoreControlCharacters(std::string& text) {
    replaceAll(text, "&#x0A;", "\n");
    replaceAll(text, "&#x09;", "\t");
    replaceAll(text, "&#x0D;", "\r");
}

std::string printXml(const TiXmlDocument& document, XmlPrintMode mode) {
    const bool compact = mode == XmlPrintMode::CompactRestored;
    std::string text;
    for (const TiXmlNode* node = document.FirstChild(); node != nullptr;
         node = node->NextSibling()) {
        if (const TiXmlElement* element = node->ToElement()) {
            printElement(*element, 0, compact ? "" : "    ", compact ? "" : "\n", text);
        }
    }
    if (mode != XmlPrintMode::Indented) {
        restoreControlCharacters(text);
    }
    return text;
}

InboundPacket::InboundPacket(const schema::KRIMProtocol& envelope, const char* family, int32_t kind,
                             const char* method, IMPacketHeader& header, std::string& body)
    : header_(header), body_(body) {
    header_ = IMPacketHeader(family, kind, envelope.seq_id(), envelope.version());
    // The version is written into the first line; a line break there would split the packet.
    if (holdsLineBreak(envelope.version())) {
        fail(kInboundLineBreak);
    }
    param("method", std::string_view(method));
}

void InboundPacket::param(const char* key, std::string_view value) {
    if (header_.setParam(key, std::string(value)) != 0) {
        fail(kInboundLineBreak);
    }
}

void InboundPacket::param(const char* key, uint32_t value) {
    param(key, std::string_view(value_to_string(value)));
}

void InboundPacket::param(const char* key, uint64_t value) {
    param(key, std::string_view(value_to_string(value)));
}

void InboundPacket::param(const char* key, int32_t value) {
    param(key, std::string_view(value_to_string(value)));
}

void InboundPacket::param(const char* key, bool value) {
    param(key, std::string_view(value ? "true" : "false"));
}

void InboundPacket::xmlBody(const TiXmlDocument& document, XmlPrintMode mode) {
    body_ = printXml(document, mode);
    if (!body_.empty()) {
        param("content-type", std::string_view("text"));
        param("content-length", static_cast<uint64_t>(body_.size()));
    }
}

void InboundPacket::rawBody(const std::string& bytes) {
    body_ = bytes;
    if (!body_.empty()) {
        param("content-type", std::string_view("binary"));
        param("content-length", static_cast<uint64_t>(body_.size()));
    }
}

TiXmlElement* addElement(TiXmlNode& parent, const char* name) {
    auto* element = new TiXmlElement(name);
    parent.LinkEndChild(element);
    return element;
}

void addText(TiXmlElement& element, const std::string& text) {
    element.LinkEndChild(new TiXmlText(text));
}

void setAttribute(TiXmlElement& element, const char* name, std::string_view value) {
    element.SetAttribute(std::string(name), std::string(value));
}

void setAttribute(TiXmlElement& element, const char* name, uint32_t value) {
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
