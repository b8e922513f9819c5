/*
 * Converts bytes to Base64 text with line feeds, and such text back to bytes. Encoding sends each
 * character through one helper that also places the line feeds, while decoding looks characters up
 * in a table built from the same alphabet at compile time. Both directions write into a buffer
 * held by the object and return a pointer into it, so a second call in one direction invalidates
 * the pointer from the first.
 */
#include "core/engine/Base64Code.h"

#include <array>
#include <climits>

namespace quenda::engine {
namespace {

// The position of a character is its 6-bit value: "A" is 0, "a" is 26, "0" is 52 and "/" is 63.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr int kLineLength = 72;

// Value of each byte in the alphabet, -1 for bytes outside it ("=" included).
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}
constexpr auto kDecodeTable = makeDecodeTable();

void putChar(std::string& out, char c) {
    out.push_back(c);
    if (out.size() % kLineLength == 0) {
        out.push_back('\n');
    }
}

}  // namespace

const char* Base64Code::Base64Encode(const uint8_t* data, int32_t& length) {
    encoded_.clear();
    encoded_.shrink_to_fit();
    if (length <= 0 || data == nullptr) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(length);
    // Four characters for each started group of three bytes, plus room for the line feeds: 100
    // bytes reserve 136 + 2 + 2 = 140, and 137 are used.
    encoded_.reserve((count + 2) / 3 * 4 + count / 40 + 2);
    for (size_t i = 0; i < count; i += 3) {
        const size_t left = count - i;
        const uint32_t b1 = data[i];
        // Missing bytes count as zero bits. The single byte "M" (77) gives indexes 19 and 16, then
        // two pads: "TQ==".
        const uint32_t b2 = left > 1 ? data[i + 1] : 0;
        const uint32_t b3 = left > 2 ? data[i + 2] : 0;
        putChar(encoded_, kAlphabet[b1 >> 2]);
        putChar(encoded_, kAlphabet[((b1 & 0x03) << 4) | (b2 >> 4)]);
        putChar(encoded_, left > 1 ? kAlphabet[((b2 & 0x0F) << 2) | (b3 >> 6)] : '=');
        putChar(encoded_, left > 2 ? kAlphabet[b3 & 0x3F] : '=');
    }
    // The encoding ends with a line feed of its own, which is not part of the result; a line
    // feed that a full line put there stays.
    if (encoded_.size() > static_cast<size_t>(INT32_MAX)) {
        // The size would not fit the caller's 32-bit length, which stays unchanged here.
        encoded_.clear();
        return nullptr;
    }
    length = static_cast<int32_t>(encoded_.size());
    return encoded_.c_str();
}

const uint8_t* Base64Code::Base64Decode(const char* text, int32_t& length) {
    decoded_.clear();
    decoded_.shrink_to_fit();
    decodedLength_ = 0;
    if (length <= 0 || text == nullptr) {
        return nullptr;
    }
    const size_t count = static_cast<size_t>(length);
    decoded_.reserve(count / 4 * 3 + 1);
    std::array<unsigned char, 4> group{};
    size_t filled = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Padding has no value in the table but must pass, since it fills places in a group.
        if (c != '=' && kDecodeTable[c] < 0) {
            continue;  // whitespace and bytes outside the alphabet
        }
        group[filled++] = c;
        // Nothing is written until a group is full, so an unfinished last group is dropped:
        // "TWFuTQ" gives just the bytes of "Man".
        if (filled < 4) {
            continue;
        }
        filled = 0;
        auto value = [](unsigned char ch) {
            return ch == '=' ? 0u : static_cast<uint32_t>(kDecodeTable[ch]);
        };
        const uint32_t bits = (value(group[0]) << 18) | (value(group[1]) << 12) |
                              (value(group[2]) << 6) | value(group[3]);
        decoded_.push_back(static_cast<uint8_t>(bits >> 16));
        // Padding in third place means one byte, in fourth place two. "TQ==" has the values 19 and
        // 16, whose top eight bits of 24 are 77, "M".
        if (group[2] == '=') {
            break;
        }
        decoded_.push_back(static_cast<uint8_t>((bits >> 8) & 0xFF));
        if (group[3] == '=') {
            break;
        }
        decoded_.push_back(static_cast<uint8_t>(bits & 0xFF));
    }
    // Counted before the closing NUL is added. Input without a full group gives a count of 0 and a
    // pointer that is not null.
    decodedLength_ = static_cast<int32_t>(decoded_.size());
    decoded_.push_back(0);
    length = decodedLength_;
    return decoded_.data();
}

}  // namespace quenda::engine
