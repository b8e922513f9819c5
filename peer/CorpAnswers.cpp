// The corporate family (see CorpAnswers.h).
#include "peer/CorpAnswers.h"

#include "peer/PeerFamily.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

void answerSearchStaffs(WirePeer& peer, const PeerRequest& request) {
    // Recording the request and copying out the scripted code and body happen in one step, so the
    // reply is built from copies.
    const auto [code, body] = peer.withFamily<CorpState>([&](CorpState& s) {
        s.requests.emplace_back(request.bytes.begin(), request.bytes.end());
        return std::make_pair(s.code, s.body);
    });
    // The answer repeats the request's sequence, and the body goes out whatever the scripted code
    // is.
    request.reply(textPacket("corp 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", "search_staffs"}}, body));
}

}  // namespace

void registerCorpAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "corp", "search_staffs", answerSearchStaffs);
}

}  // namespace quenda::peer
