#include "platform/foundation/ProcessMemory.h"

#include <cstdlib>  // defines __GLIBC__ with the C library's own headers

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace quenda {

bool tuneProcessAllocator() {
#if defined(__GLIBC__)
    // Either setting turns the library's own adjustment off, so both are given.
    const bool mapped = mallopt(M_MMAP_THRESHOLD, kMmapThreshold) == 1;
    const bool kept = mallopt(M_TRIM_THRESHOLD, kTrimThreshold) == 1;
    return mapped && kept;
#else
    return true;
#endif
}

}  // namespace quenda
