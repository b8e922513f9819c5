/*
 * Feeds each 64-byte block to two MD5 chains at once, one running over the whole stream and one
 * over the current section. update gathers bytes into whole blocks, keeps fewer than 64 of them in
 * pending_, and sends the blocks through compress to md5TwinScalar, which advances both states.
 * finishSection and finishWhole hand a state, a byte count and the pending bytes to md5TwinFinish,
 * which pads and hashes a copy. The pending bytes can serve both digests because a section that
 * may still grow starts on a block boundary.
 */
#include "runtime/crypto/Md5Twin.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace quenda {
namespace {

// The standard MD5 starting state. Both chains start from it, and the section chain returns to it
// after each section.
constexpr std::array<uint32_t, 4> kMd5TwinInitial = {0x67452301u, 0xefcdab89u, 0x98badcfeu,
                                                     0x10325476u};

// Built from single bytes, so neither the alignment of p nor the processor's byte order matters:
// bytes 01 02 03 04 give 0x04030201.
uint32_t md5TwinLoadLe(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The 64 steps of the block function: S(function, a, b, c, d, message word, constant, shift),
// the state words renamed from step to step as the algorithm rotates them.
#define MD5TWIN_STEPS(S)                  \
    S(F, A, B, C, D, 0, 0xd76aa478u, 7)   \
    S(F, D, A, B, C, 1, 0xe8c7b756u, 12)  \
    S(F, C, D, A, B, 2, 0x242070dbu, 17)  \
    S(F, B, C, D, A, 3, 0xc1bdceeeu, 22)  \
    S(F, A, B, C, D, 4, 0xf57c0fafu, 7)   \
    S(F, D, A, B, C, 5, 0x4787c62au, 12)  \
    S(F, C, D, A, B, 6, 0xa8304613u, 17)  \
    S(F, B, C, D, A, 7, 0xfd469501u, 22)  \
    S(F, A, B, C, D, 8, 0x698098d8u, 7)   \
    S(F, D, A, B, C, 9, 0x8b44f7afu, 12)  \
    S(F, C, D, A, B, 10, 0xffff5bb1u, 17) \
    S(F, B, C, D, A, 11, 0x895cd7beu, 22) \
    S(F, A, B, C, D, 12, 0x6b901122u, 7)  \
    S(F, D, A, B, C, 13, 0xfd987193u, 12) \
    S(F, C, D, A, B, 14, 0xa679438eu, 17) \
    S(F, B, C, D, A, 15, 0x49b40821u, 22) \
    S(G, A, B, C, D, 1, 0xf61e2562u, 5)   \
    S(G, D, A, B, C, 6, 0xc040b340u, 9)   \
    S(G, C, D, A, B, 11, 0x265e5a51u, 14) \
    S(G, B, C, D, A, 0, 0xe9b6c7aau, 20)  \
    S(G, A, B, C, D, 5, 0xd62f105du, 5)   \
    S(G, D, A, B, C, 10, 0x02441453u, 9)  \
    S(G, C, D, A, B, 15, 0xd8a1e681u, 14) \
    S(G, B, C, D, A, 4, 0xe7d3fbc8u, 20)  \
    S(G, A, B, C, D, 9, 0x21e1cde6u, 5)   \
    S(G, D, A, B, C, 14, 0xc33707d6u, 9)  \
    S(G, C, D, A, B, 3, 0xf4d50d87u, 14)  \
    S(G, B, C, D, A, 8, 0x455a14edu, 20)  \
    S(G, A, B, C, D, 13, 0xa9e3e905u, 5)  \
    S(G, D, A, B, C, 2, 0xfcefa3f8u, 9)   \
    S(G, C, D, A, B, 7, 0x676f02d9u, 14)  \
    S(G, B, C, D, A, 12, 0x8d2a4c8au, 20) \
    S(H, A, B, C, D, 5, 0xfffa3942u, 4)   \
    S(H, D, A, B, C, 8, 0x8771f681u, 11)  \
    S(H, C, D, A, B, 11, 0x6d9d6122u, 16) \
    S(H, B, C, D, A, 14, 0xfde5380cu, 23) \
    S(H, A, B, C, D, 1, 0xa4beea44u, 4)   \
    S(H, D, A, B, C, 4, 0x4bdecfa9u, 11)  \
    S(H, C, D, A, B, 7, 0xf6bb4b60u, 16)  \
    S(H, B, C, D, A, 10, 0xbebfbc70u, 23) \
    S(H, A, B, C, D, 13, 0x289b7ec6u, 4)  \
    S(H, D, A, B, C, 0, 0xeaa127fau, 11)  \
    S(H, C, D, A, B, 3, 0xd4ef3085u, 16)  \
    S(H, B, C, D, A, 6, 0x04881d05u, 23)  \
    S(H, A, B, C, D, 9, 0xd9d4d039u, 4)   \
    S(H, D, A, B, C, 12, 0xe6db99e5u, 11) \
    S(H, C, D, A, B, 15, 0x1fa27cf8u, 16) \
    S(H, B, C, D, A, 2, 0xc4ac5665u, 23)  \
    S(I, A, B, C, D, 0, 0xf4292244u, 6)   \
    S(I, D, A, B, C, 7, 0x432aff97u, 10)  \
    S(I, C, D, A, B, 14, 0xab9423a7u, 15) \
    S(I, B, C, D, A, 5, 0xfc93a039u, 21)  \
    S(I, A, B, C, D, 12, 0x655b59c3u, 6)  \
    S(I, D, A, B, C, 3, 0x8f0ccc92u, 10)  \
    S(I, C, D, A, B, 10, 0xffeff47du, 15) \
    S(I, B, C, D, A, 1, 0x85845dd1u, 21)  \
    S(I, A, B, C, D, 8, 0x6fa87e4fu, 6)   \
    S(I, D, A, B, C, 15, 0xfe2ce6e0u, 10) \
    S(I, C, D, A, B, 6, 0xa3014314u, 15)  \
    S(I, B, C, D, A, 13, 0x4e0811a1u, 21) \
    S(I, A, B, C, D, 4, 0xf7537e82u, 6)   \
    S(I, D, A, B, C, 11, 0xbd3af235u, 10) \
    S(I, C, D, A, B, 2, 0x2ad7d2bbu, 15)  \
    S(I, B, C, D, A, 9, 0xeb86d391u, 21)

// The two states' steps interleaved: MD5 is one long chain of dependent additions that leaves
// most of a processor's integer units idle, so a second independent chain beside it comes
// almost free (two digests in about the time of one). Each round function is split into the
// part that waits for the newest word b and the part that does not, which is added while b is
// still being computed.
#define MD5TWIN_EARLY_F(b, c, d) 0u
// Takes the bit of c where b has a 1 and the bit of d where it has a 0, the same as (b & c) | (~b
// & d), but with c ^ d ready before b is.
#define MD5TWIN_LATE_F(b, c, d) ((d) ^ ((b) & ((c) ^ (d))))
// The two halves of G never have a 1 in the same bit, since one is masked by d and the other by
// ~d. Adding them therefore equals OR-ing them, which is what allows this half to go into the
// early sum.
#define MD5TWIN_EARLY_G(b, c, d) ((c) & ~(d))
#define MD5TWIN_LATE_G(b, c, d) ((b) & (d))
#define MD5TWIN_EARLY_H(b, c, d) 0u
#define MD5TWIN_LATE_H(b, c, d) ((b) ^ ((c) ^ (d)))
#define MD5TWIN_EARLY_I(b, c, d) 0u
#define MD5TWIN_LATE_I(b, c, d) ((c) ^ ((b) | ~(d)))
// One step of one chain. It reads the message words from an array named x in the enclosing
// function, and the braces keep each early local to its lane, so two lanes can follow each other.
#define MD5TWIN_SCALAR_LANE(f, a, b, c, d, g, k, s)                         \
    {                                                                       \
        const uint32_t early = a + x[g] + (k) + MD5TWIN_EARLY_##f(b, c, d); \
        a = std::rotl(early + MD5TWIN_LATE_##f(b, c, d), s) + b;            \
    }
// Pastes 0 or 1 onto the state names, so A becomes A0 for the first chain and A1 for the second.
// Message word, constant and shift are shared, as both chains take the same block.
#define MD5TWIN_SCALAR_STEP(f, a, b, c, d, g, k, s)         \
    MD5TWIN_SCALAR_LANE(f, a##0, b##0, c##0, d##0, g, k, s) \
    MD5TWIN_SCALAR_LANE(f, a##1, b##1, c##1, d##1, g, k, s)

// Advances both states over count consecutive blocks, reading count * 64 bytes. The arrays are
// input and output alike, and a count of 0 leaves them as they were.
void md5TwinScalar(std::array<uint32_t, 4>& first, std::array<uint32_t, 4>& second,
                   const uint8_t* blocks, size_t count) {
    uint32_t A0 = first[0], B0 = first[1], C0 = first[2], D0 = first[3];
    uint32_t A1 = second[0], B1 = second[1], C1 = second[2], D1 = second[3];
    for (size_t n = 0; n < count; ++n, blocks += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = md5TwinLoadLe(blocks + 4 * i);
        // The state before the block, which MD5 adds back after the 64 steps. The upper-case names
        // are the working words that the step macros change.
        const uint32_t a0 = A0, b0 = B0, c0 = C0, d0 = D0;
        const uint32_t a1 = A1, b1 = B1, c1 = C1, d1 = D1;
        MD5TWIN_STEPS(MD5TWIN_SCALAR_STEP)
        A0 += a0, B0 += b0, C0 += c0, D0 += d0;
        A1 += a1, B1 += b1, C1 += c1, D1 += d1;
    }
    first = {A0, B0, C0, D0};
    second = {A1, B1, C1, D1};
}

// The digest of a state that has taken every whole block of `length` bytes, `tail` being the
// bytes after them (fewer than 64).
Md5Twin::Digest md5TwinFinish(std::array<uint32_t, 4> state, uint64_t length, const uint8_t* tail,
                              size_t tailSize) {
    // Room for two blocks: a tail of 63 bytes, the 0x80 mark and the 8-byte length need 72 bytes.
    // The zeros set here are the padding between mark and length.
    uint8_t last[128] = {};
    std::memcpy(last, tail, tailSize);
    last[tailSize] = 0x80;
    // A tail of 55 bytes just fits one block (55 + 1 + 8 = 64); from 56 on the length has to go
    // into a second one.
    const size_t total = tailSize < 56 ? 64 : 128;
    // Counts all the bytes of the message, not just the tail, and wraps modulo 2^64 as MD5
    // prescribes.
    const uint64_t bits = length * 8;
    for (int i = 0; i < 8; ++i)
        last[total - 8 + i] = static_cast<uint8_t>(bits >> (8 * i));
    // The block function takes two states, so a throwaway copy fills the second lane.
    std::array<uint32_t, 4> spare = state;
    md5TwinScalar(state, spare, last, total / 64);
    Md5Twin::Digest out;
    // State words are written out least significant byte first, so 0x67452301 would become 01 23
    // 45 67.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out[4 * i + j] = static_cast<uint8_t>(state[i] >> (8 * j));
    return out;
}

#undef MD5TWIN_SCALAR_STEP
#undef MD5TWIN_SCALAR_LANE
#undef MD5TWIN_LATE_I
#undef MD5TWIN_EARLY_I
#undef MD5TWIN_LATE_H
#undef MD5TWIN_EARLY_H
#undef MD5TWIN_LATE_G
#undef MD5TWIN_EARLY_G
#undef MD5TWIN_LATE_F
#undef MD5TWIN_EARLY_F
#undef MD5TWIN_STEPS

}  // namespace

Md5Twin::Md5Twin() : whole_(kMd5TwinInitial), section_(kMd5TwinInitial) {}

void Md5Twin::compress(const uint8_t* blocks, size_t count) {
    md5TwinScalar(whole_, section_, blocks, count);
}

void Md5Twin::update(const void* data, size_t length) {
    // Comes before the check below, so an empty feed is accepted even after a section that ended
    // mid-block, and data is not looked at.
    if (length == 0)
        return;
    if (sectionStart_ > length_)
        throw std::logic_error("Md5Twin: bytes fed after a section that ended mid-block");
    auto* bytes = static_cast<const uint8_t*>(data);
    length_ += length;
    // Fills up the partial block first. With 60 bytes pending and 10 new ones, 4 complete the
    // block and 6 go on to the code below.
    if (pendingSize_ > 0) {
        const size_t take = std::min(length, pending_.size() - pendingSize_);
        std::memcpy(pending_.data() + pendingSize_, bytes, take);
        pendingSize_ += take;
        bytes += take;
        length -= take;
        // All the input went into the partial block. Going on would set pendingSize_ to the
        // remaining length, 0, and lose those bytes.
        if (pendingSize_ < pending_.size())
            return;
        compress(pending_.data(), 1);
        pendingSize_ = 0;
    }
    // Whole blocks are hashed straight from the caller's memory without passing through pending_.
    const size_t blocks = length / 64;
    compress(bytes, blocks);
    bytes += blocks * 64;
    length -= blocks * 64;
    // Fewer than 64 bytes are left, and pending_ is empty at this point, so they start at its
    // beginning.
    std::memcpy(pending_.data(), bytes, length);
    pendingSize_ = length;
}

Md5Twin::Digest Md5Twin::finishSection() {
    if (sectionStart_ > length_)
        throw std::logic_error("Md5Twin: a section after one that ended mid-block");
    // Section length and tail belong together: with a section start of 128 and 200 bytes fed, the
    // section has 72 bytes, one block already in section_ and 8 pending. Ending a section twice at
    // the same block boundary gives the digest of empty input the second time.
    const Digest digest =
        md5TwinFinish(section_, length_ - sectionStart_, pending_.data(), pendingSize_);
    section_ = kMd5TwinInitial;
    // Mid-block only at the end of the stream: nothing more may be fed (marked by a start
    // beyond the end).
    sectionStart_ = pendingSize_ == 0 ? length_ : length_ + 1;
    return digest;
}

// Works after a section that ended mid-block too, because finishSection leaves length_ and
// pending_ as they are.
Md5Twin::Digest Md5Twin::finishWhole() {
    return md5TwinFinish(whole_, length_, pending_.data(), pendingSize_);
}

}  // namespace quenda
