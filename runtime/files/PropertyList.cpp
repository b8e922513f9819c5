/*
 * Converts between property-list XML text and JSON values, in memory or through a file. Reading
 * goes from readFile to parse, which lets pugixml build the tree and then has readValue descend
 * recursively from the first element under the root. An element it cannot take yields nothing and
 * is left out by its container, while excess nesting sets a flag in a ReadState passed down by
 * reference, which ends the whole read. Writing goes the other way: writeFile calls serialize,
 * where writeValue appends nodes to a fresh tree, and the finished text reaches the target path by
 * a rename.
 */
#include "runtime/files/PropertyList.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "runtime/log/LogHelper.h"

namespace quenda {

namespace {

using nlohmann::json;

// Whitespace-only text is kept when it is an element's only content (a string of spaces), and
// line ends are kept as written (a value may hold a carriage return).
constexpr unsigned kParseOptions =
    (pugi::parse_default | pugi::parse_ws_pcdata_single) & ~static_cast<unsigned>(pugi::parse_eol);

// Text of nothing but blanks gives an empty view, which both number readers refuse. The result
// points into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Signed 64-bit is tried first, and unsigned only for what does not fit: "42" becomes a signed 42,
// while "18446744073709551615" overflows the first attempt and is stored unsigned. Anything beyond
// both ranges gives nothing.
std::optional<json> readInteger(std::string_view text) {
    text = trimmed(text);
    // std::from_chars accepts neither leading blanks nor a plus sign, so both are taken off
    // beforehand.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    int64_t signedValue = 0;
    auto [p1, e1] = std::from_chars(text.data(), end, signedValue);
    // Requiring the scan to stop at the very end refuses trailing characters: "12abc" parses as 12
    // but leaves p1 before end.
    if (e1 == std::errc() && p1 == end && !text.empty()) {
        return json(signedValue);
    }
    uint64_t unsignedValue = 0;
    auto [p2, e2] = std::from_chars(text.data(), end, unsignedValue);
    if (e2 == std::errc() && p2 == end && !text.empty()) {
        return json(unsignedValue);
    }
    return std::nullopt;
}

std::optional<json> readReal(std::string_view text) {
    text = trimmed(text);
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    const char* end = text.data() + text.size();
    double value = 0;
    auto [p, e] = std::from_chars(text.data(), end, value);
    // std::from_chars reads "inf" and "nan" as valid doubles, so the finite check is what keeps
    // them out; "1e999" is already refused as out of range.
    if (e != std::errc() || p != end || text.empty() || !std::isfinite(value)) {
        return std::nullopt;
    }
    return json(value);
}

// Set when an array or dictionary nests deeper than the bound: the whole document is refused
// (a partial value would silently lose the deep part).
struct ReadState {
    bool tooDeep = false;
};

// The value of one element, or nothing when it is of a kind not taken or malformed. `depth`
// counts the arrays and dictionaries around the element, so the recursion stays bounded
// whatever the input.
std::optional<json> readValue(const pugi::xml_node& node, int depth, ReadState& state) {
    const std::string_view name = node.name();
    // The top value is read at depth 0, so containers at depths 0 to 255 are accepted, 256 levels
    // in all, and the next one inside is refused. A plain value at depth 256 still passes, since
    // only containers recurse.
    if ((name == "array" || name == "dict") && depth >= PropertyList::kMaxDepth) {
        state.tooDeep = true;
        return std::nullopt;
    }
    if (name == "string") {
        // An element without text gives an empty string, not a missing value, because child_value
        // returns "" when there is no text.
        return json(node.child_value());
    }
    if (name == "integer") {
        return readInteger(node.child_value());
    }
    if (name == "real") {
        return readReal(node.child_value());
    }
    if (name == "true") {
        return json(true);
    }
    if (name == "false") {
        return json(false);
    }
    if (name == "array") {
        json array = json::array();
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            // Text nodes can appear between items, for instance the blanks kept by the parse
            // options when they are the only content of an array.
            if (child.type() != pugi::node_element) {
                continue;
            }
            auto value = readValue(child, depth + 1, state);
            // Has to come before the test of value: an empty result alone means "skip this item",
            // and only the flag tells that the whole read must stop.
            if (state.tooDeep) {
                return std::nullopt;
            }
            if (value) {
                array.push_back(std::move(*value));
            } else {
                QUENDA_LOG(2, "property list: array item <%s> skipped", child.name());
            }
        }
        return array;
    }
    if (name == "dict") {
        json dict = json::object();
        pugi::xml_node child = node.first_child();
        // Walks the siblings as key and value pairs. Each pass either steps over one node that is
        // not a key or consumes a key together with the next element after it.
        while (child) {
            if (child.type() != pugi::node_element) {
                child = child.next_sibling();
                continue;
            }
            if (std::string_view(child.name()) != "key") {
                QUENDA_LOG(2, "property list: <%s> where a key belongs, skipped", child.name());
                child = child.next_sibling();
                continue;
            }
            const std::string key = child.child_value();
            pugi::xml_node valueNode = child.next_sibling();
            while (valueNode && valueNode.type() != pugi::node_element) {
                valueNode = valueNode.next_sibling();
            }
            // A last key without a value ends the loop, and the entries gathered so far are still
            // returned.
            if (!valueNode) {
                QUENDA_LOG(2, "property list: key \"%s\" has no value", key.c_str());
                break;
            }
            auto value = readValue(valueNode, depth + 1, state);
            if (state.tooDeep) {
                return std::nullopt;
            }
            if (value) {
                // A repeated key overwrites the earlier entry, but only when its own value could
                // be read; otherwise the earlier one remains.
                dict[key] = std::move(*value);
            } else {
                QUENDA_LOG(2, "property list: value <%s> of key \"%s\" skipped", valueNode.name(),
                           key.c_str());
            }
            // Continues after the value even when it was skipped, so an unsupported element does
            // not shift the pairing of the keys that follow.
            child = valueNode.next_sibling();
        }
        return dict;
    }
    return std::nullopt;
}

// Appends the element for one value under parent and recurses for containers. JSON objects iterate
// in key order, so entries come out sorted by name whatever order they were inserted in.
void writeValue(pugi::xml_node parent, const json& value) {
    switch (value.type()) {
        case json::value_t::object: {
            pugi::xml_node dict = parent.append_child("dict");
            for (auto it = value.begin(); it != value.end(); ++it) {
                // These three kinds produce no element in the recursive call, so they are passed
                // over before their key is written.
                if (it.value().is_null() || it.value().is_discarded() || it.value().is_binary()) {
                    continue;
                }
                dict.append_child("key").text().set(it.key().c_str());
                writeValue(dict, it.value());
            }
            break;
        }
        case json::value_t::array: {
            pugi::xml_node array = parent.append_child("array");
            for (const json& item : value) {
                // A null item adds no element, so later items move up: [1, null, 2] is written as
                // two integers.
                writeValue(array, item);
            }
            break;
        }
        case json::value_t::string:
            parent.append_child("string").text().set(value.get_ref<const std::string&>().c_str());
            break;
        case json::value_t::boolean:
            parent.append_child(value.get<bool>() ? "true" : "false");
            break;
        case json::value_t::number_integer:
            parent.append_child("integer").text().set(std::to_string(value.get<int64_t>()).c_str());
            break;
        // Kept apart from the signed case because values above the int64_t maximum would turn
        // negative if fetched as int64_t.
        case json::value_t::number_unsigned:
            parent.append_child("integer").text().set(
                std::to_string(value.get<uint64_t>()).c_str());
            break;
        case json::value_t::number_float: {
            const double number = value.get<double>();
            if (!std::isfinite(number)) {
                break;  // a property list has no infinity or not-a-number
            }
            char buffer[64];
            // Without a precision, std::to_chars gives the shortest text that reads back to the
            // same double. 5.0 becomes "5", yet stays a floating number on reading because the
            // element is <real>.
            auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
            if (error == std::errc()) {
                parent.append_child("real").text().set(std::string(buffer, end).c_str());
            }
            break;
        }
        default:  // null, binary, discarded: nothing to write
            break;
    }
}

}  // namespace

