/*
 * Builds a form body from the stored map, in key order since the map is sorted.
 */
#include "runtime/http/HttpRequestURLEncodedFormModifier.h"

#include "runtime/http/HttpRequestHeaderModifier.h"
#include "runtime/base/PercentEncoding.h"

namespace quenda {

std::optional<Bytes> HttpRequestURLEncodedFormModifier::modifyBodyData(
    const std::optional<Bytes>&) {
    if (map_.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& [key, value] : map_) {
        // Each pair adds at least its "=", so the text is empty only before the first: {"": "", "a
        // b": "1"} gives "=&a%20b=1".
        if (!text.empty()) {
            text.push_back('&');
        }
        text.append(PercentEncoding::encode(key)).append("=").append(PercentEncoding::encode(value));
    }
    return Bytes(text.begin(), text.end());
}

HttpRequestModifier::HeaderModifierList HttpRequestURLEncodedFormModifier::headerModifiers() const {
    return {HttpRequestHeaderModifier::modifierWithKey("Content-Type",
                                                       "application/x-www-form-urlencoded")};
}

}  // namespace quenda
