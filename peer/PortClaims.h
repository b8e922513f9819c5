#pragma once

// The ports that peers with a state file listen on, claimed so that one started again on its
// state file finds them free: a peer started for the first time on another state file never
// takes a port that an existing state file keeps, even while that file's peer is stopped.
// The claims are files in a folder of the user's under the system's temporary folder, one per
// port, each naming the state file that keeps it; a claim whose state file is gone is free.
#include <functional>
#include <string>

namespace quenda::peer {

class PortClaims {
  public:
    // Claims on behalf of the state file at `state` (made absolute). Without a usable claims
    // folder (not the user's own, or not writable) nothing is claimed and every port is free.
    explicit PortClaims(const std::string& state);

    // Starts a service for the first time on the state file: tries `start` on the ports below
    // the range the system hands out to outgoing connections and to listeners on port 0 (one
    // from that range may be any program's by the next start), lowest first, skipping those
    // another existing state file claims, and claims the first that starts. The port, or 0
    // when none did.
    int startOnFreePort(const std::function<bool(int)>& start) const;
    // Records that the state file keeps `port` (where it cannot be written, nothing is).
    void claim(int port) const;

  private:
    bool claimedByAnother(int port) const;

    std::string state_;
    std::string folder_;  // empty: no claims
};

}  // namespace quenda::peer
