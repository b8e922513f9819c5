#pragma once

namespace quenda {

// The allocator's settings for the whole process, made once at start-up before any thread runs
// (the application's main and the benchmarks that measure it call this first).
//
// By default the C library picks the size from which a block is mapped on its own, and the free
// memory it keeps at the top of a heap, from the largest mapped block freed so far: in this
// process that settles where a page push of a few hundred kilobytes (the text, its script and
// the web engine's copies of it) ends with the heap's top handed back to the system and taken
// again at the next push. Each return unmaps pages, and the kernel then flushes the address
// space from every CPU the process's threads ran on (the web engine's many threads), which costs
// milliseconds per push. Fixed settings make it the same in every run: blocks under
// kMmapThreshold come from the heap and are reused; at most kTrimThreshold of free memory is
// kept at a heap's top before it goes back. Returns false when the C library refused a setting
// (the defaults then stay).
bool tuneProcessAllocator();

// The settings (bytes): within the range the C library reaches on its own (mapping from at most
// 32 MiB up, keeping twice that).
inline constexpr int kMmapThreshold = 4 << 20;
inline constexpr int kTrimThreshold = 16 << 20;

}  // namespace quenda
