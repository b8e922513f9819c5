/*
 * Answers the requests to disband a group, to leave one and to ask whether one may be created, and
 * issues the challenge that can precede leaving. Each handler first asks WindowActionState for a
 * scripted or refusing code; only when there is none does it change the group in SocialState. The
 * result is then noted, the request answered, and the notices pushed last. The script functions
 * set what a later request finds, and the query functions return copies of what was recorded.
 */
#include "peer/WindowActionAnswers.h"

#include <algorithm>
#include <tuple>
#include <string>

#include "core/engine/BaseResponse.h"
#include "peer/GroupNoticePushes.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

void answerGroupDisband(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = request.user;
    const int64_t gid = toInt(request.header.getHeadValue("gid"));
    // Code 0 means that nothing was scripted and the group itself decides. A scripted code is used
    // up here and, even when it is 200, leaves the group and the list of disbanded groups as they
    // were.
    int code = peer.withFamily<WindowActionState>([&](WindowActionState& s) {
        auto it = s.disbandCode.find(gid);
        if (it == s.disbandCode.end())
            return 0;
        const int scripted = it->second;
        s.disbandCode.erase(it);
        return scripted;
    });
    std::vector<int64_t> members;
    std::string name;
    if (code == 0) {
        code = peer.withFamily<SocialState>([&](SocialState& s) {
            auto it = s.groups.find(gid);
            if (it == s.groups.end())
                return 404;
            if (it->second.owner != uid)
                return 403;
            // Copied out before the erase, because the notices sent after the answer still need
            // the members and the name.
            members = it->second.members;
            name = it->second.name;
            s.groups.erase(it);
            return 200;
        });
        if (code == 200)
            peer.withFamily<WindowActionState>(
                [&](WindowActionState& s) { s.disbanded.push_back(gid); });
    }
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", "disband"}}, ""));
    // Every member hears of it, the owner too (on the owner's other connections).
    for (const int64_t member : members)
        pushDisbanded(peer, member, gid, name);
}

// Leaving: a scripted code first, then the code of the challenge (when one is asked for), then
// the member leaves and is told, as the members who stay are; the owner cannot leave.
void answerGroupQuit(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = request.user;
    const int64_t gid = toInt(request.header.getHeadValue("gid"));
    const std::string sent = request.header.getHeadValue("v_code");
    int code = peer.withFamily<WindowActionState>([&](WindowActionState& s) {
        // Noted before any decision, so the list also holds the codes of requests that a scripted
        // answer or a mismatch refuses.
        s.quitCodesSent.push_back(sent);
        if (auto it = s.scriptedQuit.find(gid); it != s.scriptedQuit.end()) {
            const int scripted = it->second;
            s.scriptedQuit.erase(it);
            return scripted;
        }
        // A leave without a challenge is taken (the protocol tests leave directly); after a
        // challenge the code must match.
        if (s.quitNeedsCode && s.quitChallenges > 0 && sent != s.quitCode)
            return 410;
        // The challenge count is for the whole peer and does not go back. With quitNeedsCode set
        // and the code "7xk2", a leave carrying "7xk3" passes this step while the count is 0 and
        // gets 410 once it is 1.
        return 0;
    });
    std::vector<int64_t> staying;
    if (code == 0) {
        code = peer.withFamily<SocialState>([&](SocialState& s) {
            auto it = s.groups.changeFind(gid);
            if (it == s.groups.end())
                return 404;
            auto& members = it->second.members;
            if (std::find(members.begin(), members.end(), uid) == members.end())
                return 404;
            if (it->second.owner == uid)
                return 403;
            // The stamp moves with the list, so a holder of the older stamp can tell that the
            // members changed. The copy taken afterwards no longer contains the leaver, who gets a
            // notice separately.
            std::erase(members, uid);
            ++it->second.memberStamp;
            staying = members;
            return 200;
        });
        if (code == 200)
            peer.withFamily<WindowActionState>(
                [&](WindowActionState& s) { s.quits.emplace_back(gid, uid); });
    }
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", "quit"}}, ""));
    if (code == 200) {
        // The leaver's own connections drop the group on this notice.
        pushMemberQuit(peer, uid, gid, uid);
        for (const int64_t member : staying)
            pushMemberQuit(peer, member, gid, uid);
    }
}

void answerQueryCreate(WirePeer& peer, const PeerRequest& request) {
    // The permission code is the whole answer; the count lets a test see how often it was asked.
    const int code = peer.withFamily<WindowActionState>([](WindowActionState& s) {
        ++s.createQueries;
        return s.createPermission;
    });
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", "query_create"}}, ""));
}

}  // namespace

void answerQuitVerify(WirePeer& peer, const PeerRequest& request) {
    const auto [key, needsCode, code, answer] =
        peer.withFamily<WindowActionState>([](WindowActionState& s) {
            // Counted before the key is made, so the first key is "quit-key-1". A refused
            // challenge counts too and uses up a number.
            ++s.quitChallenges;
            return std::tuple{"quit-key-" + std::to_string(s.quitChallenges), s.quitNeedsCode,
                              s.quitCode, s.quitChallengeAnswer};
        });
    if (answer != 200) {
        request.reply(textPacket("security 2.0 A " + request.sequence,
                                 {{"code", std::to_string(answer)}, {"method", "verify"}}, ""));
        return;
    }
    std::string body = "<verify" + xmlAttribute("v_url", key) + xmlAttribute("v_time", "60") +
                       xmlAttribute("v_period", "300");
    // The code travels with the challenge only when the user need not type it; otherwise the
    // attribute is left out and the leave request must bring the code itself.
    if (!needsCode)
        body += xmlAttribute("v_code", code);
    request.reply(textPacket("security 2.0 A " + request.sequence,
                             {{"code", "200"}, {"method", "verify"}}, body + " />"));
}

// One code is kept per group: a second call before the next leave replaces the first.
void scriptQuitCode(WirePeer& peer, int64_t gid, int code) {
    peer.withFamily<WindowActionState>([&](WindowActionState& s) { s.scriptedQuit[gid] = code; });
}

WindowActionState windowActionState(WirePeer& peer) {
    // A copy, so the caller can read it at leisure; later requests do not show in it.
    return peer.withFamily<WindowActionState>([](WindowActionState& s) { return s; });
}

void scriptDisbandCode(WirePeer& peer, int64_t gid, int code) {
    peer.withFamily<WindowActionState>([&](WindowActionState& s) { s.disbandCode[gid] = code; });
}

std::vector<int64_t> disbandedGroups(WirePeer& peer) {
    return peer.withFamily<WindowActionState>([](WindowActionState& s) { return s.disbanded; });
}

void registerWindowActionAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "group", "disband", answerGroupDisband);
    addSignedInAnswer(map, "group", "quit", answerGroupQuit);
    addSignedInAnswer(map, "group", "query_create", answerQueryCreate);
}

}  // namespace quenda::peer
