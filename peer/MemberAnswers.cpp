// The member answers: group delete_member, add_manager and delete_manager, the security
// verification of type 15 and the topic create, add_member, delete_member and set_info answers,
// each followed by the notice the members get.
#include "peer/MemberAnswers.h"

#include <algorithm>
#include <functional>
#include <string_view>
#include <tuple>

#include "core/engine/BaseResponse.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/SocialAnswers.h"
#include "peer/WindowActionAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

// Tested before each append in answerGroupManagers: with 19 administrators another one goes in,
// with 20 the next new one is answered 402. setGroupManagers stores its list without looking at
// this limit.
constexpr size_t kMaxManagers = 20;

// The imid attributes of every element of a body, in order.
std::vector<int64_t> imidsOf(std::string_view body) {
    std::vector<int64_t> ids;
    // The leading space keeps an attribute whose name merely ends in imid from matching. The
    // element's tag is not looked at, and an id that appears twice is returned twice, so callers
    // that need distinct members must filter the list themselves.
    const std::string_view key = " imid=\"";
    for (size_t at = body.find(key); at != std::string_view::npos; at = body.find(key, at + 1)) {
        const size_t start = at + key.size();
        const size_t end = body.find('"', start);
        // A value without its closing quote ends the scan; the ids found before it are still
        // returned.
        if (end == std::string_view::npos)
            break;
        ids.push_back(toInt(body.substr(start, end - start)));
    }
    return ids;
}

// Gives the first attribute of that name anywhere in the text, not just in the first element, so a
// caller that wants a certain element must cut the text to start there. A missing attribute or one
// without a closing quote gives nullopt, while name="" gives an empty string; answerTopicSetInfo
// relies on that difference.
std::optional<std::string> attributeOf(std::string_view xml, const std::string& name) {
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const size_t start = at + key.size();
    const size_t end = xml.find('"', start);
    return end == std::string_view::npos ? std::nullopt
                                         : std::optional<std::string>(xml.substr(start, end - start));
}

void push(WirePeer& peer, int64_t uid, const std::string& family, const std::string& method,
          const std::string& body) {
    // The sequence is drawn per call, so one event told to three members through pushAll uses
    // three push numbers.
    deliverSocialNotice(peer, uid,
                        textPacket(family + " 1.0 N " + std::to_string(peer.nextPushSequence()),
                                   {{"method", method}}, body));
}

void pushAll(WirePeer& peer, const std::vector<int64_t>& to, const std::string& family,
             const std::string& method, const std::string& body) {
    // Callers copy the recipients out of the family state first and come here after their
    // withFamily call has returned.
    for (int64_t uid : to)
        push(peer, uid, family, method, body);
}

