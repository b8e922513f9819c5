/*
 * Builds a large group straight in the peer's SocialState within a single withFamily call: the
 * owner first, then alsoMembers, then the generated persons. Only the generated persons are
 * entered in the directory here. The limit and the member stamp are derived from the finished
 * member list, so they have to be set after the last member is added.
 */
#include "peer/ComposeAnswers.h"

#include <array>
#include <string>

#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

constexpr std::array<const char*, 12> kFamilies = {"王", "李", "张", "刘", "陈", "杨",
                                                   "赵", "黄", "周", "吴", "徐", "孙"};
constexpr std::array<const char*, 10> kGiven = {"伟", "芳", "娜", "敏", "静",
                                                "磊", "洋", "艳", "勇", "军"};

}  // namespace

int64_t addLargeGroup(WirePeer& peer, int64_t owner, int count,
                      const std::vector<int64_t>& alsoMembers, int64_t firstImid) {
    return peer.withFamily<SocialState>([&](SocialState& s) {
        SocialGroup group;
        group.name = "大群";
        group.owner = owner;
        group.members.push_back(owner);
        for (int64_t other : alsoMembers)
            group.members.push_back(other);
        for (int i = 0; i < count; ++i) {
            const int64_t imid = firstImid + i;
            // The family name moves on with each i and the given name every 12, so 13 gives 李芳13.
            // The pairs repeat after 120 persons, and the number keeps the names distinct.
            const std::string name = std::string(kFamilies[static_cast<size_t>(i) % kFamilies.size()]) +
                                     kGiven[static_cast<size_t>(i / 12) % kGiven.size()] +
                                     std::to_string(i);
            s.persons[imid] = {{"nickname", name}, {"show_name", name}, {"status", "5"}};
            group.members.push_back(imid);
        }
        // With 500 new members, 2 others and the owner the size is 503, so the limit is 603 and
        // the stamp 1700000503.
        group.memberLimit = group.members.size() + 100;
        group.memberStamp = 1700000000 + static_cast<int64_t>(group.members.size());
        // The first new member has a card (a card answer carries at least one).
        if (count > 0)
            group.cards[firstImid] = "<card name=\"" + s.persons[firstImid]["nickname"] + "\"/>";
        const int64_t gid = s.nextGroupId++;
        s.groups[gid] = group;
        return gid;
    });
}

}  // namespace quenda::peer
