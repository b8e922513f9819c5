#pragma once

// A populated directory for trying the left panel by hand and for its end-to-end tests: friends
// in teams with Chinese names and mixed presences, groups with owners and administrators,
// discussion groups, for one user.
#include <cstdint>
#include <string>
#include <vector>

namespace quenda::peer {

class WirePeer;

struct SeedPlan {
    int64_t owner = 0;        // whose friends and groups these are
    int friends = 40;         // spread over the teams
    int teams = 4;
    int groups = 3;
    int topics = 2;
    int64_t firstFriendImid = 20001;
    // Other users of the peer (the second demo account) made friends of the owner, in team 1.
    std::vector<int64_t> alsoFriends;
};

// The ids the seed gave out, for tests.
struct SeedResult {
    std::vector<int64_t> friends;
    std::vector<int64_t> teams;
    std::vector<int64_t> groups;
    std::vector<int64_t> topics;
};

SeedResult seedDirectory(WirePeer& peer, const SeedPlan& plan);

// Parses "--seed N" style counts: "N" friends, or "N,T,G,D" friends, teams, groups and
// discussion groups; false for anything else.
bool parseSeedPlan(const std::string& text, SeedPlan& plan);

// Sets a person's presence (1 online ... 5 offline) in the directory: the online query and the
// contact query answer it from now on.
void setPresence(WirePeer& peer, int64_t imid, int32_t status);

// Sets the presence and tells every user who has the person as a friend, with the contact
// notice the server pushes on a presence change ("contact notify", the person's id and
// status). A user the peer has no way to yet gets it when it next speaks.
void notifyPresence(WirePeer& peer, int64_t imid, int32_t status);

// A user signed in (again) with that status: the friends hear the presence it gives them
// (online, busy and away as they are; invisible, or anything else, as offline).
void userArrived(WirePeer& peer, int64_t user, int32_t status);

}  // namespace quenda::peer