bool contains(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// An empty list gives an empty string, which leaves the enclosing notice element without children.
std::string idList(const std::string& tag, const std::vector<int64_t>& ids) {
    std::string list;
    for (int64_t id : ids)
        list += "<" + tag + xmlAttribute("imid", std::to_string(id)) + "/>";
    return list;
}

// ---- Groups

void answerGroup(const PeerRequest& request, int code, const std::string& method) {
    // An answer repeats the sequence of its request, whereas a notice takes a number from the
    // peer's own push sequence.
    request.reply(textPacket("group 1.0 A " + request.sequence,
                             {{"code", std::to_string(code)}, {"method", method}}));
}

// The owner may remove anybody but himself; an administrator only ordinary members.
void answerGroupDeleteMember(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = toInt(request.header.getHeadValue("gid"));
    // Holds the ids as asked for at first; the state step below narrows it to those really
    // removed, and the notice is built from what is left.
    std::vector<int64_t> removed = imidsOf(bodyOf(request));
    std::vector<int64_t> told;
    std::string name;
    // The step returns the answer code and fills told and name just on the way to 200, so the code
    // after it must not use them for any other result.
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.changeFind(gid);
        if (it == s.groups.end())
            return 404;
        SocialGroup& group = it->second;
        const bool owner = group.owner == uid;
        const bool admin = contains(group.managers, uid);
        // The asker first: the list may be empty.
        if (!owner && !admin)
            return 403;
        // The whole list is checked before anything changes, so one forbidden id refuses the
        // request as a whole. An administrator who names ordinary member 7 and fellow
        // administrator 8 gets 403, and 7 stays in the group. An administrator cannot remove
        // himself this way either, since his own id is among the managers.
        for (int64_t member : removed) {
            if (member == group.owner || (!owner && contains(group.managers, member)))
                return 403;
        }
        // Copied before the removal, so that the removed members are told as well.
        told = group.members;
        name = group.name;
        // Only members are removed (and named in the notice).
        std::erase_if(removed, [&](int64_t member) { return !contains(group.members, member); });
        for (int64_t member : removed) {
            std::erase(group.members, member);
            // A removed member must leave the managers too, or the id would keep an
            // administrator's rights here: the check above looks at the managers without asking
            // for membership.
            std::erase(group.managers, member);
        }
        // The stamp moves once per request however many members go, and stays put when nobody did.
        if (!removed.empty())
            ++group.memberStamp;
        return 200;
    });
    answerGroup(request, code, "delete_member");
    // A list that named no current member is still answered 200, but there is nothing to tell
    // anybody.
    if (code != 200 || removed.empty())
        return;
    pushAll(peer, told, "group", "delete_member_notify",
            "<group" + xmlAttribute("gid", std::to_string(gid)) +
                xmlAttribute("manager", std::to_string(uid)) + xmlAttribute("name", name) + ">" +
                idList("member", removed) + "</group>");
}

// Only the owner names or unnames administrators; at most 20 (402 beyond).
void answerGroupManagers(WirePeer& peer, const PeerRequest& request, bool add) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = toInt(request.header.getHeadValue("gid"));
    const std::vector<int64_t> changed = imidsOf(bodyOf(request));
    std::vector<int64_t> told;
    int64_t owner = 0;
    const char* method = add ? "add_manager" : "delete_manager";
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.changeFind(gid);
        if (it == s.groups.end())
            return 404;
        SocialGroup& group = it->second;
        if (group.owner != uid)
            return 403;
        // Checked for adding and for removing alike, and before the first change: a single id
        // outside the group answers 404 and leaves the administrators as they were.
        for (int64_t member : changed) {
            if (!contains(group.members, member))
                return 404;
        }
        if (add) {
            for (int64_t member : changed) {
                // Passed over before the limit is looked at, so naming an existing administrator
                // again in a group that already has 20 does not lead to 402.
                if (contains(group.managers, member))
                    continue;
                if (group.managers.size() >= kMaxManagers)
                    return 402;
                group.managers.push_back(member);
            }
        } else {
            for (int64_t member : changed)
                std::erase(group.managers, member);
        }
        told = group.members;
        owner = group.owner;
        return 200;
    });
    answerGroup(request, code, method);
    if (code != 200)
        return;
    // The notice lists the ids as the request gave them, including those that already had the
    // standing asked for.
    pushAll(peer, told, "group", add ? "add_manager_notify" : "delete_manager_notify",
            "<group" + xmlAttribute("gid", std::to_string(gid)) +
                xmlAttribute("owner", std::to_string(owner)) + ">" + idList("manager", changed) +
                "</group>");
}

// ---- Security verification

