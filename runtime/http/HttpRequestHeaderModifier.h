/*
 * Answers one fixed value for one header field, whatever the request held before, so applying the
 * rule again changes nothing. HttpRequestModifier::applyHeaderModifier asks for the field name,
 * then sets the answered value on the request.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "runtime/http/IHttpRequestHeaderModifier.h"

namespace quenda {

// A header rule that replaces the field's value (a null value removes the field).
class HttpRequestHeaderModifier : public IHttpRequestHeaderModifier {
  public:
    HttpRequestHeaderModifier(std::string key, std::optional<std::string> value)
        : headerKey_(std::move(key)), headerValue_(std::move(value)) {}
    static std::shared_ptr<HttpRequestHeaderModifier> modifierWithKey(
        std::string key, std::optional<std::string> value) {
        return std::make_shared<HttpRequestHeaderModifier>(std::move(key), std::move(value));
    }

    std::optional<std::string> headerKey() const override { return headerKey_; }
    const std::optional<std::string>& headerValue() const { return headerValue_; }
    std::optional<std::string> modifyHeaderValue(const std::optional<std::string>&) override {
        return headerValue_;
    }

  private:
    // Both fields are const, so one rule can serve several requests at once without a lock.
    const std::string headerKey_;
    const std::optional<std::string> headerValue_;
};

}  // namespace quenda
