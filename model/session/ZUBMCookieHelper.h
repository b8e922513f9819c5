#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace quenda {

class ZuBMUser;

// Puts the signed-in user's web session cookies into the process's shared cookie store for a
// URL, so that later requests to that host carry them. Cookies go only to the operator's hosts:
// a URL whose host is not below one of the operator's domains gets none. Each cookie lives one
// hour and replaces the one of the same name, domain and path.
class ZUBMCookieHelper {
  public:
    // Sets the process-wide newest helper (see current()).
    static std::shared_ptr<ZUBMCookieHelper> create(std::shared_ptr<ZuBMUser> user);
    // The newest helper while it exists.
    static std::shared_ptr<ZUBMCookieHelper> current();

    // The product's web domain ("ZUKRSID" is set for it as a whole) and the operator's domains
    // that may receive session cookies. Deployment settings.
    static void setWebDomain(std::string domain);
    static std::string webDomain();
    static void setOperatorDomains(std::vector<std::string> domains);
    // Adds one domain to the operator's (nothing when the host is one already).
    static void addOperatorDomain(const std::string& domain);
    static bool isOperatorHost(const std::string& host);

    // "KRSID", "stoken", "COTOKEN".
    void buildPassportCookiesWithUrl(const std::string& url) const;
    // "KRSID", "stoken".
    void buildVELMCookiesWithUrl(const std::string& url) const;
    // "ZUKRSID" for the whole web domain, only for a URL inside it.
    void buildAppCookiesWithUrl(const std::string& url) const;

    const std::shared_ptr<ZuBMUser>& user() const { return user_; }
    explicit ZUBMCookieHelper(std::shared_ptr<ZuBMUser> user);

  private:
    struct Made {
        std::string name;
        std::string value;
        std::string domain;
    };
    void install(const std::vector<Made>& cookies) const;
    // "KRSID" and "stoken" for the URL's host, with "COTOKEN" when asked.
    void installSessionCookies(const std::string& url, bool withCotoken) const;

    std::shared_ptr<ZuBMUser> user_;
};

}  // namespace quenda
