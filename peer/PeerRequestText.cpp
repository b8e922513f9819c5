/*
 * Helpers that take pieces out of a request as text: its body, a leading number, and an attribute
 * value with its XML entities read back.
 */
#include "peer/PeerRequestText.h"

#include <charconv>
#include <utility>

#include "peer/PeerFamily.h"

namespace quenda::peer {

std::string bodyOf(const PeerRequest& request) {
    const std::string_view text(reinterpret_cast<const char*>(request.bytes.data()),
                                request.bytes.size());
    const size_t cut = text.find("\r\n\r\n");
    return cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + 4));
}

// from_chars leaves the value untouched on failure, so text out of range for 64 bits also gives 0,
// as does a leading space or '+'.
int64_t toInt(std::string_view text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string unescapeXml(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out += text[i];
            continue;
        }
        static const std::pair<std::string_view, char> entities[] = {
            {"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}};
        bool matched = false;
        for (const auto& [entity, c] : entities) {
            if (text.substr(i, entity.size()) == entity) {
                out += c;
                // One less than the entity's length, as the loop adds the last step. Decoded text
                // is not read again: "&amp;lt;" gives "&lt;".
                i += entity.size() - 1;
                matched = true;
                break;
            }
        }
        if (!matched)
            out += '&';
    }
    return out;
}

}  // namespace quenda::peer
