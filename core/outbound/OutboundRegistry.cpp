/*
 * Maps a text key to the converter for one kind of outbound packet. The first lookup builds the
 * map by running each group's registration, and later lookups only read it. Keys are lower-cased
 * both when stored and when looked up, which makes matching blind to ASCII case.
 */
#include "core/outbound/OutboundRegistry.h"

#include "platform/foundation/Check.h"

namespace quenda::engine {
namespace {

// The longest key a converter can be registered under.
constexpr size_t kMaxKeyLength = 96;

std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lowered;
}

}  // namespace

bool addOutboundHandler(OutboundHandlerMap& map, std::string_view key, OutboundHandler handler) {
    // Must stay tied to the buffer in get_xmpp2pb_handler: a longer key could be stored but never
    // found.
    QUENDA_CHECK(key.size() <= kMaxKeyLength);
    return map.emplace(lowerAscii(key), handler).second;
}

const OutboundHandlerMap& xmpp_to_pb_handler_map() {
    // Initialisation of a local static runs once, even when several threads arrive together.
    static const OutboundHandlerMap map = [] {
        OutboundHandlerMap built;
        registerQueryListOutbound(built);
        registerQueryHistoryOutbound(built);
        registerMsgAckOutbound(built);
        registerMsgBodyOutbound(built);
        registerMsgCancelOutbound(built);
        registerCmConntestOutbound(built);
        registerTimestampUserOutbound(built);
        registerFriendGroupOutbound(built);
        registerContactOutbound(built);
        registerTopicInfoOutbound(built);
        registerTopicListOutbound(built);
        registerConfigOutbound(built);
        return built;
    }();
    return map;
}

OutboundHandler get_xmpp2pb_handler(std::string_view key) {
    const auto& map = xmpp_to_pb_handler_map();
    // Registered keys are short: lower-case into a buffer on the stack, not the heap. A longer
    // key matches no converter.
    char lowered[kMaxKeyLength];
    if (key.size() > sizeof lowered) {
        return nullptr;
    }
    for (size_t i = 0; i < key.size(); ++i) {
        const char c = key[i];
        lowered[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // The view carries its length, so a key of exactly 96 bytes fits without a terminator.
    auto it = map.find(std::string_view(lowered, key.size()));
    return it == map.end() ? nullptr : it->second;
}

OutboundHandler get_xmpp2pb_handler(std::string_view family, std::string_view method,
                                    std::string_view kind) {
    // The 2 reserves the underscores: "query", "get_diff_msgs" and "R" give
    // "query_get_diff_msgs_R", lower-cased by the call below.
    std::string key;
    key.reserve(family.size() + method.size() + kind.size() + 2);
    key.append(family).append("_").append(method).append("_").append(kind);
    return get_xmpp2pb_handler(key);
}

}  // namespace quenda::engine
