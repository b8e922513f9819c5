#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenda::engine {

// Turns one text packet the client sends (first line, "key:value" parameters, a blank line
// and the body) into the bytes of a protobuf envelope for the server.
//
// Returns true with `outBuffer` holding the envelope (`outLength` bytes, at most 131072),
// allocated with RecordMallocFunction and owned by the caller, who frees it with
// RecordFreeFunction. Returns false, with `outBuffer` null, whenever the packet cannot be
// converted (header that does not parse, key on "debug.disable_pb_list", no converter,
// converter refusing the content, envelope too large or incomplete); the caller then sends the
// text packet unchanged. Packets of the family "msg" are always converted strictly; the others
// when "debug.checkxml2pb" is on. Each failure writes one log line.
bool ConvertXMPP2PB(const char* text, int32_t length, uint8_t*& outBuffer, int32_t& outLength);

// What became of a packet in ConvertXMPP2PB: Refused when it must not go out at all, not even as
// text (its body nests deeper than the parsers may walk); AsText for every other failure.
enum class OutboundConversion { Converted, AsText, Refused };
OutboundConversion convertOutbound(const char* text, int32_t length, uint8_t*& outBuffer,
                                   int32_t& outLength);

// The same conversion without log lines, for packets nested inside other packets. The body is
// the "content-length" bytes after the header (white space before it skipped); a body length
// larger than what follows the header is refused. Returns 0 with `out` replaced by the
// serialised envelope; -1 when the header does not parse, the body length does not fit or the
// converter found a negative length; -2 when no converter takes the packet; -3 when the
// converter refused it; -5 when the envelope cannot be serialised.
int xml2pb(const char* data, uint32_t length, std::string& out, bool strict);

// A nested packet as it is carried in a bytes field: the serialised envelope followed by the
// byte 1 when the text converts strictly, otherwise the text itself followed by the byte 0.
// An empty text gives an empty result.
std::string protocol_to_bytes(std::string_view text);

// Base64-decodes the text and returns protocol_to_bytes of the decoded packet; empty when the
// text is empty or decodes to nothing.
std::string base64_protocol_to_bytes(std::string_view text);

}  // namespace quenda::engine
