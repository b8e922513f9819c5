#pragma once

// What the peer answers when a user changes the message scheme of a group or discussion group
// ("set_msg_scheme" of the group and topic families): the new scheme is kept for the group or
// topic and recorded; a scripted code refuses the next change of that kind instead.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "peer/PeerFamily.h"

namespace quenda::peer {

class WirePeer;

// Adds the two answers to the peer's table.
void registerMsgSchemeAnswers(PeerAnswerMap& map);

struct MsgSchemeChange {
    std::string family;  // "group" or "topic"
    int64_t id = 0;
    int32_t scheme = 0;
};

struct MsgSchemeState {
    std::vector<MsgSchemeChange> changes;
    // The code the next change of a family gets instead of the real answer (once).
    std::map<std::string, int> refuseNext;
};

std::vector<MsgSchemeChange> msgSchemeChanges(WirePeer& peer);
void refuseNextMsgScheme(WirePeer& peer, const std::string& family, int code);

}  // namespace quenda::peer
