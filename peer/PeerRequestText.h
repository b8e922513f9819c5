#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quenda::peer {

struct PeerRequest;

// The body of a request: what follows the blank line ("\r\n\r\n") after its header lines;
// empty without one.
std::string bodyOf(const PeerRequest& request);

// The decimal number the text starts with; 0 when it starts with none.
int64_t toInt(std::string_view text);

// An attribute value as it stands in a body, its entities (&amp; &quot; &lt; &gt; &apos;)
// read back; any other '&' stays as it is.
std::string unescapeXml(std::string_view text);

}  // namespace quenda::peer
