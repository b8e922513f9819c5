#pragma once

// The public-account connection's own answers: the service-account offline pages
// ("query get_msg_list"), each a packed list of message and event packets.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct PeerPublicOfflinePage {
    std::vector<std::string> packets;  // text packets of the "msg" and "event" namespaces
    int code = 200;                    // 210: more pages follow
    int64_t nextMid = 0;
};

// Pages by the start mid they answer; any other start mid gets an empty last page.
void setPublicOfflinePages(WirePeer& peer, std::map<int64_t, PeerPublicOfflinePage> pages);
// The start mids asked for, in order.
std::vector<int64_t> publicOfflineRequests(WirePeer& peer);

}  // namespace quenda::peer
