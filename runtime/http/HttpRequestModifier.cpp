/*
 * Applies a list of header rules to a request during pre-processing. The list is guarded by a
 * mutex and handed out as a copy, so rules run without the lock and a list set meanwhile takes
 * effect at the next request.
 */
#include "runtime/http/HttpRequestModifier.h"

#include "platform/foundation/Exception.h"

namespace quenda {

URLRequestPtr HttpRequestModifier::preProcessRequest(const URLRequestPtr& request) {
    // A virtual call, so a subclass's fixed headers are used here.
    for (const auto& modifier : headerModifiers()) {
        applyHeaderModifier(request, modifier);
    }
    return request;
}

HttpRequestModifier::HeaderModifierList HttpRequestModifier::headerModifiers() const {
    std::lock_guard lock(mutex_);
    return headerModifiers_;
}

void HttpRequestModifier::setHeaderModifiers(HeaderModifierList modifiers) {
    std::lock_guard lock(mutex_);
    headerModifiers_ = std::move(modifiers);
}

URLRequestPtr HttpRequestModifier::applyHeaderModifier(
    const URLRequestPtr& request, const std::shared_ptr<IHttpRequestHeaderModifier>& modifier) {
    if (!request || !modifier) {
        return request;
    }
    const std::optional<std::string> key = modifier->headerKey();
    if (!key) {
        return request;
    }
    // The rule sees the field as it is now: a second rule for the same field gets the first one's
    // result.
    const std::optional<std::string> value =
        modifier->modifyHeaderValue(request->valueForHTTPHeaderField(*key));
    if (!request->setValue(value, *key)) {
        throw Exception("Failed to build url request.",
                        "Header field refused: its name or value holds CR, LF or another "
                        "character that is not allowed there.");
    }
    return request;
}

}  // namespace quenda
