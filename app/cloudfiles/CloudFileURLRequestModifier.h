#pragma once

#include <functional>
#include <memory>
#include <string>

#include "runtime/http/HttpRequestModifier.h"

namespace quenda {
class ZUBMCookieHelper;
}

namespace quenda::app {

// What every personal-cloud request built from modifiers carries: an empty User-Agent, the
// signed-in user's personal-cloud cookies for the URL (through the shared cookie store) and a
// time-out of 120 seconds. When the store has nothing for the URL (a storage host outside the
// operator's domains) and the URL may carry secrets, the passport goes as a Cookie field.
class CloudFileURLRequestModifier : public HttpRequestModifier {
  public:
    static constexpr double kTimeoutSeconds = 120.0;

    CloudFileURLRequestModifier(std::function<std::shared_ptr<ZUBMCookieHelper>()> cookieHelper,
                                std::function<std::string()> passportKrsid);

    HeaderModifierList headerModifiers() const override;
    URLRequestPtr postProcessRequest(const URLRequestPtr& request) override;

  private:
    std::function<std::shared_ptr<ZUBMCookieHelper>()> cookieHelper_;
    std::function<std::string()> passportKrsid_;
};

}  // namespace quenda::app
