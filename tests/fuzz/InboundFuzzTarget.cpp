// Fuzz target of the binary-to-text direction: any bytes as a received envelope, and as a
// nested packet. A text the converter makes must parse as a packet header again and must go
// through the text-to-binary direction without harm.

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/engine/IMPacketHeader.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/SeedPackets.h"

namespace quenda::fuzz {

std::vector<std::string> seedInputs() {
    return seedEnvelopes();
}

std::vector<std::string> dictionaryWords() {
    return {};
}

}  // namespace quenda::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > 262144) {
        return 0;
    }
    const std::string untouched = "untouched";
    std::string text = untouched;
    if (!engine::ConvertPB2XMPP(data, static_cast<int32_t>(size), text)) {
        if (text != untouched) {
            fuzz::fail("a refused envelope changed the text");
        }
    } else {
        engine::IMPacketHeader header;
        size_t bodyStart = 0;
        if (header.parse(text.data(), text.size(), bodyStart) != 0) {
            fuzz::fail("the converted text has no readable header");
        }
        std::string bytes;
        engine::xml2pb(text.data(), static_cast<uint32_t>(text.size()), bytes, true);
        engine::xml2pb(text.data(), static_cast<uint32_t>(text.size()), bytes, false);
    }
    const std::string_view view(reinterpret_cast<const char*>(data), size);
    engine::bytes_to_protocol(view);
    return 0;
}
