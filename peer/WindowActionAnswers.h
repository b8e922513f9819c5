#pragma once

// What the peer answers for the main window's group operations: disbanding a group (its owner
// may, others get 403; a scripted code per group answers instead, once) and leaving a group
// behind a code challenge of verification type 9 (a wrong code gets 410), and the
// group-creation query.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;
struct PeerRequest;

struct WindowActionState {
    // The code the next disband of that group gets instead of the real answer.
    std::map<int64_t, int> disbandCode;
    // The groups disbanded so far, in order.
    std::vector<int64_t> disbanded;

    // Leaving a group: whether the challenge asks the user for a code (by default it comes with
    // its code filled in, and the client leaves at once; a test sets this to have the code
    // asked), the code the user must type, the challenges issued (each with a key of its own:
    // "quit-key-<n>"; refused with another answer code), the codes each leave request carried,
    // a scripted answer per group (once) and the groups left, as (group, user).
    bool quitNeedsCode = false;
    std::string quitCode = "7xk2";
    int quitChallengeAnswer = 200;  // another code refuses the challenge
    int quitChallenges = 0;
    std::vector<std::string> quitCodesSent;
    std::map<int64_t, int> scriptedQuit;
    std::vector<std::pair<int64_t, int64_t>> quits;

    // The answer to the group-creation query: 200 may create, 251 needs credits.
    int createPermission = 200;
    int createQueries = 0;
};

// Makes the next disband request for `gid` answer `code`.
void scriptDisbandCode(WirePeer& peer, int64_t gid, int code);
std::vector<int64_t> disbandedGroups(WirePeer& peer);
// Makes the next leave request for `gid` answer `code` (whatever code it carries).
void scriptQuitCode(WirePeer& peer, int64_t gid, int code);
WindowActionState windowActionState(WirePeer& peer);

// The code challenge of verification type 9 (the security family's answer hands it over).
void answerQuitVerify(WirePeer& peer, const PeerRequest& request);

}  // namespace quenda::peer