void answerVerify(WirePeer& peer, const PeerRequest& request) {
    // The handlers are tried in order, and a true result means the request is already dealt with.
    // What remains is split by the type header: 9 is leaving a group, 15 is handled below, and any
    // other value, or none, goes to the login's account check.
    if (answerGroupSecurityVerify(peer, request))
        return;
    if (request.header.getHeadValue("type") == "9") {
        answerQuitVerify(peer, request);  // leaving a group
        return;
    }
    if (request.header.getHeadValue("type") != "15") {
        answerLoginVerify(peer, request);
        return;
    }
    // Called for its effect of remembering the sender; the returned id is not needed here.
    rememberSocialSender(peer, request);
    const bool needsCode = peer.withFamily<MemberState>([](MemberState& m) {
        ++m.topicVerifications;
        return m.topicNeedsCode;
    });
    std::string body = "<verify" + xmlAttribute("v_url", "topic-create-key") +
                       xmlAttribute("v_time", "60") + xmlAttribute("v_period", "300");
    // Without this attribute the client has to ask the user for the code. When the token is handed
    // out, answerTopicCreate does not compare it with anything, because it checks v_code just
    // while topicNeedsCode is set.
    if (!needsCode)
        body += xmlAttribute("v_code", "issued-token");
    request.reply(textPacket("security 2.0 A " + request.sequence,
                             {{"code", "200"}, {"method", "verify"}}, body + " />"));
}

// ---- Topics

void answerTopic(const PeerRequest& request, int code, const std::string& method,
                 std::vector<std::pair<std::string, std::string>> params = {},
                 const std::string& body = "") {
    // The code and the method go in front of the caller's parameters, so every topic answer starts
    // with the same two headers.
    params.insert(params.begin(), {{"code", std::to_string(code)}, {"method", method}});
    request.reply(textPacket("topic 3.1 A " + request.sequence, params, body));
}

void answerTopicCreate(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const std::string body = bodyOf(request);
    // The search for the name starts at the topic_info element, so that a name attribute of an
    // element before it is not taken for the topic's. Without such an element the whole body is
    // searched, and without a name the topic gets an empty one.
    const size_t info = body.find("<topic_info");
    const std::string name =
        attributeOf(std::string_view(body).substr(info == std::string::npos ? 0 : info), "name")
            .value_or("");
    const std::string code = request.header.getHeadValue("v_code");
    const auto [needsCode, expected, forced] = peer.withFamily<MemberState>([](MemberState& m) {
        ++m.topicCreations;
        // Taking the scripted code also clears it, and this happens before the verification code
        // is compared: a creation refused with 410 uses it up, and is counted in topicCreations
        // too.
        auto next = std::exchange(m.nextCreateCode, std::nullopt);
        return std::tuple{m.topicNeedsCode, m.topicCode, next};
    });
    // A creation without a code is taken unless a code was asked for (the protocol tests create
    // topics directly); one asked for must match.
    if (needsCode && code != expected) {
        answerTopic(request, 410, "create");
        return;
    }
    // With these three codes the topic is still created, answered with its id and announced. Any
    // other scripted code ends the request below: 500, for example, is sent back and no topic id
    // is used.
    const bool partial = forced && (*forced == 281 || *forced == 282 || *forced == 407);
    if (forced && !partial) {
        answerTopic(request, *forced, "create");
        return;
    }
    // The creator comes first whether or not the body names him, and repeated ids are dropped: a
    // body with 7, 5 and 7 sent by user 5 gives the members 5 and 7.
    std::vector<int64_t> members{uid};
    for (int64_t member : imidsOf(body))
        if (!contains(members, member))
            members.push_back(member);
    const int64_t tid = peer.withFamily<SocialState>([&](SocialState& s) {
        // The id is drawn and the topic stored in the same state step; both the answer and the
        // notice need the id, so they come after it.
        const int64_t id = s.nextTopicId++;
        SocialTopic topic;
        topic.name = name;
        topic.owner = uid;
        topic.members = members;
        s.topics[id] = topic;
        return id;
    });
    answerTopic(request, partial ? *forced : 200, "create",
                {{"topic_id", std::to_string(tid)}, {"topic_name", name}}, "<failed_set/>");
    std::string notice = "<topic" + xmlAttribute("topic_id", std::to_string(tid)) +
                         xmlAttribute("owner_uid", std::to_string(uid)) +
                         xmlAttribute("name", name) + ">" + idList("member", members) + "</topic>";
    // The creator is in this list and therefore gets the notice as well as the answer.
    pushAll(peer, members, "topic", "create_notify", notice);
}

