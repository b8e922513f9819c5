#include "peer/ChatWindowAnswers.h"

#include <memory>
#include <string>

#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

struct ChatWindowState {
    std::function<void(std::function<void()> send)> historyHold;
};

}  // namespace

void holdNextHistoryReply(WirePeer& peer, std::function<void(std::function<void()> send)> hold) {
    peer.withFamily<ChatWindowState>([&](ChatWindowState& s) {
        s.historyHold = std::move(hold);
        return 0;
    });
}

PeerRequest withHeldHistoryReply(WirePeer& peer, const PeerRequest& request) {
    auto hold = peer.withFamily<ChatWindowState>(
        [](ChatWindowState& s) { return std::exchange(s.historyHold, nullptr); });
    PeerRequest held = request;
    if (hold) {
        held.reply = [reply = request.reply, hold](const std::string& text) {
            hold([reply, text] { reply(text); });
        };
    }
    return held;
}

}  // namespace quenda::peer
