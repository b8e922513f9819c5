#pragma once

// The own-profile side of the user family: each user's profile attributes as the user query
// answers them, profile edits stored from the user "set" request, and the contact notices that
// tell the user and the user's friends about a changed nickname or status.
#include <cstdint>
#include <map>
#include <string>

#include "peer/KeptMap.h"

namespace quenda::peer {

class WirePeer;
struct PeerRequest;

// Kept per peer through WirePeer::withFamily<PeerProfileState>.
struct PeerProfileState {
    // Per user: attribute name -> value of the "account" element.
    KeptMap<int64_t, std::map<std::string, std::string>> profiles;
};

// ` name="value"` for every profile attribute of the user, and for each of `defaults` the
// profile does not have.
std::string profileAttributes(WirePeer& peer, int64_t uid,
                              const std::map<std::string, std::string>& defaults = {});
// Stores the attributes of a user "set" request as the sender's profile and pushes a contact
// notice for a changed nickname or status to the sender and the sender's friends.
void applyProfileSet(WirePeer& peer, const PeerRequest& request);
// Pushes a pin notice ("set_vip_notify") with the request's pin to the sender's connection.
void echoPinNotice(WirePeer& peer, const PeerRequest& request);

}  // namespace quenda::peer
