/*
 * Keeps cookies in one mutex-guarded list and works out which of them a request to a URL carries.
 * Setting and deleting find an entry by name, domain and path. A lookup parses the URL, then
 * filters the list by expiry, scheme, domain and path, and the header text is built from that
 * lookup's result. Expired cookies are only passed over by lookups; they stay in the list until
 * replaced or deleted.
 */
#include "platform/foundation/HttpCookieStorage.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string_view>

#include "platform/foundation/ParsedUrl.h"

namespace quenda {

namespace {

std::string lower(std::string text) {
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 can give.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The URL as libcurl, which makes the request, reads it; nothing for a URL it does not read.
ParsedUrl splitURL(const std::string& url) {
    return parseUrl(url).value_or(ParsedUrl{});
}

bool pathMatches(const std::string& cookiePath, const std::string& requestPath) {
    if (cookiePath.empty() || cookiePath == "/")
        return true;
    if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0)
        return false;
    // The prefix must end at a segment boundary: "/docs" matches "/docs" and "/docs/a" but not
    // "/docsold". The size test comes first, so the index below it stays inside the request path.
    return requestPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           requestPath[cookiePath.size()] == '/';
}

}  // namespace

HttpCookieStorage& HttpCookieStorage::shared() {
    static HttpCookieStorage* storage = new HttpCookieStorage();  // lives as long as the process
    return *storage;
}

void HttpCookieStorage::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

// Reads clock_ without locking, so the caller must already hold mutex_.
double HttpCookieStorage::now() const {
    if (clock_)
        return clock_();
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string HttpCookieStorage::hostOfURL(const std::string& url) {
    return splitURL(url).host;
}

bool HttpCookieStorage::domainMatches(const std::string& cookieDomain, const std::string& host) {
    const std::string domain = lower(cookieDomain);
    if (domain.empty() || host.empty())
        return false;
    if (domain.front() != '.')
        return domain == host;
    const std::string bare = domain.substr(1);
    // The leading dot is part of the compared suffix: ".example.com" accepts "example.com" and
    // "a.example.com" but not "badexample.com". Only the cookie's domain is lowered here, so the
    // host must come in lower case.
    return host == bare || (host.size() > domain.size() &&
                            host.compare(host.size() - domain.size(), domain.size(), domain) == 0);
}

void HttpCookieStorage::setCookie(const HttpCookie& cookie) {
    std::lock_guard lock(mutex_);
    for (auto& held : cookies_) {
        if (held.name == cookie.name && lower(held.domain) == lower(cookie.domain) &&
            held.path == cookie.path) {
            // Overwriting in place keeps the cookie's position, which decides ties in
            // cookiesForURL.
            held = cookie;
            return;
        }
    }
    cookies_.push_back(cookie);
}

void HttpCookieStorage::deleteCookie(const std::string& name, const std::string& domain,
                                     const std::string& path) {
    std::lock_guard lock(mutex_);
    std::erase_if(cookies_, [&](const HttpCookie& held) {
        return held.name == name && lower(held.domain) == lower(domain) && held.path == path;
    });
}

void HttpCookieStorage::deleteAllCookies() {
    std::lock_guard lock(mutex_);
    cookies_.clear();
}

std::vector<HttpCookie> HttpCookieStorage::cookies() const {
    std::lock_guard lock(mutex_);
    return cookies_;
}

std::vector<HttpCookie> HttpCookieStorage::cookiesForURL(const std::string& url) const {
    const ParsedUrl parts = splitURL(url);
    std::vector<HttpCookie> matching;
    if (parts.host.empty())
        return matching;
    std::lock_guard lock(mutex_);
    // An installed clock runs under the lock, so it must not call back into this store: the mutex
    // is not recursive.
    const double current = now();
    for (const auto& cookie : cookies_) {
        // A cookie whose expiry equals the current time is already out.
        if (cookie.expiresDate != 0 && cookie.expiresDate <= current)
            continue;
        // A secure cookie goes over HTTPS, or over plain HTTP only to this machine.
        if (cookie.secure && parts.scheme != "https" &&
            !(parts.scheme == "http" && isLoopbackHost(parts.host)))
            continue;
        if (!domainMatches(cookie.domain, parts.host))
            continue;
        if (!pathMatches(cookie.path, parts.path))
            continue;
        matching.push_back(cookie);
    }
    // Stable, so cookies with paths of equal length keep their stored order.
    std::stable_sort(
        matching.begin(), matching.end(),
        [](const HttpCookie& a, const HttpCookie& b) { return a.path.size() > b.path.size(); });
    return matching;
}

std::string HttpCookieStorage::cookieHeaderForURL(const std::string& url) const {
    std::string header;
    for (const auto& cookie : cookiesForURL(url)) {
        if (!header.empty())
            header += "; ";
        header += cookie.name + "=" + cookie.value;
    }
    return header;
}

}  // namespace quenda
