/*
 * Answers the group requests that change details, remarks, cards, ownership, creation and
 * membership. A handler notes the sender, reads ids from the header and XML attributes from the
 * body, and works on two states in separate withFamily calls: SocialState holds the groups
 * themselves, GroupWindowState holds the scripted codes, the extra details and what tests look up
 * afterwards. Scripted next codes are taken with std::exchange, so each serves one request. The
 * reply goes out before the notices to members, which are sent after the state callbacks have
 * returned.
 */
#include "peer/GroupWindowAnswers.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "core/engine/BaseResponse.h"
#include "peer/GroupNoticePushes.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

// The attributes of the first element named `tag` in `xml`, in order.
std::vector<std::pair<std::string, std::string>> attributesOf(std::string_view xml,
                                                              const std::string& tag) {
    // This is a text search, not a parser: a name is what stands between a blank and the equals
    // sign, so attributes need double quotes and no blanks around the sign.
    std::vector<std::pair<std::string, std::string>> found;
    const size_t open = xml.find("<" + tag);
    if (open == std::string_view::npos)
        return found;
    const size_t end = xml.find('>', open);
    std::string_view element = xml.substr(open + tag.size() + 1,
                                          end == std::string_view::npos ? std::string_view::npos
                                                                        : end - open - tag.size() - 1);
    size_t at = 0;
    while (true) {
        const size_t eq = element.find("=\"", at);
        if (eq == std::string_view::npos)
            break;
        // For a blank followed by name="A", the equals sign is at 5 and the blank at 0, so the
        // name is taken from 1 up to 5, the value from 7 up to the quote at 8, and the search goes
        // on at 9.
        size_t nameStart = element.rfind(' ', eq);
        nameStart = nameStart == std::string_view::npos ? 0 : nameStart + 1;
        const size_t valueEnd = element.find('"', eq + 2);
        // A value without its closing quote ends the scan, and the attributes found so far are
        // kept.
        if (valueEnd == std::string_view::npos)
            break;
        found.emplace_back(std::string(element.substr(nameStart, eq - nameStart)),
                           unescapeXml(element.substr(eq + 2, valueEnd - eq - 2)));
        at = valueEnd + 1;
    }
    return found;
}

std::optional<std::string> attribute(std::string_view xml, const std::string& tag,
                                     const std::string& name) {
    // The first of repeated names wins, and nullopt tells a missing attribute from an empty one.
    for (auto& [key, value] : attributesOf(xml, tag))
        if (key == name)
            return value;
    return std::nullopt;
}

int64_t gidOf(const PeerRequest& request) {
    return toInt(request.header.getHeadValue("gid"));
}

void push(WirePeer& peer, int64_t uid, const std::string& method, const std::string& body) {
    deliverSocialNotice(peer, uid,
                        textPacket("group 1.0 N " + std::to_string(peer.nextPushSequence()),
                                   {{"method", method}}, body));
}

void answer(const PeerRequest& request, int code, const std::string& method,
            std::vector<std::pair<std::string, std::string>> params = {},
            const std::string& body = "") {
    params.insert(params.begin(), {{"code", std::to_string(code)}, {"method", method}});
    request.reply(textPacket("group 1.0 A " + request.sequence, params, body));
}

