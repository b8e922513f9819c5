/*
 * Fills the peer's social state with a repeatable directory and keeps presence up to date
 * afterwards. A plan, optionally read from text, drives seedDirectory, which creates teams, then
 * friends, then groups and topics whose members come from those friends, and returns the ids.
 * Arrivals and departures pass through notifyPresence, which stores the new status before telling
 * the users who have that person as a friend. Names and statuses are chosen by index, so equal
 * plans give equal choices.
 */
#include "peer/SeedAnswers.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <sstream>

#include "peer/PeerFamily.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {

namespace {

constexpr std::array<const char*, 12> kFamilyNames = {"王", "李", "张", "刘", "陈", "杨",
                                                      "赵", "黄", "周", "吴", "徐", "孙"};
constexpr std::array<const char*, 10> kGivenNames = {"伟", "芳", "娜", "敏", "静",
                                                     "磊", "洋", "勇", "艳", "杰"};
constexpr std::array<const char*, 5> kTeamNames = {"同事", "同学", "家人", "朋友", "客户"};
constexpr std::array<const char*, 4> kComments = {"今天也要加油", "", "出差中，有事留言",
                                                  "Working from home"};

// Online, busy, away, offline, in a repeating mix.
int32_t presenceOf(int index) {
    // Two of the six slots are 5, so about a third of the friends start offline; index 8 falls on
    // slot 2 and gets 5.
    constexpr std::array<int32_t, 6> kMix = {1, 2, 5, 3, 1, 5};
    return kMix[static_cast<size_t>(index) % kMix.size()];
}

}  // namespace

SeedResult seedDirectory(WirePeer& peer, const SeedPlan& plan) {
    SeedResult result;
    peer.withFamily<SocialState>([&](SocialState& s) {
        SocialUser& owner = s.users[plan.owner];
        // At least one team is needed, because the friends are spread with a remainder by this
        // count.
        const int teams = std::max(1, plan.teams);
        for (int t = 0; t < teams; ++t) {
            const int64_t tid = t + 1;
            result.teams.push_back(tid);
            if (std::any_of(owner.teams.begin(), owner.teams.end(),
                            [tid](const SocialTeam& team) { return team.tid == tid; })) {
                continue;  // a team the user has already keeps its name
            }
            // The first five teams take the plain names. After that the names repeat with the
            // team's number added: t = 5 gives the first name followed by 6.
            owner.teams.push_back({tid, std::string(kTeamNames[static_cast<size_t>(t) %
                                                              kTeamNames.size()]) +
                                            (t >= static_cast<int>(kTeamNames.size())
                                                 ? std::to_string(t + 1)
                                                 : "")});
        }
        for (int i = 0; i < plan.friends; ++i) {
            const int64_t imid = plan.firstFriendImid + i;
            // The two indexes move at different speeds to mix the names, but the pairing repeats
            // after 60, so friends 0 and 60 share a name. From 120 on the index is appended.
            const std::string name =
                std::string(kFamilyNames[static_cast<size_t>(i) % kFamilyNames.size()]) +
                kGivenNames[static_cast<size_t>(i / 3) % kGivenNames.size()] +
                (i >= 120 ? std::to_string(i) : "");
            const int32_t status = presenceOf(i);
            s.persons[imid] = {{"nickname", name},
                               {"show_name", name},
                               {"status", std::to_string(status)},
                               {"personal_comment", kComments[static_cast<size_t>(i) % kComments.size()]},
                               {"friend_relation", "3"}};
            // Statuses 1 to 4 count as present throughout this code, so the online set must agree
            // with the status just stored.
            if (status >= 1 && status <= 4) {
                s.online.insert(imid);
            }
            // Team ids start at 1: with three teams, friends 0, 1, 2 and 3 go to teams 1, 2, 3 and
            // 1.
            owner.friends.push_back({imid, (i % teams) + 1, true, ""});
            result.friends.push_back(imid);
            // An account name of letters only ("friend" and the index in the letters a to j),
            // so that a search for a number or a name never meets it.
            std::string account = "friend";
            // Each decimal digit is shifted to a letter, so index 12 becomes "friendbc".
            for (const char digit : std::to_string(i))
                account += static_cast<char>('a' + (digit - '0'));
            // A name the person already has is kept.
            s.accountNames.try_emplace(imid, account);
        }
        // These are users with their own lists, so the friendship is entered on both sides, and
        // each gets a team 1 for the owner to belong to.
        for (int64_t other : plan.alsoFriends) {
            owner.friends.push_back({other, 1, true, ""});
            s.users[other].teams.push_back({1, kTeamNames[0]});
            s.users[other].friends.push_back({plan.owner, 1, true, ""});
            s.online.insert(other);
        }
        for (int g = 0; g < plan.groups; ++g) {
            SocialGroup group;
            group.name = std::string("项目群 ") + static_cast<char>('A' + g % 26);
            // The owner owns every other group; in the others a friend does.
            group.owner = g % 2 == 0 ? plan.owner
                                     : (result.friends.empty() ? plan.owner : result.friends[0]);
            group.members.push_back(plan.owner);
            // The first friend, who owns the odd-numbered groups, is always within this limit, so
            // a group's owner is also a member.
            for (size_t i = 0; i < result.friends.size() && i < 8; ++i) {
                group.members.push_back(result.friends[i]);
            }
            for (int64_t other : plan.alsoFriends) {
                group.members.push_back(other);
            }
            // Every third group, starting with g = 2, gets scheme 4.
            group.scheme = g % 3 == 2 ? 4 : 1;
            const int64_t gid = s.nextGroupId++;
            s.groups[gid] = group;
            result.groups.push_back(gid);
        }
        for (int d = 0; d < plan.topics; ++d) {
            SocialTopic topic;
            topic.name = std::string("讨论组 ") + std::to_string(d + 1);
            topic.owner = plan.owner;
            topic.members.push_back(plan.owner);
            for (size_t i = 0; i < result.friends.size() && i < 4; ++i) {
                topic.members.push_back(result.friends[i]);
            }
            // Each later topic is one second newer, which gives the topics a definite order by
            // activity.
            topic.lastActive = 1700000000 + d;
            const int64_t tid = s.nextTopicId++;
            s.topics[tid] = topic;
            result.topics.push_back(tid);
        }
        return 0;
    });
    return result;
}

