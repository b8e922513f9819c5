/*
 * Writes calls, inline handlers and CSS strings as text for a page. call and handler first check
 * the names, which go in unquoted, and pass every argument through appendArguments to be encoded.
 * rewriteCall takes a finished call apart, reads its arguments as JSON and hands them to call, so
 * its output has the same form as a call built natively. cssString follows a separate path,
 * escaping byte by byte, and cssUrl wraps its result.
 */
#include "app/pagekit/PageScript.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "runtime/base/JsonReader.h"
#include "platform/ui/ScriptValue.h"

namespace quenda::app::PageScript {

bool isIdentifier(std::string_view name) {
    if (name.empty())
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$';
        const bool digit = c >= '0' && c <= '9';
        // A digit is accepted anywhere but first: a1 passes, 1a does not.
        if (!letter && !(digit && i > 0))
            return false;
    }
    return true;
}

void appendArguments(std::string& out, const std::vector<nlohmann::json>& arguments) {
    for (size_t i = 0; i < arguments.size(); ++i) {
        if (i > 0)
            out += ',';
        ui::appendScriptValue(out, arguments[i]);
    }
}

std::string call(std::string_view function, const std::vector<nlohmann::json>& arguments) {
    if (!isIdentifier(function))
        return {};
    std::string script;
    script.reserve(function.size() + 64);
    script += function;
    script += '(';
    appendArguments(script, arguments);
    script += ");";
    return script;
}

std::string rewriteCall(std::string_view script, std::string& function) {
    // Cleared first so that every refusal leaves the name empty. For the same reason `script` must
    // not be a view of this very string.
    function.clear();
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!script.empty() && blank(script.front()))
        script.remove_prefix(1);
    while (!script.empty() && blank(script.back()))
        script.remove_suffix(1);
    // Just one semicolon is taken off; in f(1);; the second one stays at the end and fails the
    // test for a closing parenthesis.
    if (!script.empty() && script.back() == ';')
        script.remove_suffix(1);
    while (!script.empty() && blank(script.back()))
        script.remove_suffix(1);
    const size_t open = script.find('(');
    // Once an opening parenthesis is found the text is not empty, so back() has a character to
    // read; the order of the two tests matters.
    if (open == std::string_view::npos || script.back() != ')')
        return {};
    std::string_view name = script.substr(0, open);
    while (!name.empty() && blank(name.back()))
        name.remove_suffix(1);
    if (!isIdentifier(name))
        return {};
    // The arguments as one JSON array: a text that closes the call early and opens another
    // statement is no JSON array.
    std::string list = "[";
    // Takes what lies between the first opening and the last closing parenthesis. For f(1,2) that
    // is 1,2 and the list reads [1,2]; f() gives an empty array and is written again as f();. The
    // text f(1);g(2) gives [1);g(2], which does not parse.
    list += script.substr(open + 1, script.size() - open - 2);
    list += ']';
    const nlohmann::json arguments = JsonReader::read(list);
    if (arguments.is_discarded() || !arguments.is_array())
        return {};
    function = std::string(name);
    return call(name, arguments.get<std::vector<nlohmann::json>>());
}

std::string handler(std::string_view wrapper, std::string_view function,
                    const std::vector<nlohmann::json>& arguments) {
    // Either name failing refuses the whole handler, so a caller never gets a wrapper around
    // nothing.
    if (!isIdentifier(wrapper) || !isIdentifier(function))
        return {};
    // Written in one piece: a page of lines has a handler in every other line.
    std::string script;
    script.reserve(wrapper.size() + function.size() + 64);
    script += wrapper;
    script += "(function(){";
    script += function;
    script += '(';
    appendArguments(script, arguments);
    script += ")})";
    return script;
}

std::string cssString(std::string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool special = c < 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '\\' ||
                             c == '<' || c == '>' || c == '&' || c == '(' || c == ')' ||
                             c == ';' || c == '{' || c == '}';
        if (special) {
            char escape[8];
            // The space ends the hex escape. Without it a quote followed by the letter a would
            // read as \22a, a different character; the CSS parser takes the space as part of the
            // escape. The longest result, such as \7F with its space, fits the buffer.
            std::snprintf(escape, sizeof escape, "\\%X ", c);
            out += escape;
        } else if (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                   (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            // U+2028 and U+2029 are the UTF-8 bytes E2 80 A8 and E2 80 A9. One escape stands for
            // all three, so the index skips the two that follow.
            out += text[i + 2] == '\xA8' ? "\\2028 " : "\\2029 ";
            i += 2;
        } else {
            // Other bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 characters
            // intact.
            out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string cssUrl(std::string_view url) {
    return "url(" + cssString(url) + ")";
}

}  // namespace quenda::app::PageScript
