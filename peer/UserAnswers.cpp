// The user family: the user query, whose answer carries the account's key and profile.
#include <cstdlib>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/ProfileAnswers.h"
#include "peer/SocialAnswers.h"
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
    const int64_t id = std::strtoll(uid.c_str(), nullptr, 10);
    const std::string profile = profileAttributes(peer, id);
    // The account name the user signed in with, unless the profile gives one.
    if (profile.find(" korvaid=") == std::string::npos) {
        const std::string account = peer.withFamily<SocialState>([id](SocialState& s) {
            auto it = s.accountNames.find(id);
            return it != s.accountNames.end() ? it->second : std::string();
        });
        if (!account.empty())
            body += xmlAttribute("korvaid", account);
    }
    body += profile;
    body += " /></user>";
    request.reply(
        textPacket("user 1.0 A " + request.sequence, {{"code", "200"}, {"method", "query"}}, body));
}

}  // namespace

void registerUserAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "user", "query", answerQuery);
}

}  // namespace quenda::peer
