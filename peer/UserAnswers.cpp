// The user family: the user query, whose answer carries the account's key and profile.
#include <map>
#include <string>

#include "core/engine/BaseResponse.h"
#include "peer/LoginAnswers.h"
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
    // The user signed in on the connection: the answer carries that user's key and profile.
    const int64_t uid = request.user;
    // An account of the sign-in has its name, a nickname and a mail address from the start; the
    // nickname others see of it, when the peer was told one. Any other person the peer knows by
    // an account name (a seeded friend, a findable person) has that name.
    std::map<std::string, std::string> defaults;
    if (const auto account = peerAccountById(peer, uid)) {
        defaults = peerAccountRecord(*account);
        const auto nickname = peer.withFamily<SocialState>([uid](SocialState& s) {
            auto it = s.persons.find(uid);
            return it == s.persons.end() || !it->second.count("nickname")
                       ? std::string()
                       : it->second.at("nickname");
        });
        if (!nickname.empty())
            defaults["nickname"] = nickname;
    } else {
        const std::string name = peer.withFamily<SocialState>([uid](SocialState& s) {
            auto it = s.accountNames.find(uid);
            return it != s.accountNames.end() ? it->second : std::string();
        });
        if (!name.empty())
            defaults["korvaid"] = name;
    }
    body += profileAttributes(peer, uid, defaults);
    body += " /></user>";
    request.reply(
        textPacket("user 1.0 A " + request.sequence, {{"code", "200"}, {"method", "query"}}, body));
}

}  // namespace

void registerUserAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "user", "query", answerQuery);
}

}  // namespace quenda::peer
