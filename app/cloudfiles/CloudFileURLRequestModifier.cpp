/*
 * Prepares outgoing requests in two steps: a header list supplied through the override, then
 * changes to the request that the base class returns. The cookie helper and the passport are
 * functions called for each request, so their current answers are used rather than those from
 * construction.
 */
#include "app/cloudfiles/CloudFileURLRequestModifier.h"

#include "runtime/http/HttpHelper.h"
#include "runtime/http/HttpRequestHeaderModifier.h"
#include "model/session/ZUBMCookieHelper.h"
#include "platform/foundation/HttpCookieStorage.h"

namespace quenda::app {

CloudFileURLRequestModifier::CloudFileURLRequestModifier(
    std::function<std::shared_ptr<ZUBMCookieHelper>()> cookieHelper,
    std::function<std::string()> passportKrsid)
    : cookieHelper_(std::move(cookieHelper)), passportKrsid_(std::move(passportKrsid)) {}

HttpRequestModifier::HeaderModifierList CloudFileURLRequestModifier::headerModifiers() const {
    return {HttpRequestHeaderModifier::modifierWithKey("User-Agent", std::string())};
}

URLRequestPtr CloudFileURLRequestModifier::postProcessRequest(const URLRequestPtr& request) {
    URLRequestPtr out = HttpRequestModifier::postProcessRequest(request);
    if (!out)
        return out;
    // Runs before the cookie store is queried below, so that cookies the helper puts there are
    // found and the fallback stays out.
    if (const auto helper = cookieHelper_ ? cookieHelper_() : nullptr)
        helper->buildVELMCookiesWithUrl(out->url());
    if (!out->valueForHTTPHeaderField("Cookie") &&
        HttpCookieStorage::shared().cookieHeaderForURL(out->url()).find("KRSID=") ==
            std::string::npos &&
        HttpHelper::mayCarrySecrets(out->url())) {
        // An empty passport adds no field, rather than a KRSID without a value.
        const std::string krsid = passportKrsid_ ? passportKrsid_() : std::string();
        if (!krsid.empty())
            (void)out->setValue("KRSID=" + krsid, "Cookie");
    }
    out->setTimeoutInterval(kTimeoutSeconds);
    return out;
}

}  // namespace quenda::app
