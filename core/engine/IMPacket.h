#pragma once

#include <cstdint>

namespace quenda::engine {

// The process-wide numbering of text packets. The engine's own commands and the protocol
// client draw from the same counter, so no two packets of the process share a number until
// the 32-bit counter wraps.
class IMPacket {
  public:
    IMPacket() = delete;

    // Returns the counter's current value (0 first) and advances it; after 4294967295 comes 0.
    static uint32_t generateSeqNum();
};

}  // namespace quenda::engine
