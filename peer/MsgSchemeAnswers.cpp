#include "peer/MsgSchemeAnswers.h"

#include <algorithm>
#include <string_view>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

// The scheme attribute of the request's body `<msg_scheme scheme="n"/>`; 0 when missing.
int32_t schemeOf(const PeerRequest& request) {
    const std::string_view text(reinterpret_cast<const char*>(request.bytes.data()),
                                request.bytes.size());
    const size_t cut = text.find("\r\n\r\n");
    if (cut == std::string_view::npos)
        return 0;
    const std::string_view body = text.substr(cut + 4);
    const std::string_view key = " scheme=\"";
    const size_t at = body.find(key);
    if (at == std::string_view::npos)
        return 0;
    const size_t start = at + key.size();
    const size_t end = body.find('"', start);
    return end == std::string_view::npos
               ? 0
               : static_cast<int32_t>(toInt(body.substr(start, end - start)));
}

// A member's own message scheme of a group or topic: another member's stays as it was. Anyone
// else is answered as for a group or topic that does not exist.
void answerSetScheme(WirePeer& peer, const PeerRequest& request, const std::string& family) {
    const int64_t uid = request.user;
    // Kept with the other requests the peer took, for tests that count what was sent.
    peer.withFamily<SocialState>([&](SocialState& s) {
        s.requests.emplace_back(request.bytes.begin(), request.bytes.end());
        return 0;
    });
    const bool group = family == "group";
    const int64_t id = toInt(request.header.getHeadValue(group ? "gid" : "topic_id"));
    const int32_t scheme = schemeOf(request);
    int code = peer.withFamily<MsgSchemeState>([&](MsgSchemeState& s) {
        auto it = s.refuseNext.find(family);
        if (it == s.refuseNext.end())
            return 0;
        const int scripted = it->second;
        s.refuseNext.erase(it);
        return scripted;
    });
    if (code == 0) {
        code = peer.withFamily<SocialState>([&](SocialState& s) {
            // Only a member's own setting changes; a refusal marks nothing for the state file.
            const auto take = [&](auto& rows, int missing) {
                const auto found = rows.find(id);
                if (found == rows.end())
                    return missing;
                const auto& members = found->second.members;
                if (std::find(members.begin(), members.end(), uid) == members.end())
                    return missing;
                rows.change(id).schemes[uid] = scheme;
                return 200;
            };
            return group ? take(s.groups, 455) : take(s.topics, 404);
        });
        if (code == 200)
            peer.withFamily<MsgSchemeState>(
                [&](MsgSchemeState& s) { s.changes.push_back({family, id, scheme}); });
    }
    const std::string first = group ? "group 1.0 A " : "topic 3.1 A ";
    request.reply(textPacket(first + request.sequence,
                             {{"code", std::to_string(code)}, {"method", "set_msg_scheme"}}, ""));
}

}  // namespace

std::vector<MsgSchemeChange> msgSchemeChanges(WirePeer& peer) {
    return peer.withFamily<MsgSchemeState>([](MsgSchemeState& s) { return s.changes; });
}

void refuseNextMsgScheme(WirePeer& peer, const std::string& family, int code) {
    peer.withFamily<MsgSchemeState>([&](MsgSchemeState& s) { s.refuseNext[family] = code; });
}

void registerMsgSchemeAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "group", "set_msg_scheme",
                  [](WirePeer& peer, const PeerRequest& request) {
                      answerSetScheme(peer, request, "group");
                  });
    addSignedInAnswer(map, "topic", "set_msg_scheme",
                  [](WirePeer& peer, const PeerRequest& request) {
                      answerSetScheme(peer, request, "topic");
                  });
}

}  // namespace quenda::peer
