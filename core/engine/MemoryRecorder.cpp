/*
 * Wraps malloc and free and, while the switch is on, keeps a list entry for each block handed out
 * or object registered, so that the live ones can be logged. Allocating and freeing each read the
 * switch for themselves, so a block allocated while it is off has no entry. Threads share one list
 * under its own mutex; the switch is an atomic read outside that mutex.
 */
#include "core/engine/MemoryRecorder.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/log/LogHelper.h"

namespace quenda::engine {

std::atomic<uint8_t> enable_memory_record{0};

namespace {

struct MemoryRecord {
    int32_t line;
    // A copy, so that an entry does not depend on the caller's string staying alive.
    std::string file;
    uintptr_t address;  // an address, never dereferenced
    int32_t size;
};

struct RecordList {
    std::mutex mutex;
    std::list<MemoryRecord> records;
};

RecordList& recordList() {
    // Kept until the process ends: buffers may be freed by other static destructors.
    static RecordList* list = new RecordList;
    return *list;
}

bool recording() {
    // Relaxed order is enough: the flag publishes no other data, and the list has its own mutex.
    return enable_memory_record.load(std::memory_order_relaxed) != 0;
}

void addRecord(uintptr_t address, int32_t size, const char* file, int32_t line) {
    MemoryRecord record{line, file != nullptr ? file : "", address, size};
    RecordList& list = recordList();
    std::lock_guard lock(list.mutex);
    list.records.push_back(std::move(record));
}

// Drops every entry with this address and does nothing when there is none, as for a block
// allocated with the switch off.
void removeRecords(uintptr_t address) {
    RecordList& list = recordList();
    std::lock_guard lock(list.mutex);
    list.records.remove_if([address](const MemoryRecord& r) { return r.address == address; });
}

}  // namespace

uint8_t* RecordMallocFunction(int32_t size, const char* file, int32_t line) {
    if (size <= 0) {
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (block != nullptr && recording()) {
        addRecord(reinterpret_cast<uintptr_t>(block), size, file, line);
    }
    return block;
}

void RecordFreeFunction(void* block) {
    if (block == nullptr) {
        return;
    }
    // The entry goes before the block does: once freed, the address can be handed to another
    // thread, whose new entry would be removed instead.
    if (recording()) {
        removeRecords(reinterpret_cast<uintptr_t>(block));
    }
    std::free(block);
}

RecordedBlock RecordCopyFunction(const uint8_t* bytes, int32_t length, const char* file,
                                 int32_t line) {
    // The block is one byte longer than the data: a length of 5 takes 6 bytes, and 0 or less takes
    // a single byte holding just the NUL.
    const int32_t size = length > 0 ? length : 0;
    uint8_t* block = RecordMallocFunction(size + 1, file, line);
    if (block == nullptr) {
        return nullptr;
    }
    std::memset(block, 0, static_cast<size_t>(size) + 1);
    if (bytes != nullptr && size > 0) {
        std::memcpy(block, bytes, static_cast<size_t>(size));
    }
    return RecordedBlock(block, [](uint8_t* held) { RecordFreeFunction(held); });
}

void* RecordNewFunction(void* object, int32_t size, const char* file, int32_t line) {
    if (recording()) {
        addRecord(reinterpret_cast<uintptr_t>(object), size, file, line);
    }
    return object;
}

void UnRecordMemory(void* object) {
    if (recording()) {
        removeRecords(reinterpret_cast<uintptr_t>(object));
    }
}

void DumpMemoryRecord() {
    if (!recording()) {
        PrintLog("\nIf u want to dump memory record, please enable memory record first\n");
        return;
    }
    // Copy under the lock and print afterwards: the log hook is a call out.
    std::vector<MemoryRecord> records;
    {
        RecordList& list = recordList();
        std::lock_guard lock(list.mutex);
        records.assign(list.records.begin(), list.records.end());
    }
    // 64 bits wide, because many 32-bit sizes can add up to more than 32 bits hold.
    int64_t total = 0;
    PrintLog("\nDump zucore memory:");
    for (const MemoryRecord& r : records) {
        PrintLog("\n  0x%" PRIxPTR " %d %s %d", r.address, r.size, r.file.c_str(), r.line);
        total += r.size;
    }
    PrintLog("\nCurrent used memory block: %d", static_cast<int>(records.size()));
    PrintLog("\nTotal used memory: %" PRId64 " byte", total);
}

}  // namespace quenda::engine
