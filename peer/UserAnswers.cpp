// The user family: the user query, whose answer carries the account's key and profile.
#include <cstdlib>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/ProfileAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

void answerQuery(WirePeer& peer, const PeerRequest& request) {
    const std::string key =
        peer.withFamily<PeerLoginScript>([](const PeerLoginScript& s) { return s.userQueryKey; });
    std::string body = "<user><account";
    if (!key.empty()) {
        body += xmlAttribute("key", key);
    }
    const std::string uid = request.header.getHeadValue("uid");
    body += profileAttributes(peer, std::strtoll(uid.c_str(), nullptr, 10));
    body += " /></user>";
    request.reply(
        textPacket("user 1.0 A " + request.sequence, {{"code", "200"}, {"method", "query"}}, body));
}

}  // namespace

void registerUserAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "user", "query", answerQuery);
}

}  // namespace quenda::peer