void answerTopicAddMembers(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    std::vector<int64_t> added;
    std::vector<int64_t> told;
    std::string name;
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.topics.changeFind(tid);
        // Someone who is not a member gets the same 404 as for a topic that does not exist.
        if (it == s.topics.end() || !contains(it->second.members, uid))
            return 404;
        auto& members = it->second.members;
        for (int64_t id : imidsOf(bodyOf(request))) {
            // Tested against the list as it grows, so an id given twice is added and reported
            // once.
            if (!contains(members, id)) {
                members.push_back(id);
                added.push_back(id);
            }
        }
        ++it->second.memberStamp;
        // Copied after the additions, the reverse of a removal, so that the new members are told
        // too.
        told = members;
        name = it->second.name;
        return 200;
    });
    // The answer names those really added, which can be fewer than were asked for; a refusal has
    // an empty body.
    answerTopic(request, code, "add_member", {},
                code == 200 ? "<member_set>" + idList("member", added) + "</member_set>" : "");
    if (code != 200 || added.empty())
        return;
    pushAll(peer, told, "topic", "add_member_notify",
            "<topic" + xmlAttribute("topic_id", std::to_string(tid)) +
                xmlAttribute("manager", std::to_string(uid)) +
                xmlAttribute("manager_lid", std::to_string(uid)) +
                xmlAttribute("topic_name", name) + ">" + idList("member", added) + "</topic>");
}

// Removes members, when the owner asks, and tells the members before the removal; anyone else
// is refused (403), also with an empty list.
void answerTopicDeleteMembers(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    std::vector<int64_t> removed = imidsOf(bodyOf(request));
    std::vector<int64_t> told;
    std::string name;
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        const auto found = s.topics.find(tid);
        if (found == s.topics.end())
            return 404;
        if (found->second.owner != uid)
            return 403;
        // The refusals above are decided on a plain find; the changing lookup is made once the
        // request is known to go through.
        auto it = s.topics.changeFind(tid);
        told = it->second.members;
        name = it->second.name;
        std::erase_if(removed,
                      [&](int64_t member) { return !contains(it->second.members, member); });
        for (int64_t member : removed)
            std::erase(it->second.members, member);
        if (!removed.empty())
            ++it->second.memberStamp;
        return 200;
    });
    answerTopic(request, code, "delete_member");
    if (code != 200 || removed.empty())
        return;
    // The root element bears the name of the method here, while the other topic notices in this
    // file use a topic element.
    pushAll(peer, told, "topic", "delete_member_notify",
            "<delete_member_notify" + xmlAttribute("topic_id", std::to_string(tid)) +
                xmlAttribute("manager", std::to_string(uid)) +
                xmlAttribute("manager_lid", std::to_string(uid)) +
                xmlAttribute("topic_name", name) +
                ">" + idList("member", removed) + "</delete_member_notify>");
}

void answerTopicSetInfo(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    const auto name = attributeOf(bodyOf(request), "name");
    std::vector<int64_t> told;
    // Any member renames it; to anyone else it is as missing.
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        const auto found = s.topics.find(tid);
        // A request without a name attribute is answered 404 as well, but an empty name is
        // accepted and stored.
        if (found == s.topics.end() || !name || !contains(found->second.members, uid))
            return 404;
        SocialTopic& topic = s.topics.change(tid);
        topic.name = *name;
        // A rename moves stamp; changes of the membership move memberStamp instead.
        ++topic.stamp;
        told = topic.members;
        return 200;
    });
    answerTopic(request, code, "set_info");
    if (code != 200)
        return;
    // Reading the name is sound at this point because a request without one never gets code 200.
    pushAll(peer, told, "topic", "set_info_notify",
            "<topic" + xmlAttribute("set_uid", std::to_string(uid)) +
                xmlAttribute("topic_id", std::to_string(tid)) + xmlAttribute("name", *name) + "/>");
}

}  // namespace

void registerMemberAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "group", "delete_member", answerGroupDeleteMember);
    addSignedInAnswer(map, "group", "add_manager",
                      [](WirePeer& peer, const PeerRequest& request) {
                          answerGroupManagers(peer, request, true);
                      });
    addSignedInAnswer(map, "group", "delete_manager",
                      [](WirePeer& peer, const PeerRequest& request) {
                          answerGroupManagers(peer, request, false);
                      });
    // Registered without the signed-in form used for the others, because answerVerify also passes
    // on the account check that belongs to the login itself.
    addPeerAnswer(map, "security", "verify", answerVerify);
    addSignedInAnswer(map, "topic", "create", answerTopicCreate);
    addSignedInAnswer(map, "topic", "add_member", answerTopicAddMembers);
    addSignedInAnswer(map, "topic", "delete_member", answerTopicDeleteMembers);
    addSignedInAnswer(map, "topic", "set_info", answerTopicSetInfo);
}

// Skips the checks of the request path: the caller must name a member who is in the group, since
// the stamp moves and the notice goes out without looking whether the id was there. For an unknown
// group the recipient list stays empty and nothing is sent.
void removeGroupMemberAsOwner(WirePeer& peer, int64_t gid, int64_t member) {
    std::vector<int64_t> told;
    std::string name;
    int64_t owner = 0;
    peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.changeFind(gid);
        if (it == s.groups.end())
            return 0;
        told = it->second.members;
        name = it->second.name;
        owner = it->second.owner;
        std::erase(it->second.members, member);
        std::erase(it->second.managers, member);
        ++it->second.memberStamp;
        return 0;
    });
    pushAll(peer, told, "group", "delete_member_notify",
            "<group" + xmlAttribute("gid", std::to_string(gid)) +
                xmlAttribute("manager", std::to_string(owner)) + xmlAttribute("name", name) + ">" +
                idList("member", {member}) + "</group>");
}

// Replaces the whole list and sends no notice; neither the limit nor membership in the group is
// checked.
void setGroupManagers(WirePeer& peer, int64_t gid, std::vector<int64_t> managers) {
    peer.withFamily<SocialState>([&](SocialState& s) {
        s.groups[gid].managers = std::move(managers);
        return 0;
    });
}

// An unknown group gives an empty list, just like a group without administrators.
std::vector<int64_t> groupManagers(WirePeer& peer, int64_t gid) {
    return peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gid);
        return it == s.groups.end() ? std::vector<int64_t>() : it->second.managers;
    });
}

std::vector<int64_t> groupMembers(WirePeer& peer, int64_t gid) {
    return peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gid);
        return it == s.groups.end() ? std::vector<int64_t>() : it->second.members;
    });
}

// Both values apply to all later verifications and creations until set again; the counters are
// left as they are.
void scriptTopicVerification(WirePeer& peer, bool needsCode, const std::string& code) {
    peer.withFamily<MemberState>([&](MemberState& m) {
        m.topicNeedsCode = needsCode;
        m.topicCode = code;
        return 0;
    });
}

// Replaces a scripted code that no creation has used yet; codes do not queue up.
void scriptNextTopicCreateCode(WirePeer& peer, int code) {
    peer.withFamily<MemberState>([&](MemberState& m) {
        m.nextCreateCode = code;
        return 0;
    });
}

// Returns a copy, so counters read from it do not follow later requests; call again to see new
// values.
MemberState memberState(WirePeer& peer) {
    return peer.withFamily<MemberState>([](MemberState& m) { return m; });
}

}  // namespace quenda::peer
