#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::ui {

// The one way a value reaches page script: as JSON text that is also safe inside an HTML
// script element. Strings are JSON-encoded, and `<`, `>`, `&`, U+2028 and U+2029 are written
// as \u escapes, so no value can end a script element, start markup or end a script line.
// Text that is not UTF-8 has its bad bytes replaced. Never paste a value into script text any
// other way.
std::string scriptValue(const nlohmann::json& value);
std::string scriptString(std::string_view text);
// Appends scriptString(text) or scriptValue(value) to `out`, for scripts built in one piece
// (a text is escaped straight into `out`).
void appendScriptString(std::string& out, std::string_view text);
void appendScriptValue(std::string& out, const nlohmann::json& value);

// A call of a page function with its arguments, each through scriptValue:
// `function(arg0,arg1,...);`. `function` is a name the application itself wrote (a dotted
// identifier); anything else is refused with an empty text.
std::string scriptCall(std::string_view function, const std::vector<nlohmann::json>& arguments);

}  // namespace quenda::ui
