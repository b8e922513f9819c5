#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/foundation/Result.h"

namespace quenda {

class ZuBMDbPorch;

// The statement that makes the trigger carrying later changes of the indexed rows' texts of the
// chat table `table` (numbered `number` in the index) into the index.
std::string messageSearchTriggerStatement(const std::string& table, int64_t number);

// The message search index catching up with the chat tables, one short slice at a time (the
// search through it is MessageDAO::searchMessageTextsIndexed). A view over the porch, like the
// DAOs: cheap to make, holding no state of its own.
class MessageSearchIndex {
  public:
    explicit MessageSearchIndex(ZuBMDbPorch& porch) : porch_(porch) {}

    // What one slice did.
    struct Slice {
        bool more = false;    // work is left: rows to index, or parts of the index to merge
        bool merged = false;  // the slice merged parts of the index rather than index rows
        int64_t rows = 0;     // rows indexed
        std::chrono::microseconds held{0};  // how long the store's write lock was held
        // Of which the thread was on the processor this long; the rest it waited, mostly for
        // the disk's sync at the commit.
        std::chrono::microseconds cpu{0};
        // Of the hold, this long went after the time was up: the runs counted, and the commit;
        // of which the thread was on the processor this long.
        std::chrono::microseconds commit{0};
        std::chrono::microseconds commitCpu{0};
    };
    // One slice of catching up, one transaction under the store's write lock: indexes rows
    // stored since (or merges the index's parts) for about `work`, then commits. Makes the
    // index's tables in a store that has none.
    Result<Slice> catchUpSlice(std::chrono::microseconds work);

  private:
    ZuBMDbPorch& porch_;
};

}  // namespace quenda
