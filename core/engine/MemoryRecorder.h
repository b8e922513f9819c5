#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace quenda::engine {

// The engine's allocation layer. Every buffer that crosses the engine's modules (frames,
// handshake data, converted packets) comes from RecordMallocFunction and goes back through
// RecordFreeFunction, whoever ends up owning it. With the switch on, live allocations are kept
// in a list for diagnosis.

// The recording switch: 0 (the default) off, anything else on. Nothing in the library sets it;
// a host or a debugger may.
extern std::atomic<uint8_t> enable_memory_record;

// A new block of `size` bytes, or null for a size of 0 or less (or when memory runs out).
uint8_t* RecordMallocFunction(int32_t size, const char* file, int32_t line);
// Frees a block of RecordMallocFunction; null is ignored.
void RecordFreeFunction(void* block);
// A block of RecordMallocFunction carried by handlers from thread to thread. The last holder
// frees it through RecordFreeFunction, so a handler that a stopping queue drops unrun frees what
// it carried instead of leaking it.
using RecordedBlock = std::shared_ptr<uint8_t>;
// A recorded block of `length` bytes (none for 0 or less) and a NUL after them, holding a copy
// of `bytes` (zeros when null); null when memory runs out.
RecordedBlock RecordCopyFunction(const uint8_t* bytes, int32_t length, const char* file,
                                 int32_t line);
// Records an object made by other means; returns it.
void* RecordNewFunction(void* object, int32_t size, const char* file, int32_t line);
// Drops the records of an object without freeing it.
void UnRecordMemory(void* object);
// Logs the live records (or, with the switch off, a hint to turn it on).
void DumpMemoryRecord();

}  // namespace quenda::engine
