#include "peer/NotifyBoxAnswers.h"

#include <chrono>

#include "core/engine/BaseResponse.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Pushes a notice to the user, or keeps it until the user next speaks.
void pushTo(WirePeer& peer, int64_t uid, const std::string& family, const std::string& method,
            const std::string& body) {
    deliverSocialNotice(peer, uid,
                        textPacket(family + " 1.0 N " + std::to_string(peer.nextPushSequence()),
                                   {{"method", method}}, body));
}

void answerGroup(WirePeer& peer, const PeerRequest& request, const std::string& method) {
    const int64_t uid = request.user;
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        s.routes[uid] = socialRouteOf(request);
        s.requests.emplace_back(request.bytes.begin(), request.bytes.end());
        auto it = s.codes.find("group " + method);
        return it == s.codes.end() ? 200 : it->second;
    });
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", method}}));
}

}  // namespace

void askAsFriend(WirePeer& peer, int64_t from, int64_t to, const std::string& note) {
    const int64_t time = nowSeconds();
    peer.withFamily<SocialState>([&](SocialState& s) {
        s.users[to].askedBy[from] = time;
        return 0;
    });
    pushTo(peer, to, "friend", "add_notify",
           "<add_notify" + xmlAttribute("type", "0") + xmlAttribute("imid", std::to_string(from)) +
               xmlAttribute("time", std::to_string(time)) + xmlAttribute("request_note", note) +
               xmlAttribute("auto_validate", "0") + "/>");
}

void applyToGroup(WirePeer& peer, int64_t groupId, int64_t applicant, int64_t manager,
                  int64_t reqSeqId, const std::string& note, int64_t time) {
    pushTo(peer, manager, "group", "join_notify",
           "<join_notify" + xmlAttribute("gid", std::to_string(groupId)) +
               xmlAttribute("req_seq_id", std::to_string(reqSeqId)) +
               xmlAttribute("applicant", std::to_string(applicant)) +
               xmlAttribute("time", std::to_string(time != 0 ? time : nowSeconds())) +
               xmlAttribute("request_note", note) + "/>");
}

void offerGroup(WirePeer& peer, int64_t groupId, int64_t to, int64_t reqSeqId) {
    pushTo(peer, to, "group", "transfer_notify",
           "<transfer_notify" + xmlAttribute("gid", std::to_string(groupId)) +
               xmlAttribute("req_seq_id", std::to_string(reqSeqId)) + "/>");
}

void registerNotifyBoxAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "group", "join_ack", [](WirePeer& peer, const PeerRequest& request) {
        answerGroup(peer, request, "join_ack");
    });
    addSignedInAnswer(map, "group", "transfer_ack", [](WirePeer& peer, const PeerRequest& request) {
        answerGroup(peer, request, "transfer_ack");
    });
}

}  // namespace quenda::peer
