#include "platform/ui/ScriptValue.h"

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

}  // namespace

std::string scriptValue(const nlohmann::json& value) {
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

std::string scriptString(std::string_view text) {
    return scriptValue(nlohmann::json(std::string(text)));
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
