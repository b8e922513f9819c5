#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quenda {

using Bytes = std::vector<uint8_t>;
// A body handed on without copying it.
using BytesPtr = std::shared_ptr<const Bytes>;

// Orders header names without regard to ASCII case, as HTTP compares them.
struct CaseInsensitiveLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Header fields of a request or response: name to value, names compared without case.
using HeaderFields = std::map<std::string, std::string, CaseInsensitiveLess>;

// Checks and log-safe text forms shared by the HTTP stack.
namespace HttpFields {

// A header name is usable when it is not empty and holds no CR, LF, NUL, colon, blank or other
// control character; a value when it holds no CR, LF or NUL. Anything else could split the
// header block on the wire.
bool isValidName(std::string_view name);
bool isValidValue(std::string_view value);

// Names whose values are secrets: Cookie, Set-Cookie, Authorization and names that speak of a
// token, session, ticket, password, secret or key of an API.
bool isSensitiveName(std::string_view name);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// The value as it may appear in logs and statistics: sensitive values become
// "<redacted N bytes>", others stay.
std::string redactedValue(std::string_view name, std::string_view value);
HeaderFields redacted(const HeaderFields& fields);
// The URL with the values of sensitive query parameters (and any user information before the
// host) replaced by "<redacted>".
std::string redactedURL(std::string_view url);
// A body as it may appear in logs: string values of sensitive keys in JSON text
// ("token": "...") and values of sensitive fields in form text (token=...) become
// "<redacted>". Works on a cut body too.
std::string redactedBody(std::string_view text);
// "{Name: value, ...}" of the already redacted fields.
std::string describe(const HeaderFields& fields);

}  // namespace HttpFields
}  // namespace quenda
