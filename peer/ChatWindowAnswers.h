#pragma once

// What the peer does for the tests of the main chat window: holding the answer of a history
// page until the test lets it go.
#include <functional>

#include "peer/PeerFamily.h"

namespace quenda::peer {

class WirePeer;

// The directory of a run for trying the client by hand: the two demo accounts are friends in a
// team of each, with nicknames and no remarks, and members of one group and one discussion
// group.
void seedDemoDirectory(WirePeer& peer, int64_t demo, int64_t demo2);

// The answer to the next history page request ("query get_diff_msgs") is handed to `hold` as
// a function that sends it; only that one answer is held.
void holdNextHistoryReply(WirePeer& peer, std::function<void(std::function<void()> send)> hold);
// The request as the history answer uses it: its reply held when a hold is set (which it
// takes), else unchanged.
PeerRequest withHeldHistoryReply(WirePeer& peer, const PeerRequest& request);

}  // namespace quenda::peer
