#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quenda::app {

// The one way native code writes script for the chat page: calls of page functions and the
// inline handlers of elements. A function name must be a plain identifier the application
// itself wrote; every argument is JSON-encoded, with `<`, `>`, `&`, U+2028 and U+2029 also as
// \u escapes, so no value can leave its string, its attribute or its line. Anything else is
// refused with an empty text.
namespace PageScript {

// Letters, digits, `_` and `$`, not starting with a digit.
bool isIdentifier(std::string_view name);

// Appends the arguments, each JSON-encoded as above, separated by commas.
void appendArguments(std::string& out, const std::vector<nlohmann::json>& arguments);

// `function(arg0,arg1,...);`
std::string call(std::string_view function, const std::vector<nlohmann::json>& arguments);

// A call as another part of the program hands it over in text, `function(arg0,...)` with an
// optional `;` and blanks around, written again by `call` (every argument read as JSON, bounded,
// and encoded anew); `function` takes its name. An empty text for any other text: a second
// statement, an argument that is no JSON value, a name that is no identifier.
std::string rewriteCall(std::string_view script, std::string& function);

// An inline handler that hands a page function to the page's wrapper, as the elements'
// "onclick" and "ondblclick" carry them: `wrapper(function(){function(arg0,...)})`.
std::string handler(std::string_view wrapper, std::string_view function,
                    const std::vector<nlohmann::json>& arguments);

// A CSS string for any text: in double quotes, every character that could end the string,
// the declaration, the rule or the style element (quotes, backslash, line breaks, `<`, `>`,
// `&`, parentheses, `;`, control characters, U+2028/U+2029) as a CSS hex escape.
std::string cssString(std::string_view text);
// `url("...")` with the text as a CSS string.
std::string cssUrl(std::string_view url);

}  // namespace PageScript
}  // namespace quenda::app
