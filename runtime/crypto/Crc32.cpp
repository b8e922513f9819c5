/*
 * Computes CRC-32 with a 256-entry table built at compile time. Init sets the state, Update folds
 * in bytes and may be called repeatedly for data in pieces, and Final writes the digest without
 * changing the state.
 */
#include "runtime/crypto/Crc32.h"

#include <array>

namespace quenda {

namespace {

constexpr std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) {
            // Bits leave at the low end, hence the right shift and the reflected polynomial.
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();

}  // namespace

int CC_CRC32_Init(CC_CRC32_CTX* state) {
    *state = 0xFFFFFFFFu;
    return 0;
}

int CC_CRC32_Update(CC_CRC32_CTX* state, const void* data, uint32_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    uint32_t c = *state;
    for (uint32_t i = 0; i < length; ++i) {
        // The low state byte, mixed with the input byte, picks the entry that replaces eight
        // single-bit steps.
        c = kTable[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    }
    *state = c;
    return 0;
}

int CC_CRC32_Final(unsigned char* digest, CC_CRC32_CTX* state) {
    const uint32_t value = ~*state;
    digest[0] = static_cast<unsigned char>(value >> 24);
    digest[1] = static_cast<unsigned char>(value >> 16);
    digest[2] = static_cast<unsigned char>(value >> 8);
    digest[3] = static_cast<unsigned char>(value);
    return 0;
}

}  // namespace quenda
