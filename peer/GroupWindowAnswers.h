#pragma once

// What the peer answers for the group information window, the create-group wizard and the
// add-members window: group set_info (name, bulletin, desc, friendly_level, inner_group) with the
// notice every member gets, the member's remark (set_personal), the message scheme, the card
// name (set_card2), the transfer behind the security verification of type 4 with the notice to
// the new owner, the creation behind the verification of type 5, and add_member with scripted
// refusals.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peer/KeptMap.h"

namespace quenda::peer {

class WirePeer;
struct PeerRequest;

struct GroupWindowState {
    // The details the group "get" answer carries besides the social ones.
    struct Details {
        std::string bulletin;
        std::string desc;
        int friendlyLevel = 2;
    };
    KeptMap<int64_t, Details> details;
    // The remark each member set for a group: (gid, uid) -> remark.
    KeptMap<std::pair<int64_t, int64_t>, std::string> remarks;
    // The fields of every set_info taken or refused, in order ("gid" and "uid" added).
    std::vector<std::map<std::string, std::string>> setInfos;
    // The verifications of types 4 (transfer) and 5 (create): without `needsCode` the answer
    // hands out a token; with it the request must bring `code` (410 otherwise, 411 for a
    // creation whose code `expired` says so).
    bool transferNeedsCode = false;
    bool createNeedsCode = false;
    std::string code = "1357";
    int transferVerifications = 0;
    int createVerifications = 0;
    // The code the next request of its kind answers (once).
    std::optional<int> nextTransferCode;
    std::optional<int> nextCreateCode;
    std::optional<int> nextAddCode;
    std::optional<int> nextCardCode;
    std::optional<int> nextSetInfoCode;
    // The transfers taken: (gid, acceptor); the creations and their bodies.
    std::vector<std::pair<int64_t, int64_t>> transfers;
    std::vector<std::string> createBodies;
    // Every add_member: (gid, members), taken or refused.
    std::vector<std::pair<int64_t, std::vector<int64_t>>> adds;
    // The cards set: (gid, member) -> name.
    KeptMap<std::pair<int64_t, int64_t>, std::string> cardNames;
};

// The group "get" answer's extra attributes of a group (bulletin, desc, friendly_level).
std::string groupDetailAttributes(WirePeer& peer, int64_t gid);
// The group's joining setting: 3 anyone joins, 2 a manager agrees first (also for a group
// without a recorded setting), 1 nobody joins.
int groupFriendlyLevel(WirePeer& peer, int64_t gid);
// Answers a security verification of type 4 or 5; false (nothing sent) for any other type.
bool answerGroupSecurityVerify(WirePeer& peer, const PeerRequest& request);
GroupWindowState groupWindowState(WirePeer& peer);
void setGroupDetails(WirePeer& peer, int64_t gid, GroupWindowState::Details details);
// Changes the state under the peer's lock.
void scriptGroupWindows(WirePeer& peer, const std::function<void(GroupWindowState&)>& change);
// The notices queued for a user who is not connected, as text.
std::vector<std::string> waitingNotices(WirePeer& peer, int64_t uid);

}  // namespace quenda::peer
