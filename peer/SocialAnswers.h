#pragma once

// The social-graph families of the wire peer (friend, and the contact query of persons):
// per-user friends, teams and blocks, paged lists, and the notices that follow a change,
// pushed to the open connections of the concerned user.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "peer/KeptMap.h"
#include "peer/PeerFamily.h"

namespace quenda::peer {

struct SocialFriend {
    int64_t imid = 0;
    int64_t team = 0;
    bool validated = true;
    std::string monicker;
};

struct SocialTeam {
    int64_t tid = 0;
    std::string name;
};

struct SocialUser {
    std::vector<SocialFriend> friends;
    std::vector<SocialTeam> teams;
    std::set<int64_t> blocked;
    // Friend requests received and not answered yet: asker -> request time.
    std::map<int64_t, int64_t> askedBy;
    // The team each of them asked to put the user in (absent: team 0).
    std::map<int64_t, int64_t> askedInTeam;
};

// A request to join a group that waits for its owner's or an administrator's answer.
struct SocialJoinRequest {
    int64_t applicant = 0;
    int64_t reqSeqId = 0;
    std::string note;
    int64_t time = 0;  // seconds
    bool operator==(const SocialJoinRequest&) const = default;
};

struct SocialGroup {
    std::string name;
    int64_t owner = 0;
    int64_t innerGroup = 0;  // corporation of a corporate group
    size_t memberLimit = 500;
    std::vector<int64_t> members;
    int64_t memberStamp = 1;
    // Member cards as the get_card2 body carries them; when set, `cardBody` is sent instead.
    std::map<int64_t, std::string> cards{};
    std::optional<std::string> cardBody{};
    // The code and stamp of the get_card2 answer.
    int cardCode = 200;
    int64_t cardStamp = 1700000000;
    // The message scheme of a member who has not chosen one; `schemes` holds the members'
    // own choices (one member's choice is never another's).
    int32_t scheme = 1;
    std::map<int64_t, int32_t> schemes{};
    // The detail request ("get") is refused with 401; "find" still answers.
    bool denyDetail = false;
    // The administrators, as the detail answer lists them.
    std::vector<int64_t> managers{};
    // The join requests waiting for an answer, in the order they came.
    std::vector<SocialJoinRequest> joinRequests{};
};

struct SocialTopic {
    std::string name;
    int64_t owner = 0;
    std::vector<int64_t> members;
    int64_t memberStamp = 1;
    int64_t lastActive = 0;  // the time of the topic's last message
    int32_t scheme = 1;      // the message scheme of a member who has not chosen one
    int64_t stamp = 1;       // the version of the topic's details
    std::map<int64_t, int32_t> schemes{};  // the members' own message schemes
};

// The message scheme `uid` chose for the group or discussion group, else its default.
template <class GroupOrTopic>
int32_t memberScheme(const GroupOrTopic& g, int64_t uid) {
    const auto it = g.schemes.find(uid);
    return it == g.schemes.end() ? g.scheme : it->second;
}

// A connection social notices can be sent on.
struct SocialRoute {
    const void* connection = nullptr;
    std::function<void(const std::string&)> send;
    // Whether the connection is still open; an empty one counts as open.
    std::function<bool()> isOpen;
};

// Where an answered page of a team's friends ended in the user's friend list.
struct SocialPageMark {
    size_t nextPage = 0;  // the page that starts at `position`
    size_t pageSize = 0;
    size_t position = 0;   // an index into the friend list, above 0
    size_t listSize = 0;   // the list's length then
    int64_t lastImid = 0;  // the friend just before `position`
};

// Kept per peer through WirePeer::withFamily<SocialState>. What the state file keeps is in
// KeptMaps (each change marks its row) and the counters (nextGroupId, nextTopicId,
// topicListStamp, lastJoinAnswerSeconds).
struct SocialState {
    // Items per page of a paged list; every page but the last is answered with 210.
    size_t pageSize = 50;
    // By user and team, where the last page of a team's friends ended: the next page goes on
    // from there while the list has the same length and the same friend before that place,
    // rather than counting the team's friends from the list's start again (a list may hold
    // 100,000 friends, asked for 50 at a time).
    std::map<std::pair<int64_t, int64_t>, SocialPageMark> teamPageMarks;
    KeptMap<int64_t, SocialUser> users;
    // Person records by id: attribute name -> value, as the contact query answers them.
    KeptMap<int64_t, std::map<std::string, std::string>> persons;
    KeptMap<int64_t, SocialGroup> groups;
    int64_t nextGroupId = 300001;
    // The code every group join request is answered with, unless its group has one here;
    // unset: by the group's joining setting (friendly_level).
    std::optional<int> joinCode;
    std::map<int64_t, int> joinCodes;
    KeptMap<int64_t, SocialTopic> topics;
    int64_t nextTopicId = 500001;
    // When above 0, batch_get_msg_scheme is refused with this code.
    int topicSchemeFailure = 0;
    // The stamp of every user's topic-id list.
    int64_t topicListStamp = 1700000500;
    // Accounts the find request knows, by account name (type 1) and by e-mail (type 2).
    KeptMap<std::string, int64_t> accounts;
    KeptMap<std::string, int64_t> emails;
    // Every person's account name, by id (the name signed in with, found by, or seeded), as
    // the person queries answer it.
    KeptMap<int64_t, std::string> accountNames;
    // Per user, the connection the user last sent a social request on.
    std::map<int64_t, SocialRoute> routes;
    // Notices for users without an open connection, sent when they next speak.
    KeptMap<int64_t, std::vector<std::string>> waiting;
    // Presence notices for users without an open connection: the latest about each person,
    // sent after `waiting` when they next speak. Presence is not kept in the state file, so a
    // sign-in writes nothing for the friends it is told to.
    std::map<int64_t, std::map<int64_t, std::string>> waitingPresence;
    // The last time (seconds) a join answer carried: each new one is later.
    int64_t lastJoinAnswerSeconds = 0;
    // Answer codes forced on "family method" pairs (for refusals); absent: the usual answer.
    std::map<std::string, int> codes;
    // How many requests of a "family method" pair are answered as usual before its forced code
    // applies (absent: at once).
    std::map<std::string, int> codesAfter;
    // Persons the online query reports as online.
    std::set<int64_t> online;
    // When set, every group get/find answer is handed to it instead of being sent at once; the
    // holder sends it by calling the function.
    std::function<void(std::function<void()>)> holdGroupGet;
    // The same for the answers of person queries ("contact" "query"), as they are when asked.
    std::function<void(std::function<void()>)> holdContactQuery;
    // The requests received, as text (envelopes as the text they were made from), in order.
    std::vector<std::string> requests;
};

// The route of the connection `request` came on.
SocialRoute socialRouteOf(const PeerRequest& request);

// Records the connection of the sender (the user signed in on the request's connection), so
// that its notices reach it, records the request, and hands over the notices that waited for the
// sender; the sender. Before a sign-in nothing is recorded and the answer is 0.
int64_t rememberSocialSender(WirePeer& peer, const PeerRequest& request);

// Sends a social notice to every open connection of `uid`: those it signed in on and the one of
// its last social request, each once; whether there was one.
bool sendSocialNotice(WirePeer& peer, int64_t uid, const std::string& notice);

// As sendSocialNotice, but a user without an open connection gets the notice when it next
// speaks.
void deliverSocialNotice(WirePeer& peer, int64_t uid, const std::string& notice);
// As deliverSocialNotice for a notice of the presence of `about`: only the latest about each
// person waits, and not in the state file.
void deliverPresenceNotice(WirePeer& peer, int64_t uid, int64_t about, const std::string& notice);

}  // namespace quenda::peer
