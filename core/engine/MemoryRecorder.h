#pragma once

#include <atomic>
#include <cstdint>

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
// Records an object made by other means; returns it.
void* RecordNewFunction(void* object, int32_t size, const char* file, int32_t line);
// Drops the records of an object without freeing it.
void UnRecordMemory(void* object);
// Logs the live records (or, with the switch off, a hint to turn it on).
void DumpMemoryRecord();

}  // namespace quenda::engine
