#pragma once

#include <cstdint>

namespace quenda {

// CRC-32 (ISO-HDLC, as in IEEE 802.3 and zlib: reflected polynomial 0xEDB88320, initial value
// 0xFFFFFFFF, final value complemented), in the init / update / final shape of the usual digest
// functions. The state is one unsigned 32-bit value. All three return 0.
using CC_CRC32_CTX = uint32_t;

int CC_CRC32_Init(CC_CRC32_CTX* state);
int CC_CRC32_Update(CC_CRC32_CTX* state, const void* data, uint32_t length);
// Writes the 4 digest bytes, most significant first.
int CC_CRC32_Final(unsigned char* digest, CC_CRC32_CTX* state);

}  // namespace quenda
