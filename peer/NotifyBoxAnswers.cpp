/*
 * Friend requests, group applications and group transfers are played out here between users of the
 * peer. Calls from the test side put a request into the shared SocialState where one is kept and
 * push the notice to whoever has to decide. The deciding user's acknowledgement then comes in as a
 * group request, is logged, checked against that state and answered. An accepted or refused
 * application ends with a push to the people it concerns, so applyToGroup has to come before a
 * join_ack that is to succeed.
 */
#include "peer/NotifyBoxAnswers.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "core/engine/BaseResponse.h"
#include "peer/GroupNoticePushes.h"
#include "peer/PeerRequestText.h"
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
    // The "N" packet carries a sequence number drawn from the peer, whereas an answer repeats the
    // sequence of its request.
    deliverSocialNotice(peer, uid,
                        textPacket(family + " 1.0 N " + std::to_string(peer.nextPushSequence()),
                                   {{"method", method}}, body));
}

void reply(const PeerRequest& request, int code, const std::string& method) {
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", method}}));
}

// Records the request and its route; the code the state forces on the pair, if any.
std::optional<int> recordGroupAnswer(WirePeer& peer, const PeerRequest& request,
                                     const std::string& method) {
    // Runs before any decision, so a request that is refused or gets a forced code is still logged
    // and still refreshes the user's route. A forced code stays in the table and applies to every
    // later request of that method until the entry is changed.
    return peer.withFamily<SocialState>([&](SocialState& s) -> std::optional<int> {
        s.routes[request.user] = socialRouteOf(request);
        s.requests.emplace_back(request.bytes.begin(), request.bytes.end());
        auto it = s.codes.find("group " + method);
        return it == s.codes.end() ? std::nullopt : std::optional<int>(it->second);
    });
}

// The attribute `name` of the body's first element.
std::string attributeOf(std::string_view body, const std::string& name) {
    // The leading space keeps a name from matching the tail of a longer one: "id" does not match
    // inside `gid="5"`. In `<a gid="5" agree="1"/>` the name "agree" yields "1". A missing
    // attribute or an unclosed quote yields an empty string, and the value is returned as written,
    // without decoding entities.
    const std::string key = " " + name + "=\"";
    const size_t at = body.find(key);
    if (at == std::string_view::npos)
        return {};
    const size_t start = at + key.size();
    const size_t end = body.find('"', start);
    return end == std::string_view::npos ? std::string() : std::string(body.substr(start, end - start));
}

void answerTransferAck(WirePeer& peer, const PeerRequest& request) {
    // Nothing about the group changes here: the answer is the forced code or 200.
    reply(request, recordGroupAnswer(peer, request, "transfer_ack").value_or(200), "transfer_ack");
}

