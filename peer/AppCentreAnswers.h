#pragma once

// The app centre's side of the peer: a tip notice for one of the user's enterprise apps
// ("appcenter appcenter_notify", the app changed at `lastUpdate`), and the read
// acknowledgements the client sent ("appcenter appcenter_read_ack", answered 200 by the
// protocol answers and recorded there).
#include <cstdint>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct AppReadAck {
    int64_t from = 0;  // the user
    int64_t to = 0;    // the app's agent id
    int64_t corpId = 0;
    int64_t lastRead = 0;
};

// Pushes a tip notice to the signed-in client; false when it could not be sent.
bool pushAppTip(WirePeer& peer, int64_t corpId, int64_t agentId, int64_t lastUpdate);
// Every acknowledgement entry received so far, in order.
std::vector<AppReadAck> appReadAcks(WirePeer& peer);

}  // namespace quenda::peer
