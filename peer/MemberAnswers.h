#pragma once

// What the peer answers for the member lists and the discussion-group window: removing group
// members and making or unmaking administrators (with the notices every member gets), and the
// discussion-group requests that notify the members (creation behind the security verification
// of type 15, adding, removing, renaming).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct MemberState {
    // The verification of type 15 asks the user for a code (the answer has none) and the
    // creation then wants exactly `topicCode`; otherwise the answer hands out a token.
    bool topicNeedsCode = false;
    std::string topicCode = "2468";
    // The code the next creation answers (once): 281, 282 and 407 still create the discussion
    // group and name it in the answer; any other code creates nothing.
    std::optional<int> nextCreateCode;
    // The verifications of type 15 and the creations asked for so far.
    int topicVerifications = 0;
    int topicCreations = 0;
};

// Sets the administrators of a group (the group "get" answer lists them).
void setGroupManagers(WirePeer& peer, int64_t gid, std::vector<int64_t> managers);
std::vector<int64_t> groupManagers(WirePeer& peer, int64_t gid);
std::vector<int64_t> groupMembers(WirePeer& peer, int64_t gid);
// The group's owner removes a member, as its client would: the member goes and every member
// (the removed one too) gets the notice.
void removeGroupMemberAsOwner(WirePeer& peer, int64_t gid, int64_t member);
// The verification of discussion-group creation, and the next creation's answer.
void scriptTopicVerification(WirePeer& peer, bool needsCode, const std::string& code = "2468");
void scriptNextTopicCreateCode(WirePeer& peer, int code);
MemberState memberState(WirePeer& peer);

}  // namespace quenda::peer