bool contains(const std::vector<int64_t>& ids, int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// ---- set_info: the owner and the administrators change the details, only the owner the
// corporation (inner_group); every member hears of it.
void answerSetInfo(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = gidOf(request);
    const auto fields = attributesOf(bodyOf(request), "group");
    // The map keeps the first of two equal names, and the gid and uid set below replace any the
    // body carried. Refused requests are recorded as well.
    std::map<std::string, std::string> recorded(fields.begin(), fields.end());
    recorded["gid"] = std::to_string(gid);
    recorded["uid"] = std::to_string(uid);
    const auto forced = peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        g.setInfos.push_back(recorded);
        return std::exchange(g.nextSetInfoCode, std::nullopt);
    });
    std::vector<int64_t> told;
    // A scripted code bypasses the group: SocialState is left alone and told stays empty, so even
    // a scripted 200 sends no notices.
    const int code = forced ? *forced : peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gid);
        if (it == s.groups.end())
            return 404;
        SocialGroup& group = s.groups.change(gid);
        const bool owner = group.owner == uid;
        if (!owner && !contains(group.managers, uid))
            return 403;
        // The whole request is checked before anything is written, so an administrator who sends a
        // name together with inner_group gets 403 and the name stays as it was.
        for (const auto& [key, value] : fields) {
            if (key == "inner_group" && !owner)
                return 403;
        }
        for (const auto& [key, value] : fields) {
            if (key == "name")
                group.name = value;
            else if (key == "inner_group")
                group.innerGroup = toInt(value);
        }
        told = group.members;
        return 200;
    });
    // These fields live in GroupWindowState and not in SocialGroup, hence the second write once
    // the code is known. Fields the request leaves out keep their values.
    if (code == 200) {
        peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
            auto& details = g.details[gid];
            for (const auto& [key, value] : fields) {
                if (key == "bulletin")
                    details.bulletin = value;
                else if (key == "desc")
                    details.desc = value;
                else if (key == "friendly_level")
                    details.friendlyLevel = static_cast<int>(toInt(value));
            }
            return 0;
        });
    }
    answer(request, code, "set_info");
    if (code != 200)
        return;
    std::string notice = "<group" + xmlAttribute("gid", std::to_string(gid));
    // The notice repeats just the fields that were sent, not the group's full details.
    for (const auto& [key, value] : fields)
        notice += xmlAttribute(key, value);
    notice += "/>";
    for (int64_t member : told)
        push(peer, member, "set_info_notify", notice);
}

void answerSetPersonal(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = gidOf(request);
    const std::string remark = attribute(bodyOf(request), "group_info", "remark").value_or("");
    peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        // Keyed by group and user, so members' remarks on the same group do not overwrite each
        // other. A request without a remark stores an empty one.
        g.remarks[{gid, uid}] = remark;
        return 0;
    });
    answer(request, 200, "set_personal");
}

// A member sets his own card; the card list of the group follows.
void answerSetCard(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = gidOf(request);
    const int64_t member = toInt(request.header.getHeadValue("member"));
    const std::string name = attribute(bodyOf(request), "card", "name").value_or("");
    const auto forced = peer.withFamily<GroupWindowState>(
        [](GroupWindowState& g) { return std::exchange(g.nextCardCode, std::nullopt); });
    const int code = forced ? *forced : peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gid);
        if (it == s.groups.end() || !contains(it->second.members, member))
            return 404;
        // Membership is checked first, so an id outside the group gives 404 and another member's
        // card gives 403.
        if (member != uid)
            return 403;
        SocialGroup& group = s.groups.change(gid);
        group.cards[member] = "<card" + xmlAttribute("name", name) + "/>";
        // The stamp moves with the card; a new card under the old stamp would look unchanged to
        // whoever compares stamps.
        ++group.cardStamp;
        return 200;
    });
    if (code == 200)
        peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
            g.cardNames[{gid, member}] = name;
            return 0;
        });
    answer(request, code, "set_card2");
}

// The verification code a request brings, checked against the script: 0 when it passes.
int verificationCode(const PeerRequest& request, bool needsCode, const std::string& expected) {
    // With needsCode set and "1234" expected, any other v_code gives 410; with needsCode off the
    // header is not looked at.
    return needsCode && request.header.getHeadValue("v_code") != expected ? 410 : 0;
}

void answerTransfer(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = gidOf(request);
    const int64_t acceptor = toInt(attribute(bodyOf(request), "transfer", "acceptor").value_or("0"));
    // The scripted code is used up here even when the verification then fails with 410.
    const auto [needsCode, expected, forced] = peer.withFamily<GroupWindowState>([](GroupWindowState& g) {
        return std::tuple{g.transferNeedsCode, g.code, std::exchange(g.nextTransferCode, std::nullopt)};
    });
    int code = verificationCode(request, needsCode, expected);
    if (code == 0 && forced)
        code = *forced;
    if (code == 0)
        code = peer.withFamily<SocialState>([&](SocialState& s) {
            auto it = s.groups.find(gid);
            if (it == s.groups.end() || !contains(it->second.members, acceptor))
                return 404;
            // Ownership is only looked up: a 200 means the offer was made, and the group's owner
            // does not change here.
            return it->second.owner == uid ? 200 : 454;
        });
    uint32_t sequence = 0;
    if (code == 200) {
        // This number names the offer in req_seq_id, while push draws another for the packet. An
        // offer numbered 8 thus travels in packet 9 if no other notice comes between.
        sequence = peer.nextPushSequence();
        peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
            g.transfers.emplace_back(gid, acceptor);
            return 0;
        });
    }
    answer(request, code, "transfer");
    if (code == 200)
        push(peer, acceptor, "transfer_notify",
             "<transfer" + xmlAttribute("gid", std::to_string(gid)) +
                 xmlAttribute("owner", std::to_string(uid)) +
                 xmlAttribute("req_seq_id", std::to_string(sequence)) + "/>");
}

