/*
 * Names the chat a stored message is filed under for one reader, and collects the shared chats of
 * a user by searching the member lists in SocialState. Both give WireChat pairs, so their results
 * can be compared directly.
 */
#include "peer/SharedChats.h"

#include <algorithm>

#include "peer/MessageAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {

WireChat chatOfMessage(const StoredPeerMessage& message, int64_t reader) {
    if (message.type == kWireGroupChat || message.type == kWireTopicChat) {
        return {message.type, message.to};
    }
    // For a message from 7 to 9, reader 7 gets chat 9 and reader 9 gets chat 7.
    return {kWirePersonChat, message.from == reader ? message.to : message.from};
}

std::vector<WireChat> sharedChatsOf(WirePeer& peer, int64_t uid) {
    return peer.withFamily<SocialState>([uid](SocialState& s) {
        std::vector<WireChat> chats;
        auto isMember = [uid](const std::vector<int64_t>& members) {
            return std::find(members.begin(), members.end(), uid) != members.end();
        };
        // Groups come first, then discussion groups.
        for (const auto& [gid, group] : s.groups) {
            if (isMember(group.members)) {
                chats.emplace_back(kWireGroupChat, gid);
            }
        }
        for (const auto& [tid, topic] : s.topics) {
            if (isMember(topic.members)) {
                chats.emplace_back(kWireTopicChat, tid);
            }
        }
        return chats;
    });
}

}  // namespace quenda::peer
