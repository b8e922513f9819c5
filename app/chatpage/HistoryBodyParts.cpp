/*
 * Turns stored message bodies into lists of small parts for the history pages. historyBodyParts
 * chooses the reader by kind, JSON for a system notice and XML for a message, and a body its
 * reader cannot use becomes a single raw part. addHistoryBodyParts runs the message reading over
 * an array of items in place. The XML helpers share one tree walk, nextInside, for collecting text
 * and for finding error elements.
 */
#include "app/chatpage/HistoryBodyParts.h"

#include <cstring>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <string>

#include "runtime/base/JsonReader.h"

namespace quenda::app {
namespace {

using json = nlohmann::json;

// Both levels name json::array because a bare brace list of pairs that start with a string becomes
// an object: {{"raw", "x"}} would give {"raw":"x"} instead of [["raw","x"]].
json rawPart(std::string_view body) {
    return json::array({json::array({"raw", std::string(body)})});
}

// A value of a system notice as the page would show it (a truthy value, else nothing).
std::string historyNoticeText(const json& value) {
    if (value.is_string())
        return value.get<std::string>();
    if (value.is_boolean())
        return value.get<bool>() ? "true" : std::string();
    // Zero shows nothing, 0.0 included; 5 becomes "5".
    if (value.is_number())
        return value == 0 ? std::string() : value.dump();
    if (value.is_null() || value.is_discarded())
        return {};
    // Objects and arrays appear as their JSON text, empty ones too: [] gives "[]".
    return value.dump();
}

json historyNoticeParts(std::string_view body) {
    const json notice = JsonReader::read(body);
    if (notice.is_discarded() || !notice.is_object())
        return rawPart(body);
    std::string text;
    if (auto comment = notice.find("comment"); comment != notice.end())
        text = historyNoticeText(*comment);
    // Also used when the comment is present but shows nothing: {"comment":0,"text":"Hi"} gives
    // "Hi". With neither, the part is ["sys",""].
    if (text.empty())
        if (auto t = notice.find("text"); t != notice.end())
            text = historyNoticeText(*t);
    return json::array({json::array({"sys", text})});
}

// The first non-empty attribute of the names, else "".
std::string firstAttribute(const pugi::xml_node& node, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        // A missing attribute reads as "" in pugixml, so missing and empty names are passed over
        // alike.
        const char* value = node.attribute(name).value();
        if (value != nullptr && *value != '\0')
            return value;
    }
    return {};
}

// The node after `node` in document order, staying inside `top` (its children first, then its
// next sibling or the next sibling of the nearest parent that has one); null after the last.
// Walks any depth without recursion.
pugi::xml_node nextInside(pugi::xml_node node, const pugi::xml_node& top) {
    if (pugi::xml_node child = node.first_child())
        return child;
    // Comparing with top ends the climb before a sibling of top could be taken. In
    // <a><b>x</b>y</a> with top a, the walk gives b, x, y: from x it climbs to b, whose sibling is
    // y, and from y it reaches a and stops.
    while (node && node != top) {
        if (pugi::xml_node sibling = node.next_sibling())
            return sibling;
        node = node.parent();
    }
    return {};
}

// The texts of the element and every element inside it, in document order.
void appendOwnText(const pugi::xml_node& top, std::string& out) {
    for (pugi::xml_node n = nextInside(top, top); n; n = nextInside(n, top)) {
        if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata)
            out += n.value();
    }
}

// top's own name is not examined, but given the document the walk includes the root element.
bool hasErrorElement(const pugi::xml_node& top) {
    for (pugi::xml_node n = nextInside(top, top); n; n = nextInside(n, top)) {
        if (n.type() == pugi::node_element && std::strcmp(n.name(), "parsererror") == 0)
            return true;
    }
    return false;
}

}  // namespace

json historyBodyParts(std::string_view body, HistoryBody kind) {
    if (kind == HistoryBody::SystemNotice)
        return historyNoticeParts(body);
    pugi::xml_document doc;
    // parse_ws_pcdata keeps text made of white space alone, which the default drops: <x><b>a</b>
    // <b>c</b></x> then reads "a c", not "ac".
    const pugi::xml_parse_result parsed =
        doc.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    const pugi::xml_node root = doc.document_element();
    if (!parsed || !root || std::strcmp(root.name(), "parsererror") == 0 || hasErrorElement(doc))
        return rawPart(body);
    json parts = json::array();
    // Takes the root's direct child elements; text lying directly in the root yields no part, so
    // <m>hi<text c="a"/></m> gives [["text","a"]].
    for (pugi::xml_node n = root.first_child(); n; n = n.next_sibling()) {
        if (n.type() != pugi::node_element)
            continue;
        const std::string_view name = n.name();
        if (name == "text") {
            parts.push_back(json::array({"text", n.attribute("c").value()}));
        } else if (name == "face") {
            parts.push_back(json::array({"face", n.attribute("id").value(), n.attribute("n").value()}));
        } else if (name == "img" || name == "cface") {
            parts.push_back(json::array({std::string(name), n.attribute("md5").value()}));
        } else if (name == "file" || name == "cloud") {
            parts.push_back(json::array({"file", firstAttribute(n, {"n", "name"})}));
        } else if (name == "share" || name == "news") {
            parts.push_back(json::array({"share", firstAttribute(n, {"title", "t"})}));
        } else {
            std::string text = n.attribute("c").value();
            if (text.empty())
                appendOwnText(n, text);
            if (!text.empty())
                parts.push_back(json::array({"other", std::move(text)}));
        }
    }
    return parts;
}

void addHistoryBodyParts(json& items) {
    if (!items.is_array())
        return;
    for (auto& item : items) {
        if (!item.is_object())
            continue;
        const auto body = item.find("msgBody");
        if (body == item.end() || !body->is_string())
            continue;
        // Finished before the item is written to, since the reader works on a reference into that
        // item. An existing "parts" value is replaced.
        json parts = historyBodyParts(body->get_ref<const std::string&>(), HistoryBody::Message);
        item["parts"] = std::move(parts);
    }
}

}  // namespace quenda::app