void answerCreate(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const std::string body = bodyOf(request);
    const auto [needsCode, expected, forced] = peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        // Recorded before the checks, so refused creations show up too.
        g.createBodies.push_back(body);
        return std::tuple{g.createNeedsCode, g.code, std::exchange(g.nextCreateCode, std::nullopt)};
    });
    int code = verificationCode(request, needsCode, expected);
    if (code == 0 && forced)
        code = *forced;
    // Zero means no objection so far. Any other code, scripted ones included, ends the request
    // with no group made and no gid in the answer.
    if (code != 0) {
        answer(request, code, "create");
        return;
    }
    const auto name = attribute(body, "group_info", "name").value_or("");
    const int64_t gid = peer.withFamily<SocialState>([&](SocialState& s) {
        const int64_t id = s.nextGroupId++;
        SocialGroup& group = s.groups[id];
        group.name = name;
        group.owner = uid;
        group.innerGroup = toInt(attribute(body, "group_info", "inner_group").value_or("0"));
        // The creator has to be listed as a member too, since the member checks of the other
        // handlers look at this list and not at the owner.
        group.members.push_back(uid);
        return id;
    });
    peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        auto& details = g.details[gid];
        details.desc = attribute(body, "group_info", "desc").value_or("");
        details.friendlyLevel =
            static_cast<int>(toInt(attribute(body, "group_info", "friendly_level").value_or("2")));
        return 0;
    });
    answer(request, 200, "create", {{"gid", std::to_string(gid)}});
}

// Adds members to a group when the owner or an administrator asks; when its code is 200, every
// member, the new ones and the adder too, is told who came (the new ones thereby learn of the
// group).
void answerAddMembers(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = gidOf(request);
    const std::string body = bodyOf(request);
    std::vector<int64_t> added;
    // Each pass cuts the text at the next match, so attribute reads that element first. A wrapper
    // named members matches as well, but without an imid it adds nothing.
    for (size_t at = body.find("<member"); at != std::string::npos; at = body.find("<member", at + 1))
        if (auto id = attribute(std::string_view(body).substr(at), "member", "imid"))
            added.push_back(toInt(*id));
    const auto forced = peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        g.adds.emplace_back(gid, added);
        return std::exchange(g.nextAddCode, std::nullopt);
    });
    int64_t inner = 0;
    std::vector<int64_t> joined;
    std::vector<int64_t> told;
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gid);
        if (it == s.groups.end())
            return 404;
        // Read before the scripted code returns, because the refusal below names the corporation
        // in that case too.
        inner = it->second.innerGroup;
        if (forced)
            return *forced;
        // Only the owner and the administrators add members.
        if (it->second.owner != uid && !contains(it->second.managers, uid))
            return 403;
        // The ids count as sent, before duplicates are dropped: with a limit of 100 and 98
        // members, 2 ids pass and 3 give 482.
        if (it->second.members.size() + added.size() > it->second.memberLimit)
            return 482;
        // With members 1 and 2, a request for 2, 3, 3 and 0 leaves only 3 in joined, which keeps
        // the member list free of duplicates.
        for (int64_t id : added)
            if (id > 0 && !contains(it->second.members, id) && !contains(joined, id))
                joined.push_back(id);
        SocialGroup& group = s.groups.change(gid);
        group.members.insert(group.members.end(), joined.begin(), joined.end());
        ++group.memberStamp;
        told = group.members;
        return 200;
    });
    // A corporate group's refusal names its corporation (the client reads it as 483); a
    // scripted 483 names one for a group without.
    if (code == 483 || (code == 482 && inner != 0)) {
        answer(request, 482, "add_member", {{"inner_group", std::to_string(inner ? inner : 1)}});
        return;
    }
    answer(request, code, "add_member", {}, code == 200 ? "<failed_set></failed_set>" : "");
    if (code == 200 && !joined.empty())
        for (const int64_t member : told)
            pushMembersAdded(peer, member, gid, uid, joined);
}

}  // namespace

