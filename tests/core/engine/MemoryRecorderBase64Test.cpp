/*
 * Exercises the memory recorder and the Base64 coder through their public calls. The recorder
 * tests hand out and return blocks, then compare the log text that a dump writes, so captured log
 * lines are their view of the recorder's state. They also share one process-wide switch,
 * enable_memory_record, which has to be off again when a test ends. The coder tests go through two
 * small helpers that turn a nullable pointer and an in-out length into plain strings.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "EngineLogCapture.h"
#include "core/engine/Base64Code.h"
#include "core/engine/MemoryRecorder.h"

namespace quenda::engine {
namespace {

using test::EngineLogCapture;

std::string repeat(const std::string& part, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += part;
    }
    return out;
}

// The length goes in as the byte count and comes back as the text length, which must agree with
// strlen. A null answer becomes "<null>", which no encoding can equal because '<' is outside the
// Base64 alphabet. The text is copied out before the coder is used again.
std::string encode(Base64Code& coder, const std::string& bytes) {
    int32_t length = static_cast<int32_t>(bytes.size());
    const char* text = coder.Base64Encode(reinterpret_cast<const uint8_t*>(bytes.data()), length);
    if (text == nullptr) {
        return "<null>";
    }
    EXPECT_EQ(std::strlen(text), static_cast<size_t>(length));
    return std::string(text, static_cast<size_t>(length));
}

// Here the length goes in as the text length and comes back as the decoded byte count. The result
// is built from that count, so decoded NUL bytes survive.
std::string decode(Base64Code& coder, const std::string& text) {
    int32_t length = static_cast<int32_t>(text.size());
    const uint8_t* bytes = coder.Base64Decode(text.data(), length);
    if (bytes == nullptr) {
        return "<null>";
    }
    EXPECT_EQ(bytes[length], 0);  // a NUL follows the decoded bytes
    return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

TEST(MemoryRecorderTest, SizesOfZeroOrLessGiveNothing) {
    EXPECT_EQ(RecordMallocFunction(0, __FILE__, __LINE__), nullptr);
    EXPECT_EQ(RecordMallocFunction(-1, __FILE__, __LINE__), nullptr);
    RecordFreeFunction(nullptr);  // ignored
}

TEST(MemoryRecorderTest, DumpWithTheSwitchOffOnlyHints) {
    ASSERT_EQ(enable_memory_record.load(), 0);
    uint8_t* block = RecordMallocFunction(8, "off.cpp", 1);
    ASSERT_NE(block, nullptr);
    EngineLogCapture log;
    DumpMemoryRecord();
    // Comparing the whole list shows that the hint is the only line: no heading, no records, no
    // totals.
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "If u want to dump memory record, please enable memory record "
                               "first\n"});
    RecordFreeFunction(block);
}

// Switches the recorder on for a scope.
struct RecordingOn {
    // Pairing the switch with a scope turns it off even when an ASSERT leaves the test early; the
    // test above relies on finding it at 0.
    RecordingOn() { enable_memory_record = 1; }
    ~RecordingOn() { enable_memory_record = 0; }
};

TEST(MemoryRecorderTest, RecordsLiveAllocationsWhileSwitchedOn) {
    RecordingOn recording;
    uint8_t* first = RecordMallocFunction(16, "alpha.cpp", 10);
    uint8_t* second = RecordMallocFunction(32, "beta.cpp", 20);
    int object = 0;
    // The recorder answers the same pointer it was given. This one is a stack variable, so it may
    // only be forgotten later, not freed.
    EXPECT_EQ(RecordNewFunction(&object, 4, "gamma.cpp", 30), &object);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    std::memset(first, 0xAB, 16);  // the whole block is usable

    EngineLogCapture log;
    DumpMemoryRecord();
    auto lines = log.lines();
    // One heading, three records in the order they were made, and two totals: 16 + 32 + 4 = 52
    // bytes. The record lines are searched rather than compared whole, so the text before the size
    // is left open.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "Dump zucore memory:");
    EXPECT_NE(lines[1].find(" 16 alpha.cpp 10"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find(" 32 beta.cpp 20"), std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" 4 gamma.cpp 30"), std::string::npos) << lines[3];
    EXPECT_EQ(lines[4], "Current used memory block: 3");
    EXPECT_EQ(lines[5], "Total used memory: 52 byte");

    RecordFreeFunction(first);
    UnRecordMemory(&object);  // forgets the record, frees nothing
    // The capture accumulates, so it is emptied to leave just the next dump. With 16 and 4 bytes
    // gone, one block of 32 remains.
    log.clear();
    DumpMemoryRecord();
    lines = log.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[1].find(" 32 beta.cpp 20"), std::string::npos);
    EXPECT_EQ(lines[2], "Current used memory block: 1");
    EXPECT_EQ(lines[3], "Total used memory: 32 byte");

    RecordFreeFunction(second);
    log.clear();
    DumpMemoryRecord();
    EXPECT_TRUE(log.contains("Current used memory block: 0"));
}

TEST(Base64CodeTest, EncodesAndDecodesTheStandardVectors) {
    // RFC 4648 section 10.
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    // One coder serves all the vectors, so a result must not depend on the call before. The last
    // vector reaches the final two symbols: FB FF 00 splits into the 6-bit values 62, 63, 60 and
    // 0, giving "+/8A".
    Base64Code coder;
    for (const auto& [bytes, text] : vectors) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encode(coder, bytes), text);
        EXPECT_EQ(decode(coder, text), bytes);
    }
}

// A break comes whenever the output length, line feeds included, reaches a multiple of 72. The
// first feed follows 72 characters and makes the length 73, so the next comes after 71 more, at
// 144.
TEST(Base64CodeTest, BreaksLinesAtMultiplesOf72CountingLineFeeds) {
    Base64Code coder;
    const std::string line = repeat("Zm9v", 18);  // 72 characters from 54 bytes
    // 54 bytes: one full line; its line feed stays, the final one is dropped.
    EXPECT_EQ(encode(coder, repeat("foo", 18)), line + "\n");
    // 57 bytes: a full line, then 4 more characters.
    EXPECT_EQ(encode(coder, repeat("foo", 19)), line + "\nZm9v");
    // 108 bytes: the second line holds 71 characters, so a break falls inside a group.
    EXPECT_EQ(encode(coder, repeat("foo", 36)), line + "\n" + line.substr(0, 71) + "\nv");
    // The count starts afresh with each call: a short text after a long one has no break.
    EXPECT_EQ(encode(coder, "foo"), "Zm9v");
}

TEST(Base64CodeTest, DecodingSkipsNoiseAndStopsAtPadding) {
    Base64Code coder;
    EXPECT_EQ(decode(coder, "Zm9v\r\n Ym\tFy"), "foobar");
    EXPECT_EQ(decode(coder, "Zm*9v!Ym~Fy"), "foobar");  // bytes outside the alphabet skipped
    EXPECT_EQ(decode(coder, "Zg==Zm9v"), "f");          // nothing after a padded group
    EXPECT_EQ(decode(coder, "Zm8=Zm9v"), "fo");
    EXPECT_EQ(decode(coder, "Zm9vYm"), "foo");  // an incomplete last group gives nothing
    // The helper would answer "<null>" for a null pointer, so this also shows that a result of
    // length 0 is not null.
    EXPECT_EQ(decode(coder, "!!!"), "");        // bytes, but none decoded
}

TEST(Base64CodeTest, LengthZeroGivesNull) {
    Base64Code coder;
    int32_t length = 0;
    EXPECT_EQ(coder.Base64Encode(reinterpret_cast<const uint8_t*>("x"), length), nullptr);
    EXPECT_EQ(coder.Base64Decode("Zm9v", length), nullptr);
    length = -4;
    EXPECT_EQ(coder.Base64Decode("Zm9v", length), nullptr);
    EXPECT_EQ(length, -4);
}

// Lengths 1 to 300 cover all three padding cases and texts long enough to contain line feeds,
// which decoding has to skip. As 37 is odd, i * 37 runs through all 256 byte values once a block
// has 256 bytes or more.
TEST(Base64CodeTest, RoundTripsEveryLengthAndByte) {
    Base64Code coder;
    for (int size = 1; size <= 300; ++size) {
        std::string bytes(static_cast<size_t>(size), '\0');
        for (int i = 0; i < size; ++i) {
            bytes[static_cast<size_t>(i)] = static_cast<char>((i * 37 + size) & 0xFF);
        }
        const std::string text = encode(coder, bytes);
        ASSERT_EQ(decode(coder, text), bytes) << "size " << size;
    }
}

}  // namespace
}  // namespace quenda::engine
