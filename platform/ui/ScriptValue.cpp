#include "platform/ui/ScriptValue.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quenda::ui {
namespace {

bool isFunctionName(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.back() == '.')
        return false;
    char previous = '.';
    for (char c : name) {
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (previous == '.')
                return false;
        } else if (!letter && !(digit && previous != '.')) {
            return false;
        }
        previous = c;
    }
    return true;
}

// The bytes a script string literal does not take as they are: control characters, non-ASCII
// bytes, the quote, the backslash, <, > and &.
struct ScriptCareTable {
    bool care[256] = {};
    constexpr ScriptCareTable() {
        for (int c = 0; c < 256; ++c)
            care[c] =
                c < 0x20 || c >= 0x80 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
    }
};
constexpr ScriptCareTable kScriptCare;

}  // namespace

// Appends `text` as a JSON string literal in one pass, as the JSON library writes it (control
// characters as \b \f \n \r \t or \u00xx, quote and backslash escaped, everything else as is;
// a byte that does not belong to a well-formed UTF-8 sequence becomes U+FFFD, the sequence
// resuming at it), with `<`, `>`, `&`, U+2028 and U+2029 further written as \u escapes.
void appendScriptString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        // A run of characters written as they are.
        const size_t start = i;
        while (i < size && !kScriptCare.care[bytes[i]])
            ++i;
        out.append(text.data() + start, i - start);
        if (i == size)
            break;
        const unsigned char c = bytes[i];
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                default: {
                    const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                    out.append(escape, sizeof escape);
                }
            }
            ++i;
            continue;
        }
        // A multi-byte sequence: its length and the range of its second byte (Unicode's table
        // of well-formed sequences).
        size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        size_t good = length == 0 ? 0 : 1;
        while (good > 0 && good < length && i + good < size) {
            const unsigned char next = bytes[i + good];
            const bool fits = good == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
            if (!fits)
                break;
            ++good;
        }
        if (length == 0 || good < length) {
            out += "\xEF\xBF\xBD";
            i += std::max<size_t>(good, 1);
            continue;
        }
        if (length == 3 && c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9))
            out += bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
        else
            out.append(text.data() + i, length);
        i += length;
    }
    out += '"';
}

std::string scriptValue(const nlohmann::json& value) {
    if (value.is_string())
        return scriptString(value.get_ref<const std::string&>());
    const std::string json = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(json.size());
    for (size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '>') {
            out += "\\u003e";
        } else if (c == '&') {
            out += "\\u0026";
        } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
                   (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
            out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

void appendScriptValue(std::string& out, const nlohmann::json& value) {
    if (value.is_string())
        appendScriptString(out, value.get_ref<const std::string&>());
    else
        out += scriptValue(value);
}

std::string scriptString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 2);
    appendScriptString(out, text);
    return out;
}

std::string scriptCall(std::string_view function, const std::vector<nlohmann::json>& arguments) {
    if (!isFunctionName(function))
        return {};
    std::string call(function);
    call += '(';
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            call += ',';
        call += scriptValue(arguments[i]);
    }
    call += ");";
    return call;
}

}  // namespace quenda::ui
