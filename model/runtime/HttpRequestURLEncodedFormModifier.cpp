/*
 * Builds a URL-encoded form body from the key and value map and supplies the matching Content-Type
 * header. Any body passed in is ignored, and an empty map yields no body at all.
 */
#include "model/runtime/HttpRequestURLEncodedFormModifier.h"

#include "model/runtime/HttpRequestHeaderModifier.h"

namespace quenda {

std::string HttpRequestURLEncodedFormModifier::encode(std::string_view text) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        const bool unreserved = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
                                (u >= '0' && u <= '9') || u == '-' || u == '.' || u == '_' ||
                                u == '~';
        if (unreserved) {
            out.push_back(c);
        } else {
            out.push_back('%');
            // A space becomes %20, not a plus sign. Since '&' and '=' are escaped too, those left
            // bare in the body are separators only.
            out.push_back(kDigits[u >> 4]);
            out.push_back(kDigits[u & 0xf]);
        }
    }
    return out;
}

std::optional<Bytes> HttpRequestURLEncodedFormModifier::modifyBodyData(
    const std::optional<Bytes>&) {
    if (map_.empty()) {
        return std::nullopt;
    }
    std::string text;
    for (const auto& [key, value] : map_) {
        // Every pair adds at least its '=', so the text is empty only before the first pair, even
        // when a key is empty.
        if (!text.empty()) {
            text.push_back('&');
        }
        text.append(encode(key)).append("=").append(encode(value));
    }
    return Bytes(text.begin(), text.end());
}

HttpRequestModifier::HeaderModifierList HttpRequestURLEncodedFormModifier::headerModifiers() const {
    return {HttpRequestHeaderModifier::modifierWithKey("Content-Type",
                                                       "application/x-www-form-urlencoded")};
}

}  // namespace quenda
