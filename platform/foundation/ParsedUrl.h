#pragma once

// An absolute URL read by libcurl's own parser, so that whatever decides on a URL (which host
// may receive a secret, which cookies go with a request) reads it exactly as the connection
// that libcurl then makes.

#include <optional>
#include <string>

namespace quenda {

struct ParsedUrl {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address in brackets ("[::1]")
    std::string path;    // "/" when the URL has none; no query, no fragment
};

// The parts of `url`; none when libcurl does not read it as an absolute URL with a host.
std::optional<ParsedUrl> parseUrl(const std::string& url);

// Whether `host` (as parseUrl gives it) names this machine's loopback interface.
bool isLoopbackHost(const std::string& host);

// What the log may say of a link or an address that can carry secrets in any of its parts:
// its scheme and host and its length ("quenda://login/… (120 bytes)"), never the rest.
std::string linkForLog(const std::string& link);

}  // namespace quenda
