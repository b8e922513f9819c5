/*
 * Fills an account with chats to look at: person and group messages, pin notices and followed
 * service accounts. seedConversations takes its ids from a SeedResult, so the directory has to be
 * seeded first. Messages go in through injectPeerMessage, while pin notices are appended to the
 * owner's waiting list in SocialState, which the owner's next social request empties.
 * seedServiceAccounts works on its own and touches only the public accounts.
 */
#include "peer/SeedConversations.h"

#include <algorithm>
#include <array>
#include <string>

#include "peer/MessageAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/PeerPublicAccounts.h"
#include "peer/SeedAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {

namespace {

constexpr std::array<const char*, 6> kLines = {"周五的评审改到下午三点", "文件已经发你邮箱了",
                                               "收到，谢谢", "明天上午十点开会",
                                               "报销单签好了", "晚上一起吃饭吗"};
constexpr int32_t kPersonChat = 1;
constexpr int32_t kGroupChat = 2;

std::string textMessage(const std::string& text) {
    return "<msg><text" + xmlAttribute("c", text) + "/></msg>";
}

}  // namespace

SeededChats seedConversations(WirePeer& peer, int64_t owner, const SeedResult& seeded, int chats,
                              int pinned, int groupChats) {
    SeededChats result;
    // A negative count is raised to 0 before the cast; cast directly, -1 would become a huge
    // size_t and select every friend.
    const size_t people = std::min(seeded.friends.size(), static_cast<size_t>(std::max(0, chats)));
    for (size_t i = 0; i < people; ++i) {
        // The lines repeat when there are more chats than texts: the seventh friend (i = 6) gets
        // kLines[0] again.
        injectPeerMessage(peer, seeded.friends[i], owner, textMessage(kLines[i % kLines.size()]),
                          kPersonChat);
        result.persons.push_back(seeded.friends[i]);
    }
    // The first friend is a member of every seeded group.
    const size_t groups =
        seeded.friends.empty()
            ? 0
            : std::min(seeded.groups.size(), static_cast<size_t>(std::max(0, groupChats)));
    for (size_t i = 0; i < groups; ++i) {
        injectPeerMessage(peer, seeded.friends[0], seeded.groups[i],
                          textMessage("周会改到周四上午"), kGroupChat);
        result.groups.push_back(seeded.groups[i]);
    }
    // Pins are drawn from the chats just made, so a pinned chat has a message: with 6 chats, 8
    // requested pins become 6.
    const size_t pins = std::min(result.persons.size(), static_cast<size_t>(std::max(0, pinned)));
    std::vector<std::string> notices;
    for (size_t i = 0; i < pins; ++i) {
        const int64_t chat = result.persons[i];
        // set_time grows by one per pin (1700000000, 1700000001, ...), which keeps the pin order
        // readable from the notices.
        notices.push_back(textPacket(
            "user 1.0 N " + std::to_string(peer.nextPushSequence()), {{"method", "set_vip_notify"}},
            "<vip_info" + xmlAttribute("chat_id", std::to_string(chat)) +
                xmlAttribute("chat_type", std::to_string(kPersonChat)) +
                xmlAttribute("is_set", "1") +
                xmlAttribute("set_time", std::to_string(1700000000 + i)) + "/>"));
        result.pinned.push_back(chat);
    }
    // Appending keeps notices that were already waiting for the owner and puts the pins after
    // them.
    peer.withFamily<SocialState>([&](SocialState& s) {
        auto& waiting = s.waiting[owner];
        waiting.insert(waiting.end(), notices.begin(), notices.end());
        return 0;
    });
    return result;
}

std::vector<int64_t> seedServiceAccounts(PeerPublicAccounts& accounts, int count) {
    constexpr std::array<const char*, 4> kNames = {"天气预报", "公司通知", "差旅助手", "食堂菜单"};
    std::vector<int64_t> ids;
    for (int i = 0; i < count; ++i) {
        const int64_t puid = 9001 + i;
        // From the fifth account on, the names repeat with the index added, so i = 4 gives the
        // first name followed by 4.
        accounts.putAccount({puid, std::string(kNames[static_cast<size_t>(i) % kNames.size()]) +
                                       (i >= static_cast<int>(kNames.size()) ? std::to_string(i) : ""),
                             true, 1, i + 1});
        ids.push_back(puid);
    }
    return ids;
}

}  // namespace quenda::peer
