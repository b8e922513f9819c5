#pragma once

#include <cstdint>
#include <string>

namespace quenda::peer {

class WirePeer;

// Notices the server pushes that are no answer to a request of the one who hears them.

// `uid` took a new portrait: the person record answers `head` from now on, and `to` hears the
// contact notice naming the changed field (as a friend's client does).
void pushPortraitChanged(WirePeer& peer, int64_t to, int64_t uid, const std::string& head);

// The discussion group was disbanded: the topic notice to `to`, with the group's id and name in
// its body and the chat line's server id in the header.
void pushTopicDisbanded(WirePeer& peer, int64_t to, int64_t topicId, const std::string& name,
                        int64_t sBasemsgid);

}  // namespace quenda::peer
