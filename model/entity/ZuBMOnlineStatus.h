#pragma once

#include <cstdint>

namespace quenda {

// The presence of one person: status 1 online, 2 busy, 3 away, 4 invisible, 5 offline; any
// other value (0 when nothing is known) means no presence.
struct ZuBMOnlineStatus {
    int64_t imid = 0;
    int64_t teamId = 0;  // the friend team the person is counted in
    int32_t status = 0;
    uint32_t cli_type = 0;
    int64_t timestamp = 0;
};

}  // namespace quenda
