/*
 * Puts test-controlled behaviour in front of answers that are already in the peer's answer map.
 * Registration replaces an entry with a wrapper that holds the earlier answer and calls it unless
 * the message is refused or the query dropped. The setters and the wrappers meet in one
 * ChatHistoryState kept by the peer, so a setting takes effect on the next request without
 * registering again.
 */
#include "peer/ChatHistoryAnswers.h"

#include <string_view>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

struct ChatHistoryState {
    ChatRefusals refusals;
    int gapFillsToDrop = 0;
    int gapFillsDropped = 0;
};

void refuse(const PeerRequest& request, int code) {
    request.reply(textPacket("msg " + request.header.version() + " A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", request.header.method()}}));
}

// The message request, refused when its body holds a refused word or link; else the answer
// registered before.
PeerAnswer refusing(PeerAnswer next) {
    return [next](WirePeer& peer, const PeerRequest& request) {
        // Works on a copy, so the search and the reply run outside the state access.
        const ChatRefusals refusals =
            peer.withFamily<ChatHistoryState>([](ChatHistoryState& s) { return s.refusals; });
        const std::string body = bodyOf(request);
        for (const auto& word : refusals.words) {
            // An empty text is skipped because find would match it in every body. Words are tried
            // before links, so a body that holds both is refused with 402.
            if (!word.empty() && body.find(word) != std::string_view::npos) {
                refuse(request, 402);
                return;
            }
        }
        for (const auto& link : refusals.links) {
            if (!link.empty() && body.find(link) != std::string_view::npos) {
                refuse(request, 401);
                return;
            }
        }
        if (next)
            next(peer, request);
    };
}

// The gap fill, left unanswered while drops are due; else the answer registered before.
PeerAnswer dropping(PeerAnswer next) {
    return [next](WirePeer& peer, const PeerRequest& request) {
        const bool drop = peer.withFamily<ChatHistoryState>([](ChatHistoryState& s) {
            // With a count of 2, two queries are dropped and the third reaches the earlier answer.
            // Zero or a negative count drops none.
            if (s.gapFillsToDrop <= 0)
                return false;
            --s.gapFillsToDrop;
            ++s.gapFillsDropped;
            return true;
        });
        if (!drop && next)
            next(peer, request);
    };
}

void wrap(PeerAnswerMap& map, const std::string& key, PeerAnswer (*wrapper)(PeerAnswer)) {
    auto it = map.find(key);
    // The earlier answer is copied out before the entry is overwritten. A key with no entry gives
    // an empty function, which is why the wrappers test `next` before calling it.
    PeerAnswer previous = it == map.end() ? PeerAnswer() : it->second;
    map[key] = wrapper(std::move(previous));
}

}  // namespace

// Runs after the message server's families: each answer here stands in front of theirs.
void registerChatHistoryAnswers(PeerAnswerMap& map) {
    wrap(map, "msg msg_request", refusing);
    wrap(map, "msg tmsg_request", refusing);
    wrap(map, "query get_diff_msgs", dropping);
}

void setChatRefusals(WirePeer& peer, const ChatRefusals& refusals) {
    peer.withFamily<ChatHistoryState>([&](ChatHistoryState& s) { s.refusals = refusals; });
}

void leaveGapFillsUnanswered(WirePeer& peer, int count) {
    // Replaces what is left of an earlier count instead of adding to it; the total of dropped
    // queries is not reset.
    peer.withFamily<ChatHistoryState>([&](ChatHistoryState& s) { s.gapFillsToDrop = count; });
}

int unansweredGapFills(WirePeer& peer) {
    return peer.withFamily<ChatHistoryState>([](ChatHistoryState& s) { return s.gapFillsDropped; });
}

}  // namespace quenda::peer
