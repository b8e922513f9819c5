#pragma once

// What the peer does for the profile windows' tests: the code a user "set" request is answered
// with (200 stores the edit; any other refuses it).
#include "peer/WirePeer.h"

namespace quenda::peer {

// Kept per peer through WirePeer::withFamily<PeerProfileCardState>.
struct PeerProfileCardState {
    int userSetCode = 200;
};

inline int userSetAnswerCode(WirePeer& peer) {
    return peer.withFamily<PeerProfileCardState>(
        [](PeerProfileCardState& s) { return s.userSetCode; });
}

inline void setUserSetAnswerCode(WirePeer& peer, int code) {
    peer.withFamily<PeerProfileCardState>([code](PeerProfileCardState& s) {
        s.userSetCode = code;
        return 0;
    });
}

}  // namespace quenda::peer
