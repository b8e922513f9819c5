#pragma once

// What the compose area's tests need of the peer's directory: a large group.

#include <cstdint>
#include <vector>

namespace quenda::peer {

class WirePeer;

// A group owned by `owner` with `count` new members (persons from `firstImid` on, with Chinese
// nicknames) after `alsoMembers`, its member limit above its size; answers the group's id.
int64_t addLargeGroup(WirePeer& peer, int64_t owner, int count,
                      const std::vector<int64_t>& alsoMembers, int64_t firstImid = 60001);

}  // namespace quenda::peer
