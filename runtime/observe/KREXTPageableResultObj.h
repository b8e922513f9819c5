/*
 * Holds one page in memory as a count and a vector, neither checked against the other.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "runtime/observe/KREXTPageableResult.h"

namespace quenda {

// The plain page of a paged result.
template <typename T>
class KREXTPageableResultObj : public KREXTPageableResult<T> {
  public:
    KREXTPageableResultObj() = default;
    KREXTPageableResultObj(int32_t total, std::vector<T> list)
        : total_(total), list_(std::move(list)) {}

    int32_t total() const override { return total_; }
    void setTotal(int32_t total) override { total_ = total; }
    // The reference follows this object: a later setList changes what it shows, so copy the list
    // to keep an old page.
    const std::vector<T>& list() const override { return list_; }
    void setList(std::vector<T> list) override { list_ = std::move(list); }

  private:
    int32_t total_ = 0;
    std::vector<T> list_;
};

}  // namespace quenda
