#include "peer/PeerRequestText.h"

#include <charconv>

#include "peer/PeerFamily.h"

namespace quenda::peer {

std::string bodyOf(const PeerRequest& request) {
    const std::string_view text(reinterpret_cast<const char*>(request.bytes.data()),
                                request.bytes.size());
    const size_t cut = text.find("\r\n\r\n");
    return cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + 4));
}

int64_t toInt(std::string_view text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace quenda::peer
