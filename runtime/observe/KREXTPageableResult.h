#pragma once

#include <cstdint>
#include <vector>

namespace quenda {

// One page of a paged result: the producer's count and the items of this page.
template <typename T>
class KREXTPageableResult {
  public:
    virtual ~KREXTPageableResult() = default;
    // A count set by the producer (for paged message lists, the number of pages).
    virtual int32_t total() const = 0;
    virtual void setTotal(int32_t total) = 0;
    virtual const std::vector<T>& list() const = 0;
    virtual void setList(std::vector<T> list) = 0;
};

}  // namespace quenda
