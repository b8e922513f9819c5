#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "runtime/http/IHttpRequestHeaderModifier.h"
#include "runtime/http/IHttpRequestModifier.h"

namespace quenda {

// The base of every request modifier: it leaves URL, body and the built request as they are and
// applies its header rules in pre-processing. A subclass with fixed headers overrides
// headerModifiers(); on any other instance callers may set the list.
class HttpRequestModifier : public IHttpRequestModifier {
  public:
    using HeaderModifierList = std::vector<std::shared_ptr<IHttpRequestHeaderModifier>>;

    std::string modifyURL(const std::string& url) override { return url; }
    std::optional<Bytes> modifyBodyData(const std::optional<Bytes>& body) override { return body; }
    // Applies headerModifiers() in order; answers the same request.
    URLRequestPtr preProcessRequest(const URLRequestPtr& request) override;
    URLRequestPtr postProcessRequest(const URLRequestPtr& request) override { return request; }

    virtual HeaderModifierList headerModifiers() const;
    void setHeaderModifiers(HeaderModifierList modifiers);

    // Sets the rule's field to the rule's answer for the current value (null removes it);
    // nothing for a null rule or a rule without a field. A field that could break the header
    // block (CR, LF, ...) raises "Failed to build url request.".
    static URLRequestPtr applyHeaderModifier(
        const URLRequestPtr& request, const std::shared_ptr<IHttpRequestHeaderModifier>& modifier);

  private:
    mutable std::mutex mutex_;
    HeaderModifierList headerModifiers_;
};

}  // namespace quenda
