#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quenda {

struct HttpCookie {
    std::string name;
    std::string value;
    // A leading "." makes a domain cookie (the host and every host below it); otherwise the
    // cookie belongs to that host alone.
    std::string domain;
    std::string path = "/";
    double expiresDate = 0;  // seconds since 1970; 0: a session cookie
    bool secure = false;
};

// The process's shared HTTP cookie store: cookies kept by name, domain and path, answered for a
// URL by the usual rules (domain, path, expiry, secure only over https). Any thread may use it.
class HttpCookieStorage {
  public:
    using Clock = std::function<double()>;  // seconds since 1970

    static HttpCookieStorage& shared();

    // Replaces the cookie of the same name, domain and path.
    void setCookie(const HttpCookie& cookie);
    void deleteCookie(const std::string& name, const std::string& domain, const std::string& path);
    void deleteAllCookies();
    std::vector<HttpCookie> cookies() const;
    // The unexpired cookies a request to the URL carries, longest path first.
    std::vector<HttpCookie> cookiesForURL(const std::string& url) const;
    // "name=value; name2=value2" for the URL, empty when none.
    std::string cookieHeaderForURL(const std::string& url) const;

    // The host of a URL, lower case; empty when it has none.
    static std::string hostOfURL(const std::string& url);
    static bool domainMatches(const std::string& cookieDomain, const std::string& host);

    void setClock(Clock clock);
    HttpCookieStorage() = default;

  private:
    double now() const;

    mutable std::mutex mutex_;
    std::vector<HttpCookie> cookies_;
    Clock clock_;
};

}  // namespace quenda
