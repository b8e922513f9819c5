/*
 * Keeps received bytes at the front of one growing block: SaveInfo makes room and appends, Remove
 * shifts the rest down to offset 0.
 */
#include "core/engine/CPYString.h"

#include <algorithm>
#include <cstring>

namespace quenda::engine {

CPYString::CPYString(int32_t room) : data_(static_cast<size_t>(std::max(room, 0)), 0) {}

void CPYString::Extend(uint32_t n) {
    const uint64_t room = data_.size();
    // The test is strict, so an exact fit grows too: with room 2048, used 2000 and n 48, the room
    // becomes 3072.
    if (static_cast<uint64_t>(used_) + n < room) {
        return;
    }
    // (n + room + 1024) rounded down to 1024 is always above used + n, as used <= room.
    const uint64_t grown = ((static_cast<uint64_t>(n) + room + 1024U) / 1024U) * 1024U;
    data_.resize(static_cast<size_t>(grown), 0);
}

void CPYString::SaveInfo(const uint8_t* bytes, uint32_t n) {
    if (n == 0 || bytes == nullptr) {
        return;
    }
    Extend(n);
    std::memcpy(data_.data() + used_, bytes, n);
    used_ += n;
}

void CPYString::Remove(uint32_t n) {
    if (n >= used_) {
        used_ = 0;
        return;
    }
    // Source and target can overlap, hence memmove.
    std::memmove(data_.data(), data_.data() + n, used_ - n);
    used_ -= n;
}

void CPYString::Clear() {
    used_ = 0;
    std::fill(data_.begin(), data_.end(), 0);
}

}  // namespace quenda::engine
