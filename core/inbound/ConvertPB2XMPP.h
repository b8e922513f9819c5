#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenda::engine {

// Turns the bytes of one protobuf envelope received from the server into the text packet that
// the protocol client reads: first line, "key:value" parameters, a blank line and the body.
// Returns true with `text` replaced by the packet; on false (bytes that are no envelope, no
// handler for the envelope's family and method, or a handler that refused the content) `text`
// is left as it was and a log line says why. A negative length is refused.
bool ConvertPB2XMPP(const void* data, int32_t length, std::string& text);

// The same conversion without log lines, for packets nested inside other packets.
// Returns 0 with `text` replaced; -1 when the bytes are no envelope, -2 when no handler takes
// it, -3 when the handler refused it. On failure `text` is left as it was.
int pb2xml(const void* data, uint32_t length, std::string& text);

// A nested packet is carried as its bytes followed by one flag byte: bit 0 set means the bytes
// are an envelope (converted to text here), clear means they already are a text packet.
// Returns the text packet, or an empty text when there is none or it cannot be converted.
std::string bytes_to_protocol(std::string_view bytes);

// bytes_to_protocol, then Base64 with the engine's line breaking; empty when that is empty.
std::string bytes_to_base64_protocol(std::string_view bytes);

}  // namespace quenda::engine
