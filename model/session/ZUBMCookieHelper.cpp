/*
 * Writes a user's session tokens as cookies into the shared store, after checking the URL's host
 * against process-wide domain settings. The public build methods choose the cookies and their
 * domain, and install gives them a common path and lifetime. The settings and the pointer to the
 * newest helper are shared by all helpers and guarded by one mutex.
 */
#include "model/session/ZUBMCookieHelper.h"

#include <chrono>

#include "model/entity/ZuBMUser.h"
#include "platform/foundation/HttpCookieStorage.h"

namespace quenda {

namespace {

std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::string& webDomainSetting() {
    static auto* domain = new std::string("quenda.chat");
    return *domain;
}
std::vector<std::string>& operatorDomains() {
    static auto* domains = new std::vector<std::string>{"quenda.chat"};
    return *domains;
}
// Never destroyed: a sign-in finishing on a queue thread may still make a helper while the
// process exits, and a static destroyed under it would race.
std::weak_ptr<ZUBMCookieHelper>& newest() {
    static auto* helper = new std::weak_ptr<ZUBMCookieHelper>();
    return *helper;
}

// A host equal to the domain or below it.
bool below(const std::string& host, const std::string& domain) {
    // An empty domain matches no host, so clearing the web domain also stops the app cookie.
    return !domain.empty() && HttpCookieStorage::domainMatches("." + domain, host);
}

}  // namespace

ZUBMCookieHelper::ZUBMCookieHelper(std::shared_ptr<ZuBMUser> user) : user_(std::move(user)) {}

std::shared_ptr<ZUBMCookieHelper> ZUBMCookieHelper::create(std::shared_ptr<ZuBMUser> user) {
    auto helper = std::make_shared<ZUBMCookieHelper>(std::move(user));
    std::lock_guard lock(settingsMutex());
    // Only a weak pointer is kept. The caller has to hold the returned helper, or current() gives
    // null.
    newest() = helper;
    return helper;
}

std::shared_ptr<ZUBMCookieHelper> ZUBMCookieHelper::current() {
    std::lock_guard lock(settingsMutex());
    return newest().lock();
}

void ZUBMCookieHelper::setWebDomain(std::string domain) {
    std::lock_guard lock(settingsMutex());
    webDomainSetting() = std::move(domain);
}

std::string ZUBMCookieHelper::webDomain() {
    std::lock_guard lock(settingsMutex());
    return webDomainSetting();
}

void ZUBMCookieHelper::setOperatorDomains(std::vector<std::string> domains) {
    std::lock_guard lock(settingsMutex());
    operatorDomains() = std::move(domains);
}

void ZUBMCookieHelper::addOperatorDomain(const std::string& domain) {
    // Checked before locking, since isOperatorHost takes the same non-recursive mutex. A domain
    // below a listed one is skipped too: with "quenda.chat" listed, "im.quenda.chat" adds nothing.
    if (domain.empty() || isOperatorHost(domain))
        return;
    std::lock_guard lock(settingsMutex());
    operatorDomains().push_back(domain);
}

bool ZUBMCookieHelper::isOperatorHost(const std::string& host) {
    std::lock_guard lock(settingsMutex());
    for (const auto& domain : operatorDomains()) {
        if (below(host, domain))
            return true;
    }
    // The web domain counts as the operator's even when it is not in the list.
    return below(host, webDomainSetting());
}

void ZUBMCookieHelper::install(const std::vector<Made>& cookies) const {
    auto& storage = HttpCookieStorage::shared();
    // Wall-clock seconds as a fraction, plus one hour: 1000.5 becomes 4600.5.
    const double expires =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600;
    for (const auto& made : cookies) {
        storage.deleteCookie(made.name, made.domain, "/");
    }
    // Session cookies are Secure: they never travel over plain HTTP to another machine.
    for (const auto& made : cookies) {
        storage.setCookie({made.name, made.value, made.domain, "/", expires, true});
    }
}

void ZUBMCookieHelper::installSessionCookies(const std::string& url, bool withCotoken) const {
    const std::string host = HttpCookieStorage::hostOfURL(url);
    if (!user_ || !isOperatorHost(host))
        return;
    // Bound to the exact host. A token the user lacks is left out, and a cookie of that name
    // already in the store stays untouched.
    std::vector<Made> cookies;
    if (auto krsid = user_->passportKrsid())
        cookies.push_back({"KRSID", *krsid, host});
    if (auto stoken = user_->passportToken())
        cookies.push_back({"stoken", *stoken, host});
    if (auto cotoken = user_->ombraZuScToken(); cotoken && withCotoken)
        cookies.push_back({"COTOKEN", *cotoken, host});
    install(cookies);
}

void ZUBMCookieHelper::buildPassportCookiesWithUrl(const std::string& url) const {
    installSessionCookies(url, true);
}

void ZUBMCookieHelper::buildVELMCookiesWithUrl(const std::string& url) const {
    installSessionCookies(url, false);
}

void ZUBMCookieHelper::buildAppCookiesWithUrl(const std::string& url) const {
    // Copied once, so the host check and the cookie use the same domain even if the setting
    // changes meanwhile.
    const std::string domain = webDomain();
    const std::string host = HttpCookieStorage::hostOfURL(url);
    if (!user_ || domain.empty() || !below(host, domain))
        return;
    if (auto krsid = user_->passportKrsid()) {
        // The leading dot makes the cookie valid for subdomains: a URL on "im.quenda.chat" sets it
        // for ".quenda.chat".
        install({{"ZUKRSID", *krsid, "." + domain}});
    }
}

}  // namespace quenda
