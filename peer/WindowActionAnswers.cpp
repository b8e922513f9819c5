#include "peer/WindowActionAnswers.h"

#include <charconv>
#include <string>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

int64_t toInt(const std::string& text) {
    int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

void answerGroupDisband(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = toInt(request.header.getHeadValue("uid"));
    const int64_t gid = toInt(request.header.getHeadValue("gid"));
    int code = peer.withFamily<WindowActionState>([&](WindowActionState& s) {
        auto it = s.disbandCode.find(gid);
        if (it == s.disbandCode.end())
            return 0;
        const int scripted = it->second;
        s.disbandCode.erase(it);
        return scripted;
    });
    if (code == 0) {
        code = peer.withFamily<SocialState>([&](SocialState& s) {
            auto it = s.groups.find(gid);
            if (it == s.groups.end())
                return 404;
            if (it->second.owner != uid)
                return 403;
            s.groups.erase(it);
            return 200;
        });
        if (code == 200)
            peer.withFamily<WindowActionState>(
                [&](WindowActionState& s) { s.disbanded.push_back(gid); });
    }
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", "disband"}}, ""));
}

}  // namespace

void scriptDisbandCode(WirePeer& peer, int64_t gid, int code) {
    peer.withFamily<WindowActionState>([&](WindowActionState& s) { s.disbandCode[gid] = code; });
}

std::vector<int64_t> disbandedGroups(WirePeer& peer) {
    return peer.withFamily<WindowActionState>([](WindowActionState& s) { return s.disbanded; });
}

void registerWindowActionAnswers(PeerAnswerMap& map) {
    addPeerAnswer(map, "group", "disband", answerGroupDisband);
}

}  // namespace quenda::peer
