#pragma once

#include <cstdint>

namespace quenda {

// One person of a detailed person query: the id and the stamps of the data known already.
struct DetailPersonParam {
    int64_t imid = 0;
    int64_t timestamp = 0;
    int64_t staffTimestamp = 0;
};

}  // namespace quenda
