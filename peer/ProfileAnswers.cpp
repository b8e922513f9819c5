// The own-profile side of the user family (see ProfileAnswers.h).
#include "peer/ProfileAnswers.h"

#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "core/engine/BaseResponse.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/SeedAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

// Turns the five XML entities back into characters in one pass from left to right. What it puts
// out is not read again, so "&amp;lt;" becomes "&lt;" and not "<"; an unknown entity is copied as
// it stands.
std::string unescaped(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [entity, c] : kEntities) {
            if (text.substr(i, entity.size()) == entity) {
                out.push_back(c);
                i += entity.size();
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            out.push_back(text[i++]);
        }
    }
    return out;
}

// Every attribute of the first element named `tag`, in order.
std::vector<std::pair<std::string, std::string>> attributesOf(std::string_view xml,
                                                              const std::string& tag) {
    std::vector<std::pair<std::string, std::string>> found;
    size_t at = xml.find("<" + tag);
    if (at == std::string_view::npos) {
        return found;
    }
    at += tag.size() + 1;
    // The first '>' ends the element, so a value has to carry its own as "&gt;".
    const size_t end = xml.find('>', at);
    while (at < end) {
        const size_t equals = xml.find("=\"", at);
        if (equals == std::string_view::npos || equals > end) {
            break;
        }
        // The name lies between the last space and the equals sign: in ` sex="1"` that gives sex,
        // and the value between the quotes is 1.
        size_t nameStart = xml.find_last_of(' ', equals);
        const std::string name(xml.substr(nameStart + 1, equals - nameStart - 1));
        const size_t close = xml.find('"', equals + 2);
        found.emplace_back(name, unescaped(xml.substr(equals + 2, close - equals - 2)));
        at = close + 1;
    }
    return found;
}

}  // namespace

// Works on a copy of the stored profile, so the defaults are answered but not saved. The
// attributes come out in the order of their names, since the map is sorted.
std::string profileAttributes(WirePeer& peer, int64_t uid,
                              const std::map<std::string, std::string>& defaults) {
    auto profile =
        peer.withFamily<PeerProfileState>([uid](PeerProfileState& s) { return s.profiles.read(uid); });
    // insert() leaves names already present alone, so a stored value wins even when it is empty: a
    // stored nickname "Ann" with defaults nickname "" and sex "0" gives "Ann" and "0".
    profile.insert(defaults.begin(), defaults.end());
    std::string text;
    for (const auto& [name, value] : profile) {
        text += xmlAttribute(name, value);
    }
    return text;
}

void applyProfileSet(WirePeer& peer, const PeerRequest& request) {
    // The user signed in on the connection: nobody edits another's profile.
    const int64_t uid = request.user;
    // Without a signed-in user there is no profile to write to: nothing is stored and nobody is
    // told.
    if (uid == 0) {
        return;
    }
    const auto values = attributesOf(bodyOf(request), "account");
    // Collects the attributes for the contact notice; it stays empty unless a nickname or status
    // was sent.
    std::string changed;
    peer.withFamily<PeerProfileState>([&](PeerProfileState& s) {
        for (const auto& [name, value] : values) {
            // The edit is merged: names the request leaves out keep their earlier values.
            s.profiles[uid][name] = value;
            if (name == "nickname") {
                changed += xmlAttribute(name, value);
            } else if (name == "status") {
                // "status;remark": the others hear the status alone.
                changed += xmlAttribute(name, value.substr(0, value.find(';')));
            }
        }
        return 0;
    });
    // Others asking for the person (the contact query) see the new record too.
    peer.withFamily<SocialState>([&](SocialState& s) {
        // Only these four are copied to the contact record; the others stay in the profile alone.
        for (const auto& [name, value] : values)
            if (name == "nickname" || name == "personal_comment" || name == "sex" || name == "birthday")
                s.persons[uid][name] = value;
        return 0;
    });
    // And the presence the new status gives them (the online query answers it).
    for (const auto& [name, value] : values)
        if (name == "status") {
            // atoi stops at the ';', so "2;lunch" gives 2. Text without a leading number gives 0,
            // which lies outside 1 to 3 and so becomes 5.
            const int32_t status = static_cast<int32_t>(std::atoi(value.c_str()));
            setPresence(peer, uid, status >= 1 && status <= 3 ? status : 5);
        }
    // An edit of other attributes, such as the birthday alone, is stored without a notice.
    if (changed.empty()) {
        return;
    }
    // The user and every friend whose connection the peer knows hear of the change.
    const std::string notice = textPacket(
        "contact 1.0 N " + std::to_string(peer.nextPushSequence()), {{"method", "notify"}},
        "<contact" + xmlAttribute("imid", std::to_string(uid)) + changed + "/>");
    // The ids are gathered first and the notices sent after the callback has returned, so nothing
    // is sent from inside the state's callback.
    const auto friends = peer.withFamily<SocialState>([&](SocialState& s) {
        std::vector<int64_t> found;
        for (const auto& f : s.users.read(uid).friends) {
            found.push_back(f.imid);
        }
        return found;
    });
    // The sender hears the notice on the connection the request came from. answerUserSet() has
    // replied by then, so the answer goes out ahead of the notice.
    request.reply(notice);
    for (int64_t each : friends) {
        sendSocialNotice(peer, each, notice);
    }
}

// Builds the element anew from the attributes the request carried. A request without a vip_info
// element still gets a notice, with an empty `<vip_info/>`.
void echoPinNotice(WirePeer& peer, const PeerRequest& request) {
    std::string body = "<vip_info";
    for (const auto& [name, value] : attributesOf(bodyOf(request), "vip_info")) {
        body += xmlAttribute(name, value);
    }
    body += "/>";
    request.reply(textPacket("user 1.0 N " + std::to_string(peer.nextPushSequence()),
                             {{"method", "set_vip_notify"}}, body));
}

}  // namespace quenda::peer