// Gives attributes for an element the caller opens. A group without stored details gives an empty
// string, so the attributes are absent rather than blank.
std::string groupDetailAttributes(WirePeer& peer, int64_t gid) {
    return peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        auto it = g.details.find(gid);
        if (it == g.details.end())
            return std::string();
        return xmlAttribute("bulletin", it->second.bulletin) + xmlAttribute("desc", it->second.desc) +
               xmlAttribute("friendly_level", std::to_string(it->second.friendlyLevel));
    });
}

// Without stored details the level is that of a fresh Details, and find keeps the lookup from
// creating an entry.
int groupFriendlyLevel(WirePeer& peer, int64_t gid) {
    return peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        auto it = g.details.find(gid);
        return it == g.details.end() ? GroupWindowState::Details{}.friendlyLevel
                                     : it->second.friendlyLevel;
    });
}

// Handles type 4 for a transfer and type 5 for a creation. For other types it returns false with
// nothing sent or counted, so the caller has to answer; after true the reply is already out.
bool answerGroupSecurityVerify(WirePeer& peer, const PeerRequest& request) {
    const std::string type = request.header.getHeadValue("type");
    if (type != "4" && type != "5")
        return false;
    rememberSocialSender(peer, request);
    const bool needsCode = peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        if (type == "4") {
            ++g.transferVerifications;
            return g.transferNeedsCode;
        }
        ++g.createVerifications;
        return g.createNeedsCode;
    });
    std::string body = "<verify" + xmlAttribute("v_url", type == "4" ? "group-transfer-key" : "group-create-key") +
                       xmlAttribute("v_time", "60") + xmlAttribute("v_period", "300");
    // The token is included only when no code is asked for. Otherwise it is left out, and
    // verificationCode holds the later transfer or create request to the scripted code.
    if (!needsCode)
        body += xmlAttribute("v_code", "issued-token");
    request.reply(textPacket("security 2.0 A " + request.sequence,
                             {{"code", "200"}, {"method", "verify"}}, body + " />"));
    return true;
}

GroupWindowState groupWindowState(WirePeer& peer) {
    // This is a copy, so it shows the state as of this call and changing it does not reach the
    // peer.
    return peer.withFamily<GroupWindowState>([](GroupWindowState& g) { return g; });
}

void setGroupDetails(WirePeer& peer, int64_t gid, GroupWindowState::Details details) {
    peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        // The whole record is replaced, so fields left at their defaults overwrite the stored
        // ones.
        g.details[gid] = std::move(details);
        return 0;
    });
}

void scriptGroupWindows(WirePeer& peer, const std::function<void(GroupWindowState&)>& change) {
    peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        // The callback works on the live state and must not be empty, as calling an empty
        // std::function throws. The needs-code flags it sets stay until they are set again.
        change(g);
        return 0;
    });
}

std::vector<std::string> waitingNotices(WirePeer& peer, int64_t uid) {
    return peer.withFamily<SocialState>([&](SocialState& s) {
        // Looking up with find avoids creating a queue for the user, and the notices are copied,
        // so they go on waiting.
        auto it = s.waiting.find(uid);
        return it == s.waiting.end() ? std::vector<std::string>() : it->second;
    });
}

// answerGroupSecurityVerify is not entered here: it replies in the security family and leaves
// other types to its caller, so it has to be called directly.
void registerGroupWindowAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "group", "set_info", answerSetInfo);
    addSignedInAnswer(map, "group", "set_personal", answerSetPersonal);
    addSignedInAnswer(map, "group", "set_card2", answerSetCard);
    addSignedInAnswer(map, "group", "transfer", answerTransfer);
    addSignedInAnswer(map, "group", "create", answerCreate);
    addSignedInAnswer(map, "group", "add_member", answerAddMembers);
}

}  // namespace quenda::peer
