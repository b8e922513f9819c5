#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "peer/PeerImageServer.h"
#include "peer/PeerResourceServer.h"

namespace quenda::peer {

class WirePeer;

// The image server and the resource (voice) server of a running peer. Clients find them the
// way they find real ones: through the wire peer's image and voice server look-up answers,
// which carry the server's address, its port and the token it accepts.
class PeerMediaServers {
  public:
    // A token of 0 draws a fresh one.
    explicit PeerMediaServers(uint32_t token = 0);
    ~PeerMediaServers();  // stops
    PeerMediaServers(const PeerMediaServers&) = delete;
    PeerMediaServers& operator=(const PeerMediaServers&) = delete;

    // Starts both servers on 127.0.0.1 (free ports) and points the peer's look-ups at them.
    bool start(WirePeer& peer);
    void stop();

    PeerImageServer& images() { return images_; }
    PeerResourceServer& resources() { return resources_; }
    uint32_t token() const { return token_; }

    // A look-up answer's content: the token (little-endian), the IPv4 address 127.0.0.1, the
    // port (big-endian) and two reserved bytes.
    static std::string lookUpContent(uint32_t token, uint16_t port);

  private:
    uint32_t token_;
    PeerImageServer images_;
    PeerResourceServer resources_;
};

}  // namespace quenda::peer
