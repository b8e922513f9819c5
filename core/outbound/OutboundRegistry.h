#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace quenda::schema {
class KRIMProtocol;
}  // namespace quenda::schema

namespace quenda::engine {

class IMPacketHeader;

// Converter results.
inline constexpr int kOutboundOk = 0;
// The body length is negative.
inline constexpr int kOutboundNegativeLength = -1;
// A name of an enumerated list is missing from its name table.
inline constexpr int kOutboundUnknownName = -2;
// Strict: the header holds parameters that were not converted.
inline constexpr int kOutboundExtraParam = -3;
// Strict: an element holds child elements that were not converted.
inline constexpr int kOutboundExtraChild = -4;
// Strict: an element holds attributes that were not converted.
inline constexpr int kOutboundExtraAttribute = -5;
// The body is not well-formed XML.
inline constexpr int kOutboundBadXml = -7;
// The body nests elements deeper than kMaxXmlDepth: it is neither parsed nor sent.
inline constexpr int kOutboundTooDeep = -8;

// One outbound converter: reads the parsed text header and the body (`body` null when
// `length` is 0) into the fresh envelope. With `strict` on it proves that it consumed every
// parameter, element and attribute. Returns kOutboundOk or one of the codes above; the caller
// discards the envelope of a converter that fails.
using OutboundHandler = int (*)(const IMPacketHeader& header, const char* body, int32_t length,
                                schema::KRIMProtocol& envelope, bool strict);

// Converters by lower-case key: family word, "_", "method" word, "_", kind letter.
using OutboundHandlerMap = std::map<std::string, OutboundHandler, std::less<>>;

// The registry, built once on first use from every family's registration, read-only after.
const OutboundHandlerMap& xmpp_to_pb_handler_map();

// The converter of the key, compared after turning ASCII letters to lower case; null if none.
OutboundHandler get_xmpp2pb_handler(std::string_view key);
// The same for the three parts, joined with "_".
OutboundHandler get_xmpp2pb_handler(std::string_view family, std::string_view method,
                                    std::string_view kind);

// Adds one converter under the key (stored lower-cased); a key already taken keeps its first
// converter and returns false.
bool addOutboundHandler(OutboundHandlerMap& map, std::string_view key, OutboundHandler handler);

// Registration of one group of converters; each family file provides its own.
void registerQueryHistoryOutbound(OutboundHandlerMap& map);
void registerQueryListOutbound(OutboundHandlerMap& map);
void registerMsgBodyOutbound(OutboundHandlerMap& map);
void registerMsgAckOutbound(OutboundHandlerMap& map);
void registerMsgCancelOutbound(OutboundHandlerMap& map);
void registerCmConntestOutbound(OutboundHandlerMap& map);
void registerTimestampUserOutbound(OutboundHandlerMap& map);
void registerFriendGroupOutbound(OutboundHandlerMap& map);
void registerContactOutbound(OutboundHandlerMap& map);
void registerTopicInfoOutbound(OutboundHandlerMap& map);
void registerTopicListOutbound(OutboundHandlerMap& map);
void registerConfigOutbound(OutboundHandlerMap& map);

}  // namespace quenda::engine
