// Faults the fuzzers found, each pinned by the inputs that show it. The replay tests feed the
// fuzzers' own inputs (regressions/); these name the fault and its boundary.

#include <gtest/gtest.h>

#include <string>

#include "core/engine/MemoryRecorder.h"
#include "core/outbound/ConvertXMPP2PB.h"

namespace quenda::engine::test {
namespace {

bool converts(const std::string& text) {
    uint8_t* buffer = nullptr;
    int32_t length = 0;
    const bool converted =
        ConvertXMPP2PB(text.data(), static_cast<int32_t>(text.size()), buffer, length);
    if (buffer != nullptr) {
        RecordFreeFunction(buffer);
    }
    return converted;
}

std::string readAck(const std::string& body) {
    return "msg 1 R 1\r\nmethod:msg_read_ack\r\ncontent-length:" + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A body that ends in the first byte of a multi-byte UTF-8 character made the XML parser step
// over the end of the body into the heap behind it (seen by the fuzzer under AddressSanitizer,
// with a result that depended on what lay there). It is refused as malformed, every time, for
// each length of character and wherever the parser stands: in a value, a name or text.
TEST(FoundFaults, BodyEndingInsideAMultiByteCharacterIsRefused) {
    for (const char* lead : {"\xC3", "\xE4", "\xF0", "\xE4\xB8", "\xF0\x9F\x98"}) {
        for (const std::string& start : {std::string("<msg_read_ack><ack type=\"1"),
                                         std::string("<msg_read_ack><ack type='"),
                                         std::string("<msg_read_ack><ack t"),
                                         std::string("<msg_read_ack>text "),
                                         std::string("<msg_read_ack><ack type=1")}) {
            const std::string body = start + lead;
            EXPECT_FALSE(converts(readAck(body))) << body;
            std::string out = "untouched";
            EXPECT_EQ(xml2pb(readAck(body).data(), static_cast<uint32_t>(readAck(body).size()),
                             out, true),
                      -3)
                << body;
            EXPECT_EQ(out, "untouched");
            // Nested, the packet stays text.
            EXPECT_EQ(protocol_to_bytes(readAck(body)), readAck(body) + '\0');
        }
    }
    // The same characters complete inside the body convert.
    EXPECT_TRUE(converts(readAck("<msg_read_ack><ack type=\"1\" /></msg_read_ack>")));
}

}  // namespace
}  // namespace quenda::engine::test
