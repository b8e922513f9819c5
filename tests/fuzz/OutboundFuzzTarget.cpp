// Fuzz target of the text-to-binary direction: any bytes as a text packet the client sends,
// through the entry, the nested-packet conversion (strict and not) and the Base64 form.
// An envelope the entry makes must fit the frame and parse again.

#include <string>
#include <string_view>

#include "core/engine/MemoryRecorder.h"
#include "core/outbound/ConvertXMPP2PB.h"
#include "core/outbound/OutboundEnvelope.h"
#include "core/schema/krim.pb.h"
#include "tests/fuzz/FuzzTarget.h"
#include "tests/fuzz/SeedPackets.h"

namespace quenda::fuzz {

std::vector<std::string> seedInputs() {
    return seedTextPackets();
}

std::vector<std::string> dictionaryWords() {
    return packetWords();
}

}  // namespace quenda::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace quenda;
    if (size > 262144) {
        return 0;
    }
    const auto* text = reinterpret_cast<const char*>(data);
    uint8_t* buffer = nullptr;
    int32_t length = -1;
    if (engine::ConvertXMPP2PB(text, static_cast<int32_t>(size), buffer, length)) {
        if (buffer == nullptr || length < 0 ||
            static_cast<size_t>(length) > engine::kMaxEnvelopeSize) {
            fuzz::fail("the entry answered true without a fitting envelope");
        }
        schema::KRIMProtocol envelope;
        if (!envelope.ParseFromArray(buffer, length)) {
            fuzz::fail("the envelope the entry made does not parse");
        }
        engine::RecordFreeFunction(buffer);
    } else if (buffer != nullptr) {
        fuzz::fail("the entry answered false but left a buffer");
    }
    std::string bytes;
    engine::xml2pb(text, static_cast<uint32_t>(size), bytes, true);
    engine::xml2pb(text, static_cast<uint32_t>(size), bytes, false);
    const std::string_view view(text, size);
    engine::protocol_to_bytes(view);
    engine::base64_protocol_to_bytes(view);
    return 0;
}
