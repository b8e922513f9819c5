#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace quenda {

// MD5 fed in pieces, in the shape of the usual init / update / final functions, for digests of
// data that is never held whole (file streams).
class Md5Stream {
  public:
    static constexpr size_t kDigestLength = 16;

    Md5Stream();  // ready for the first update
    ~Md5Stream();
    Md5Stream(const Md5Stream&) = delete;
    Md5Stream& operator=(const Md5Stream&) = delete;

    // Starts a new digest, dropping what was fed before.
    void reset();
    void update(const void* data, size_t length);
    // The digest of everything fed since the last reset; the stream must be reset before it
    // is fed again.
    std::array<uint8_t, kDigestLength> finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda
