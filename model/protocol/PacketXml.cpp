/*
 * Reads and writes the XML bodies of packets on top of pugixml. The typed attribute readers go
 * through the optional string reader, so they agree on what a missing attribute is, and parseBody
 * and compactXMLString convert between text and nodes. The nodes are light handles into a document
 * owned by the caller, which must outlive them.
 */
#include "model/protocol/PacketXml.h"

#include <cstdlib>

#include "model/protocol/ZUIMSPacket.h"

namespace quenda::PacketXml {

// Keeps a missing attribute (nullopt) apart from one that is present but empty (an empty string);
// the readers below use their default only for the first.
std::optional<std::string> attributeStringValue(const pugi::xml_node& node, const char* name) {
    const pugi::xml_attribute attribute = node.attribute(name);
    if (!attribute) {
        return std::nullopt;
    }
    return std::string(attribute.value());
}

std::string attributeStringValue(const pugi::xml_node& node, const char* name,
                                 std::string_view defaultValue) {
    return attributeStringValue(node, name).value_or(std::string(defaultValue));
}

bool attributeBoolValue(const pugi::xml_node& node, const char* name, bool defaultValue) {
    const auto text = attributeStringValue(node, name);
    return text ? PacketNumbers::boolValue(*text) : defaultValue;
}

// Clamps instead of cutting off high bits: a parsed 3000000000 gives 2147483647, where a plain
// cast would typically give a negative number.
int32_t attributeIntValue(const pugi::xml_node& node, const char* name, int32_t defaultValue) {
    const auto text = attributeStringValue(node, name);
    if (!text) {
        return defaultValue;
    }
    const int64_t value = PacketNumbers::leadingInteger(*text);
    return value > INT32_MAX   ? INT32_MAX
           : value < INT32_MIN ? INT32_MIN
                               : static_cast<int32_t>(value);
}

int64_t attributeLonglongValue(const pugi::xml_node& node, const char* name, int64_t defaultValue) {
    const auto text = attributeStringValue(node, name);
    return text ? PacketNumbers::leadingInteger(*text) : defaultValue;
}

float attributeFloatValue(const pugi::xml_node& node, const char* name, float defaultValue) {
    const auto text = attributeStringValue(node, name);
    // Text that does not start with a number gives 0, not the default, because strtof reports no
    // conversion as 0.
    return text ? std::strtof(text->c_str(), nullptr) : defaultValue;
}

double attributeDoubleValue(const pugi::xml_node& node, const char* name, double defaultValue) {
    const auto text = attributeStringValue(node, name);
    return text ? std::strtod(text->c_str(), nullptr) : defaultValue;
}

// Appends without looking for an attribute of the same name, so a second call with that name
// leaves two of them. The view is copied into a string because set_value needs a terminating zero.
void addAttribute(pugi::xml_node& node, const char* name, std::string_view value) {
    node.append_attribute(name).set_value(std::string(value).c_str());
}

void addAttribute(pugi::xml_node& node, const char* name, int64_t value) {
    node.append_attribute(name).set_value(std::to_string(value).c_str());
}

// Gives the first child of that name or a null node; pugixml lets a null node be queried further,
// and it then yields empty results.
pugi::xml_node elementForName(const pugi::xml_node& node, const char* name) {
    return node.child(name);
}

// Reuses an existing xmlns, so repeated calls replace the value and do not add a second attribute.
void setXmlns(pugi::xml_node& node, std::string_view xmlns) {
    pugi::xml_attribute attribute = node.attribute("xmlns");
    if (!attribute) {
        attribute = node.append_attribute("xmlns");
    }
    attribute.set_value(std::string(xmlns).c_str());
}

namespace {

// Escapes the decoded values pugixml holds, one character at a time, so "&amp;" as literal text
// correctly becomes "&amp;amp;". In an attribute a"b>c becomes a&quot;b&gt;c, while in text the
// quote stays as it is.
void escapeInto(std::string& out, const char* text, bool attribute) {
    for (const char* p = text; *p != 0; ++p) {
        switch (*p) {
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
                out += attribute ? "&quot;" : "\"";
                break;
            case '\n':
                // Parsers turn a raw line feed or tab in an attribute value into a space; a
                // character reference survives.
                out += attribute ? "&#10;" : "\n";
                break;
            case '\r':
                // Escaped in text too, because parsers change a raw carriage return into a line
                // feed.
                out += "&#13;";
                break;
            case '\t':
                out += attribute ? "&#9;" : "\t";
                break;
            default:
                out += *p;
        }
    }
}

// Appends the node and, by recursion, its children in document order, with no indentation or line
// breaks added. The depth of the calls follows the nesting of the elements.
void writeCompact(std::string& out, const pugi::xml_node& node) {
    switch (node.type()) {
        case pugi::node_element: {
            out += '<';
            out += node.name();
            for (const pugi::xml_attribute& attribute : node.attributes()) {
                out += ' ';
                out += attribute.name();
                out += "=\"";
                escapeInto(out, attribute.value(), true);
                out += '"';
            }
            // An element without children of any kind takes the short form, as in <a x="1"/>.
            if (!node.first_child()) {
                out += "/>";
                return;
            }
            out += '>';
            for (const pugi::xml_node& child : node.children()) {
                writeCompact(out, child);
            }
            out += "</";
            out += node.name();
            out += '>';
            return;
        }
        case pugi::node_pcdata:
            escapeInto(out, node.value(), false);
            return;
        case pugi::node_cdata:
            // CDATA content is not escaped, since parsers read entities there as plain characters.
            out += "<![CDATA[";
            out += node.value();
            out += "]]>";
            return;
        case pugi::node_document:
            for (const pugi::xml_node& child : node.children()) {
                writeCompact(out, child);
            }
            return;
        default:
            return;  // comments, declarations and processing instructions are not written
    }
}

}  // namespace

// Written by hand rather than by pugixml's printer, which leaves '>' unescaped in attribute
// values and puts a space before "/>".
std::string compactXMLString(const pugi::xml_node& node) {
    std::string out;
    // A null node falls to the default case and gives an empty string.
    writeCompact(out, node);
    return out;
}

// Returns the root element, or a null node when the text is absent, empty or not well formed, so
// callers can test the result alone. Loading replaces what the document held, which makes earlier
// nodes from it invalid. load_buffer works on its own copy, so the text need not outlive the call.
pugi::xml_node parseBody(pugi::xml_document& document, const std::optional<std::string>& text) {
    if (!text || text->empty()) {
        return {};
    }
    if (!document.load_buffer(text->data(), text->size())) {
        return {};
    }
    return document.document_element();
}

}  // namespace quenda::PacketXml
