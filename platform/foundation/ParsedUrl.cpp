/*
 * Splits a URL into normalised parts through libcurl's URL handle, and builds on that split a log
 * form that leaves out path and query. Handles and strings from libcurl are owned by unique
 * pointers with matching deleters, so every early return frees them.
 */
#include "platform/foundation/ParsedUrl.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace quenda {
namespace {

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

// Copies the text out because libcurl's buffer is released on return; a part the URL lacks gives
// nullopt.
std::optional<std::string> part(CURLU* handle, CURLUPart which) {
    char* raw = nullptr;
    if (curl_url_get(handle, which, &raw, 0) != CURLUE_OK || raw == nullptr) {
        return std::nullopt;
    }
    std::unique_ptr<char, CurlTextFree> text(raw);
    return std::string(text.get());
}

std::string urlLower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<ParsedUrl> parseUrl(const std::string& url) {
    std::unique_ptr<CURLU, UrlHandleFree> handle(curl_url());
    if (!handle) {
        return std::nullopt;
    }
    // Any scheme is read (the callers look at it), none is assumed.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = part(handle.get(), CURLUPART_SCHEME);
    auto host = part(handle.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) {
        return std::nullopt;
    }
    ParsedUrl parts;
    parts.scheme = urlLower(std::move(*scheme));
    parts.host = urlLower(std::move(*host));
    parts.path = part(handle.get(), CURLUPART_PATH).value_or("/");
    if (parts.path.empty()) {
        parts.path = "/";
    }
    return parts;
}

bool isLoopbackHost(const std::string& host) {
    return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::string linkForLog(const std::string& link) {
    const std::string size = " (" + std::to_string(link.size()) + " bytes)";
    if (const auto parts = parseUrl(link)) {
        return parts->scheme + "://" + parts->host + "/…" + size;
    }
    return "(a link)" + size;
}

}  // namespace quenda
