#pragma once

// Typed attribute getters with defaults for the XML bodies of requests and replies. A present
// attribute that is not a number reads as 0 (or false); the defaults apply only when the
// attribute is absent. Include only where XML bodies are built or read.

#include <pugixml.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenda::PacketXml {

std::optional<std::string> attributeStringValue(const pugi::xml_node& node, const char* name);
std::string attributeStringValue(const pugi::xml_node& node, const char* name,
                                 std::string_view defaultValue);
bool attributeBoolValue(const pugi::xml_node& node, const char* name, bool defaultValue = false);
int32_t attributeIntValue(const pugi::xml_node& node, const char* name, int32_t defaultValue);
int64_t attributeLonglongValue(const pugi::xml_node& node, const char* name, int64_t defaultValue);
float attributeFloatValue(const pugi::xml_node& node, const char* name, float defaultValue);
double attributeDoubleValue(const pugi::xml_node& node, const char* name, double defaultValue);
void addAttribute(pugi::xml_node& node, const char* name, std::string_view value);
void addAttribute(pugi::xml_node& node, const char* name, int64_t value);
// The first child element with that name, or an empty node.
pugi::xml_node elementForName(const pugi::xml_node& node, const char* name);
void setXmlns(pugi::xml_node& node, std::string_view xmlns);
// The element as XML text: no declaration, no pretty printing, empty elements as one tag.
std::string compactXMLString(const pugi::xml_node& node);

// Parses a text body; the document element, or an empty node when the text is missing or does
// not parse.
pugi::xml_node parseBody(pugi::xml_document& document, const std::optional<std::string>& text);

}  // namespace quenda::PacketXml
