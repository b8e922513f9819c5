#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/foundation/ProcessMemory.h"

namespace quenda {
namespace {

// With the start-up settings, a block of some megabytes comes from the heap, and freeing it
// keeps the memory with the process for the next one; a block past the mapping size is mapped
// and returned as the library does by default.
TEST(ProcessMemoryTest, MidSizedBlocksStayInTheHeapAndLargeOnesAreMapped) {
    ASSERT_TRUE(tuneProcessAllocator());

    const size_t mid = 3u << 20;
    static_assert((3u << 20) < size_t(kMmapThreshold));
    const struct mallinfo2 before = mallinfo2();
    char* block = static_cast<char*>(std::malloc(mid));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, mid);
    const struct mallinfo2 held = mallinfo2();
    EXPECT_EQ(held.hblkhd, before.hblkhd) << "the block was mapped";
    EXPECT_GE(held.arena, before.arena + mid - (1u << 20));
    std::free(block);
    const struct mallinfo2 freed = mallinfo2();
    EXPECT_EQ(freed.arena, held.arena) << "the freed block went back to the system";

    const size_t large = size_t(kMmapThreshold) + (1u << 20);
    char* big = static_cast<char*>(std::malloc(large));
    ASSERT_NE(big, nullptr);
    EXPECT_GE(mallinfo2().hblkhd, freed.hblkhd + large);
    std::free(big);
    EXPECT_EQ(mallinfo2().hblkhd, freed.hblkhd);
}

}  // namespace
}  // namespace quenda
