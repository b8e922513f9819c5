#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenda {

// Two MD5 digests of one byte stream in one pass: the digest of the whole stream and that of
// its current section (the bytes since the last finishSection). Both are computed from the
// same 64-byte blocks side by side, so the pair costs about what one digest costs (an upload
// in parts needs the whole file's digest and every part's before it sends anything).
//
// A section ends where a 64-byte block ends, or else the stream ends with it: after a section
// that ends mid-block, update and finishSection throw std::logic_error.
class Md5Twin {
  public:
    static constexpr size_t kDigestLength = 16;
    using Digest = std::array<uint8_t, kDigestLength>;

    Md5Twin();

    void update(const void* data, size_t length);
    // The digest of the section that ends here; the next section starts empty.
    Digest finishSection();
    // The digest of everything fed; the object is spent afterwards.
    Digest finishWhole();

  private:
    void compress(const uint8_t* blocks, size_t count);

    std::array<uint32_t, 4> whole_;
    std::array<uint32_t, 4> section_;
    uint64_t length_ = 0;        // bytes fed in all
    uint64_t sectionStart_ = 0;  // where the current section starts, a multiple of 64
    std::array<uint8_t, 64> pending_{};
    size_t pendingSize_ = 0;
};

}  // namespace quenda
