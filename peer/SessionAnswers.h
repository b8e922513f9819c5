#pragma once

// What the peer pushes to a signed-in client's session: the list of the account's devices
// online now (the multi-device notice).
#include <cstdint>
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct PeerDevice {
    int32_t platform = 0;
    std::string device{};
    std::string location{};
    int64_t time = 0;
};

// The "contact" "multi_client_notify" notice with the full list of devices online now.
std::string multiClientNoticeText(WirePeer& peer, const std::vector<PeerDevice>& devices,
                                  int64_t timestamp = 1700000000);
bool pushMultiClientNotice(WirePeer& peer, const std::vector<PeerDevice>& devices);

}  // namespace quenda::peer