// Reads up to four comma-separated numbers in the order friends, teams, groups, topics. "50,4"
// sets the first two and leaves the others as the caller had them. An empty part, trailing text or
// a number outside 0 to 100000 fails, and the plan is written only after every check, so failure
// leaves it unchanged. A team count of 0 becomes 1.
bool parseSeedPlan(const std::string& text, SeedPlan& plan) {
    std::vector<int> numbers;
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, ',')) {
        char* end = nullptr;
        const long value = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || end == nullptr || *end != '\0' || value < 0 || value > 100000) {
            return false;
        }
        numbers.push_back(static_cast<int>(value));
    }
    if (numbers.empty() || numbers.size() > 4) {
        return false;
    }
    plan.friends = numbers[0];
    if (numbers.size() > 1) plan.teams = std::max(1, numbers[1]);
    if (numbers.size() > 2) plan.groups = numbers[2];
    if (numbers.size() > 3) plan.topics = numbers[3];
    return true;
}

// Updates the stored status and the online set together, since userLeft consults both; a status
// outside 1 to 4 removes the person from the set.
void setPresence(WirePeer& peer, int64_t imid, int32_t status) {
    peer.withFamily<SocialState>([&](SocialState& s) {
        // Presence is not kept: only a person without a record gets one made (and kept).
        auto* person = s.persons.unkept(imid);
        (person ? *person : s.persons[imid])["status"] = std::to_string(status);
        if (status >= 1 && status <= 4) {
            s.online.insert(imid);
        } else {
            s.online.erase(imid);
        }
        return 0;
    });
}

// Announces a departure only for someone who still counts as present, so a user already offline
// causes no second notice. The online set is asked first, then the stored status; a missing record
// or status counts as absent.
void userLeft(WirePeer& peer, int64_t user) {
    constexpr int32_t kOffline = 5;
    const bool present = peer.withFamily<SocialState>([&](SocialState& s) {
        if (s.online.count(user) > 0) {
            return true;
        }
        const auto person = s.persons.find(user);
        if (person == s.persons.end()) {
            return false;
        }
        const auto status = person->second.find("status");
        const int value = status == person->second.end() ? 0 : std::atoi(status->second.c_str());
        return value >= 1 && value <= 4;
    });
    if (present) {
        notifyPresence(peer, user, kOffline);
    }
}

// Only 1 to 3 are announced as given; anything else, including 4, is stored and announced as 5.
void userArrived(WirePeer& peer, int64_t user, int32_t status) {
    notifyPresence(peer, user, status >= 1 && status <= 3 ? status : 5);
}

void notifyPresence(WirePeer& peer, int64_t imid, int32_t status) {
    setPresence(peer, imid, status);
    const std::string notice =
        textPacket("contact 1.0 N " + std::to_string(peer.nextPushSequence()),
                   {{"method", "notify"}},
                   "<contact" + xmlAttribute("imid", std::to_string(imid)) +
                       xmlAttribute("status", std::to_string(status)) + "/>");
    // Recipients are collected first and served after withFamily returns. All of them get the same
    // notice text, with the one sequence number taken above.
    std::vector<int64_t> friends;
    peer.withFamily<SocialState>([&](SocialState& s) {
        for (auto& [uid, user] : s.users) {
            const bool isFriend =
                std::any_of(user.friends.begin(), user.friends.end(),
                            [imid](const SocialFriend& f) { return f.imid == imid; });
            if (isFriend) {
                friends.push_back(uid);
            }
        }
        return 0;
    });
    for (int64_t each : friends) {
        deliverPresenceNotice(peer, each, imid, notice);
    }
}

}  // namespace quenda::peer
