/*
 * Answers header lookups and renders the response head as log text.
 */
#include "runtime/http/URLResponse.h"

namespace quenda {

std::optional<std::string> URLResponse::valueForHTTPHeaderField(std::string_view name) const {
    auto it = headers_.find(name);
    if (it == headers_.end()) {
        // Keeps an absent field distinct from one present but empty.
        return std::nullopt;
    }
    return it->second;
}

std::string URLResponse::logDescription() const {
    std::string out =
        "<URLResponse: " + std::to_string(statusCode_) + " " + HttpFields::redactedURL(url_) + ">";
    // Redacted first, so describe is never handed the raw fields.
    out.append(" headers=").append(HttpFields::describe(HttpFields::redacted(headers_)));
    return out;
}

}  // namespace quenda