// Settles one application: checks the group, the right to decide and the waiting request, then
// changes the group, replies to the decider and pushes the outcome.
void answerJoinAck(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = request.user;
    // A forced code ends the matter before the group is looked at, so the application keeps
    // waiting and nobody is notified.
    if (const auto forced = recordGroupAnswer(peer, request, "join_ack")) {
        reply(request, *forced, "join_ack");
        return;
    }
    const int64_t gid = toInt(request.header.getHeadValue("gid"));
    const std::string body = bodyOf(request);
    const int64_t applicant = toInt(attributeOf(body, "imid"));
    const int64_t seq = toInt(attributeOf(body, "req_seq_id"));
    // Anything but "1", a missing attribute included, counts as a refusal.
    const bool agree = attributeOf(body, "agree") == "1";
    // Filled only when the answer is taken; after a 481 it stays empty and the loop at the end
    // pushes nothing.
    std::vector<int64_t> told;
    const bool taken = peer.withFamily<SocialState>([&](SocialState& s) {
        const auto it = s.groups.find(gid);
        if (it == s.groups.end())
            return false;
        const SocialGroup& asked = it->second;
        const auto& managers = asked.managers;
        // The owner may decide without being listed among the managers.
        if (asked.owner != uid && std::find(managers.begin(), managers.end(), uid) == managers.end())
            return false;
        // Both the applicant and the sequence id must match. If user 7 applied with id 1 and again
        // with id 2, only id 2 is still kept, so an answer to id 1 gets 481.
        const auto kept = std::find_if(
            asked.joinRequests.begin(), asked.joinRequests.end(),
            [&](const SocialJoinRequest& r) { return r.applicant == applicant && r.reqSeqId == seq; });
        if (kept == asked.joinRequests.end())
            return false;
        SocialGroup& group = s.groups.change(gid);  // a refusal above changes nothing
        // Answered: the applicant's request ends (with any an older peer kept beside it).
        std::erase_if(group.joinRequests,
                      [&](const SocialJoinRequest& r) { return r.applicant == applicant; });
        // An applicant who is already a member is not added twice, and memberStamp moves only when
        // the list really grows.
        if (agree && std::find(group.members.begin(), group.members.end(), applicant) ==
                         group.members.end()) {
            group.members.push_back(applicant);
            ++group.memberStamp;
        }
        // Taken after the insertion, so on agreement the new member is told too: members {1, 2}
        // and applicant 3 give {1, 2, 3}. A refusal is told to the applicant alone.
        told = agree ? group.members : std::vector<int64_t>{applicant};
        return true;
    });
    // 481: handled elsewhere (by another manager, or never asked).
    reply(request, taken ? 200 : 481, "join_ack");
    // Works on the copied list, after the state callback has returned and the decider has been
    // answered.
    for (const int64_t member : told)
        pushJoinAnswer(peer, member, gid, applicant, uid, agree);
}

}  // namespace

void askAsFriend(WirePeer& peer, int64_t from, int64_t to, const std::string& note) {
    // Read once, so the stored request and the notice carry the same time.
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

void applyToGroup(WirePeer& peer, int64_t groupId, int64_t applicant, int64_t reqSeqId,
                  const std::string& note, int64_t time) {
    // A time of 0 means now. The record is built once, so the notices repeat exactly the id and
    // time that are stored.
    const SocialJoinRequest kept{applicant, reqSeqId, note, time != 0 ? time : nowSeconds()};
    std::vector<int64_t> managers;
    peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.changeFind(groupId);
        // For an unknown group nothing is stored and the list of managers stays empty, so no
        // notice goes out.
        if (it == s.groups.end())
            return 0;
        // One waiting request an applicant: asking again replaces the earlier one (whose card,
        // answered later, is handled elsewhere), so asking over and over grows nothing.
        auto& requests = it->second.joinRequests;
        std::erase_if(requests,
                      [&](const SocialJoinRequest& r) { return r.applicant == applicant; });
        requests.push_back(kept);
        // The owner comes first and is skipped among the managers, so an owner listed in both
        // places gets one notice: owner 1 with managers {1, 2} gives {1, 2}.
        managers.push_back(it->second.owner);
        for (const int64_t manager : it->second.managers)
            if (manager != it->second.owner)
                managers.push_back(manager);
        return 0;
    });
    for (const int64_t manager : managers)
        pushTo(peer, manager, "group", "join_notify",
               "<join_notify" + xmlAttribute("gid", std::to_string(groupId)) +
                   xmlAttribute("req_seq_id", std::to_string(kept.reqSeqId)) +
                   xmlAttribute("applicant", std::to_string(applicant)) +
                   xmlAttribute("time", std::to_string(kept.time)) +
                   xmlAttribute("request_note", note) + "/>");
}

// Only sends the notice; the offer is not recorded in the state, and a later transfer_ack is not
// checked against it.
void offerGroup(WirePeer& peer, int64_t groupId, int64_t to, int64_t reqSeqId) {
    pushTo(peer, to, "group", "transfer_notify",
           "<transfer_notify" + xmlAttribute("gid", std::to_string(groupId)) +
               xmlAttribute("req_seq_id", std::to_string(reqSeqId)) + "/>");
}

void registerNotifyBoxAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "group", "join_ack", answerJoinAck);
    addSignedInAnswer(map, "group", "transfer_ack", answerTransferAck);
}

}  // namespace quenda::peer
