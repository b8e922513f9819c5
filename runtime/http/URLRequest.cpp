/*
 * Keeps a request's header fields and its log form; setValue checks a field before storing it, and
 * replaces an existing value instead of adding a second one.
 */
#include "runtime/http/URLRequest.h"

namespace quenda {

std::optional<std::string> URLRequest::valueForHTTPHeaderField(std::string_view name) const {
    auto it = headers_.find(name);
    if (it == headers_.end()) {
        return std::nullopt;
    }
    return it->second;
}

// Both checks come before any change, so a refusal keeps the old value. Removing a field that is
// not there still answers true.
bool URLRequest::setValue(const std::optional<std::string>& value, std::string_view name) {
    if (!HttpFields::isValidName(name) || (value && !HttpFields::isValidValue(*value))) {
        return false;
    }
    if (!value) {
        if (auto it = headers_.find(name); it != headers_.end()) {
            headers_.erase(it);
        }
        return true;
    }
    if (auto it = headers_.find(name); it != headers_.end()) {
        // Only the value changes; the key stays as first inserted.
        it->second = *value;
    } else {
        headers_.emplace(std::string(name), *value);
    }
    return true;
}

std::string URLRequest::logDescription() const {
    std::string out = "<URLRequest: " + httpMethod_ + " " + HttpFields::redactedURL(url_) + ">";
    out.append(" headers=").append(HttpFields::describe(HttpFields::redacted(headers_)));
    out.append(" body=").append(body_ ? std::to_string(body_->size()) + " bytes" : "(null)");
    return out;
}

}  // namespace quenda
