// Fuzz target of the binary-to-text direction: any bytes as a received envelope, and as a
// nested packet. A text the converter makes must go through the text-to-binary direction
// without harm, and its header must parse again whenever the envelope's version is one token
// (an empty version gives two blanks in a row in the first line by design, and the header
// parser cannot read that line, nor one whose version holds a blank, a colon or a NUL).

#include <cstdlib>
#include <string>
#include <string_view>

#include "core/engine/IMPacketHeader.h"
#include "core/inbound/ConvertPB2XMPP.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/schema/krim.pb.h"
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
        schema::KRIMProtocol envelope;
        envelope.ParseFromArray(data, static_cast<int>(size));
        const std::string& version = envelope.version();
        // What ends a token of the first line: white space, ":" and NUL.
        static constexpr char kTokenEnds[] = " \t\v\f:";
        const std::string_view tokenEnds(kTokenEnds, sizeof kTokenEnds);  // NUL included
        const bool oneToken =
            !version.empty() && version.find_first_of(tokenEnds) == std::string::npos;
        engine::IMPacketHeader header;
        size_t bodyStart = 0;
        if (oneToken && header.parse(text.data(), text.size(), bodyStart) != 0) {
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
