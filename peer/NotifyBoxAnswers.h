#pragma once

#include <cstdint>
#include <string>

#include "peer/PeerFamily.h"

namespace quenda::peer {

class WirePeer;

// What the notify box needs of the peer. A person who is no friend of the user asks to be one
// (the friend family's add notice, as the peer sends it for that person's add request).
void askAsFriend(WirePeer& peer, int64_t from, int64_t to, const std::string& note);
// A person applies to join a group that waits for approval: the peer keeps the request (in place
// of any the applicant made before) and sends the join notice, dated `time` (seconds since 1970;
// 0: now), to the owner and each administrator. The client keeps one notice per group and time.
void applyToGroup(WirePeer& peer, int64_t groupId, int64_t applicant, int64_t reqSeqId,
                  const std::string& note, int64_t time = 0);
// The owner offers a group to a member: the transfer notice to that member.
void offerGroup(WirePeer& peer, int64_t groupId, int64_t to, int64_t reqSeqId);

// The answers to join requests and ownership offers ("group join_ack", "group transfer_ack"),
// recorded with the other requests of the social state; the code the state forces on the pair
// (its `codes`) comes first. A join answer is taken from the group's owner or an administrator
// for a request the peer keeps (481 otherwise): agreeing adds the applicant and tells the
// applicant and the members, refusing tells the applicant; either ends the applicant's requests.
void registerNotifyBoxAnswers(PeerAnswerMap& map);

}  // namespace quenda::peer
