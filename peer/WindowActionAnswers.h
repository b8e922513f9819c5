#pragma once

// What the peer answers for the main window's group operations: disbanding a group (its owner
// may, others get 403; a scripted code per group answers instead, once).
#include <cstdint>
#include <map>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct WindowActionState {
    // The code the next disband of that group gets instead of the real answer.
    std::map<int64_t, int> disbandCode;
    // The groups disbanded so far, in order.
    std::vector<int64_t> disbanded;
};

// Makes the next disband request for `gid` answer `code`.
void scriptDisbandCode(WirePeer& peer, int64_t gid, int code);
std::vector<int64_t> disbandedGroups(WirePeer& peer);

}  // namespace quenda::peer
