#include "core/engine/IMPacket.h"

#include <atomic>

namespace quenda::engine {
namespace {
std::atomic<uint32_t> nextSeqNum{0};
}  // namespace

uint32_t IMPacket::generateSeqNum() {
    // Unsigned arithmetic wraps, so the read-and-increment continues at 0 after the maximum.
    return nextSeqNum.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quenda::engine
