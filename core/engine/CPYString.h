#pragma once

#include <cstdint>
#include <vector>

namespace quenda::engine {

// A growable byte buffer: the socket's receive buffer. The room grows in steps of 1024 bytes
// and new room is zeroed.
class CPYString {
  public:
    explicit CPYString(int32_t room = 2048);

    // Appends n bytes.
    void SaveInfo(const uint8_t* bytes, uint32_t n);
    // Drops the first n bytes; n at or beyond the used length empties the buffer.
    void Remove(uint32_t n);
    // Grows the room as SaveInfo would for n more bytes, adding none.
    void Extend(uint32_t n);
    // Used length 0 and the room zeroed.
    void Clear();

    const uint8_t* data() const { return data_.data(); }
    uint32_t length() const { return used_; }
    int32_t room() const { return static_cast<int32_t>(data_.size()); }

  private:
    std::vector<uint8_t> data_;
    uint32_t used_ = 0;
};

}  // namespace quenda::engine
