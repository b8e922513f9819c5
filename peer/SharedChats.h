#pragma once

// Which chat a message the server holds belongs to, as one of its readers sees it, and the
// groups and discussion groups a user reads: what the recent chats and their last messages are
// made of.
#include <cstdint>
#include <utility>
#include <vector>

namespace quenda::peer {

class WirePeer;
struct StoredPeerMessage;

// A chat as the wire names it: its chat type and id.
using WireChat = std::pair<int32_t, int64_t>;

inline constexpr int32_t kWirePersonChat = 1;
inline constexpr int32_t kWireGroupChat = 2;
inline constexpr int32_t kWireTopicChat = 6;

// A group's or discussion group's message belongs to that chat; any other to the person chat
// with whoever of its two ends is not `reader`.
WireChat chatOfMessage(const StoredPeerMessage& message, int64_t reader);

// The groups and discussion groups `uid` is a member of.
std::vector<WireChat> sharedChatsOf(WirePeer& peer, int64_t uid);

}  // namespace quenda::peer