Result<json> PropertyList::parse(std::string_view xml) {
    pugi::xml_document document;
    // The encoding is fixed to UTF-8, so pugixml does not guess it from the bytes. load_buffer
    // works on its own copy, which leaves the caller's text untouched.
    const pugi::xml_parse_result result =
        document.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8);
    if (!result) {
        return makeError(kErrorDomain, kErrorNotAPropertyList,
                         std::string("not XML: ") + result.description());
    }
    const pugi::xml_node plist = document.child("plist");
    if (!plist) {
        return makeError(kErrorDomain, kErrorNotAPropertyList, "no <plist> root element");
    }
    // Only the first element under the root counts; the loop returns on it in every case, and
    // anything after it is ignored.
    for (pugi::xml_node child = plist.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        ReadState state;
        std::optional<json> value = readValue(child, 0, state);
        // Tested before the missing value, since excess nesting also returns nothing and would
        // otherwise be reported under the wrong error code.
        if (state.tooDeep) {
            return makeError(kErrorDomain, kErrorTooDeep,
                             "arrays and dictionaries nested deeper than " +
                                 std::to_string(kMaxDepth) + " levels");
        }
        if (!value) {
            return makeError(kErrorDomain, kErrorNotAPropertyList,
                             std::string("top value <") + child.name() + "> not taken");
        }
        return std::move(*value);
    }
    return makeError(kErrorDomain, kErrorNotAPropertyList, "no value in <plist>");
}

std::string PropertyList::serialize(const json& value) {
    pugi::xml_document document;
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    pugi::xml_node plist = document.append_child("plist");
    plist.append_attribute("version").set_value("1.0");
    // A null top value leaves the root empty, which parse answers with an error.
    writeValue(plist, value);
    std::ostringstream out;
    document.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

Result<json> PropertyList::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return makeError(kErrorDomain, kErrorUnreadable, "cannot open " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    // An empty file is not a read error here; its empty text goes on to parse, which refuses it as
    // not XML.
    if (in.bad()) {
        return makeError(kErrorDomain, kErrorUnreadable, "cannot read " + path);
    }
    return parse(content.str());
}

bool PropertyList::writeFile(const std::string& path, const json& value) {
    const std::string text = serialize(value);
    // mkstemp overwrites the six X characters in place with a unique suffix, so this string
    // afterwards holds the real name for the rename and the cleanup. Being next to the target
    // keeps both on one file system, which rename needs.
    std::string temporary = path + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        QUENDA_LOG(3, "property list: cannot create a temporary file for %s: %s", path.c_str(),
                   std::strerror(errno));
        return false;
    }
    bool ok = true;
    // write may take only part of the data: if 4 of 10 bytes go out, the next pass offers the
    // remaining 6 from offset 4. An interrupted call is repeated, and a return of 0 counts as
    // failure so the loop cannot spin.
    for (size_t written = 0; ok && written < text.size();) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ok = n > 0;
        if (ok) {
            written += static_cast<size_t>(n);
        }
    }
    // The content is forced to disk before the rename; otherwise a crash could leave the final
    // name on a file whose data never arrived.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        QUENDA_LOG(3, "property list: cannot write %s: %s", path.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
    }
    return ok;
}

}  // namespace quenda
