// The friend family: paged friend, team and block lists, nicknames, find, friend requests and
// their answers, deletes, blocks and the friend type, with the notices they cause.
#include "peer/SocialAnswers.h"

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

#include "core/engine/BaseResponse.h"
#include "peer/GroupNoticePushes.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "peer/NotifyBoxAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

// The body text of a request.
// The attribute `name` of the element starting at `from` (the first element by default).
std::optional<std::string> attributeOf(std::string_view xml, const std::string& name,
                                       size_t from = 0) {
    // The search is bounded by the end of this element, so an attribute that only a later element
    // has counts as missing here instead of being borrowed from that one.
    const size_t end = xml.find('>', from);
    // The leading space and the equals sign with its quote make the name match whole: looking for
    // time does not stop at set_time.
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key, from);
    // A missing attribute gives nullopt, while one that is present but empty gives an empty
    // string. answerAdd relies on the difference to leave out a note that was never sent.
    if (at == std::string_view::npos || at > end) {
        return std::nullopt;
    }
    const size_t start = at + key.size();
    const size_t close = xml.find('"', start);
    // The value is returned as it stands in the XML, with its escapes. answerGroupJoin unescapes
    // it before using it as plain text.
    return std::string(xml.substr(start, close - start));
}

// The start offsets of the elements named `tag`.
std::vector<size_t> elements(std::string_view xml, const std::string& tag) {
    std::vector<size_t> found;
    // The space after the name keeps a container whose name merely starts the same from matching:
    // looking for block does not find blocks. An element without attributes is not found either.
    const std::string open = "<" + tag + " ";
    // The next search starts one character past the last hit, so the offsets come out in document
    // order, and each can be given to attributeOf as its from argument.
    for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        found.push_back(at);
    }
    return found;
}

// The user signed in on the request's connection (0 before a sign-in).
int64_t senderOf(const PeerRequest& request) {
    return request.user;
}

void answer(const PeerRequest& request, int code, const std::string& method,
            std::vector<std::pair<std::string, std::string>> params = {},
            const std::string& body = "") {
    // The code and the method go before the caller's own headers. The packet line repeats the
    // request's sequence, which is what lets the client match the reply to its request.
    params.insert(params.begin(), {{"code", std::to_string(code)}, {"method", method}});
    request.reply(textPacket("friend 1.0 A " + request.sequence, params, body));
}

// The code forced on a "family method" pair for this request, 0 for the usual answer.
int forcedCode(WirePeer& peer, const std::string& key) {
    return peer.withFamily<SocialState>([&](SocialState& s) {
        // Without a scripted code the countdown in codesAfter is not touched, so it starts to run
        // only once a code is set for the key.
        auto it = s.codes.find(key);
        if (it == s.codes.end()) {
            return 0;
        }
        // With codesAfter at 2, the first two requests are answered as usual and count it down to
        // 0; the third and those after it get the code. This lets a test fail a later page of a
        // list while the first pages succeed.
        if (auto after = s.codesAfter.find(key); after != s.codesAfter.end() && after->second > 0) {
            --after->second;
            return 0;
        }
        return it->second;
    });
}

// Pushes a notice of `family` to `uid`'s open connections, or keeps it until the user next
// speaks.
void push(WirePeer& peer, int64_t uid, const std::string& family, const std::string& method,
          const std::string& body) {
    // Each notice takes a fresh push sequence and is marked N, where a reply is marked A and
    // repeats the sequence of its request.
    deliverSocialNotice(peer, uid,
                        textPacket(family + " 1.0 N " + std::to_string(peer.nextPushSequence()),
                                   {{"method", method}}, body));
}

// One page of a list, "210" while more follow.
template <class Item, class Write>
void answerPage(WirePeer& peer, const PeerRequest& request, const std::string& method,
                const std::string& root, const std::vector<Item>& items, Write write) {
    // The page size is part of the shared state, so a test can shrink it to get several pages from
    // a short list.
    const size_t pageSize = peer.withFamily<SocialState>([](SocialState& s) { return s.pageSize; });
    // A negative page is raised to 0 before the cast, because as a size_t it would turn into a
    // huge page number.
    const auto page =
        static_cast<size_t>(std::max<int64_t>(0, toInt(request.header.getHeadValue("page"))));
    // Both ends are clamped to the list. With 5 items and a page size of 2, page 0 sends items 0
    // and 1 with 210, page 2 sends item 4 with 200, and page 3 sends an empty list with 200.
    const size_t first = std::min(items.size(), page * pageSize);
    const size_t last = std::min(items.size(), first + pageSize);
    std::string body = "<" + root + ">";
    for (size_t i = first; i < last; ++i) {
        body += write(items[i]);
    }
    body += "</" + root + ">";
    answer(request, last < items.size() ? 210 : 200, method, {}, body);
}

// Answers both get_friend and get_multi_friend: the reply and the key of the forced code use the
// method found in the request. Without a tid it pages through the whole list by index; with one it
// walks the list and counts only the friends of that team.
void answerGetFriend(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    // The key contains the method, so get_friend and get_multi_friend can be scripted separately.
    // The sender has been remembered by now, so even a forced failure records the request and
    // hands over waiting notices.
    if (const int forced = forcedCode(peer, "friend " + request.header.method())) {
        answer(request, forced, request.header.method());
        return;
    }
    // The text is kept beside the number because a missing tid and a tid of 0 differ: the first
    // asks for the whole list, the second for the default team.
    const std::string tid = request.header.getHeadValue("tid");
    const int64_t team = tid.empty() ? 0 : toInt(tid);
    const auto page =
        static_cast<size_t>(std::max<int64_t>(0, toInt(request.header.getHeadValue("page"))));
    // Only the page's friends are copied out: a list may hold a hundred thousand.
    std::vector<SocialFriend> shown;
    bool more = false;
    peer.withFamily<SocialState>([&](SocialState& s) {
        const std::vector<SocialFriend>& friends = s.users.read(uid).friends;
        // The index of the first friend of this page, counted over the whole list or, for a team,
        // over the friends of that team alone.
        const size_t first = page * s.pageSize;
        if (tid.empty()) {
            // A page past the end gives from and to both equal to the list size, so nothing is
            // copied and the answer is an empty page with 200.
            const size_t from = std::min(first, friends.size());
            const size_t to = std::min(friends.size(), from + s.pageSize);
            shown.assign(friends.begin() + static_cast<std::ptrdiff_t>(from),
                         friends.begin() + static_cast<std::ptrdiff_t>(to));
            more = friends.size() > first + s.pageSize;
            return 0;
        }
        // A team's page: its friends are spread over the list. A walk of the team's pages goes
        // on from where the page before it ended.
        const auto key = std::make_pair(uid, team);
        size_t at = 0;
        size_t seen = 0;
        // A mark is used only if it is for this very page, the page size and the list size are
        // unchanged, and the friend just before its position is still the same one. If any of
        // these fails, the walk starts again at the head of the list, which is slower but gives
        // the right page.
        if (auto mark = s.teamPageMarks.find(key);
            mark != s.teamPageMarks.end() && mark->second.nextPage == page && page > 0 &&
            mark->second.pageSize == s.pageSize && mark->second.listSize == friends.size() &&
            mark->second.position > 0 && mark->second.position <= friends.size() &&
            friends[mark->second.position - 1].imid == mark->second.lastImid) {
            // The position is the index of the friend at which the page before stopped. Setting
            // seen to first stands for the team's friends on the earlier pages, which are not
            // counted again.
            at = mark->second.position;
            seen = first;
        }
        for (; at < friends.size(); ++at) {
            const SocialFriend& f = friends[at];
            if (f.team != team) {
                continue;
            }
            // The page is full and one more friend of the team exists, which is the proof that a
            // 210 is due. The loop stops on that friend without counting it, so at points to where
            // the next page has to begin.
            if (seen >= first + s.pageSize) {
                more = true;
                break;
            }
            // Friends of the team that belong to earlier pages are counted but not copied; this
            // happens only when no mark could be used.
            if (seen >= first) {
                shown.push_back(f);
            }
            ++seen;
        }
        // With a page size of 2 and friends in teams 1, 2, 1, 2, 1, page 0 of team 1 shows indexes
        // 0 and 2 and stops at 4. The mark holds next page 1, position 4 and the id at index 3.
        // Page 1 then starts at 4 with seen = 2, shows that friend and ends. The check on at keeps
        // at - 1 from going below 0.
        if (more && at > 0) {
            s.teamPageMarks[key] = {page + 1, s.pageSize, at, friends.size(), friends[at - 1].imid};
        } else {
            // The walk reached the end of the list, so there is no next page to resume and the
            // mark for this user and team is dropped.
            s.teamPageMarks.erase(key);
        }
        return 0;
    });
    std::string body = "<friend_set>";
    for (const SocialFriend& f : shown) {
        body += "<friend" + xmlAttribute("imid", std::to_string(f.imid)) +
                xmlAttribute("team", std::to_string(f.team)) +
                xmlAttribute("validated", f.validated ? "1" : "0") +
                xmlAttribute("monicker", f.monicker) + "/>";
    }
    body += "</friend_set>";
    // The code alone tells the client whether to ask for the next page: 210 means more follow, 200
    // ends the walk.
    answer(request, more ? 210 : 200, request.header.method(), {}, body);
}

void answerGetBlock(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "friend get_block")) {
        answer(request, forced, "get_block");
        return;
    }
    // The blocked ids are copied into a vector because answerPage needs indexes to cut a page, and
    // because the copy can be used after the state callback has returned.
    const auto blocked = peer.withFamily<SocialState>([&](SocialState& s) {
        const auto& set = s.users.read(uid).blocked;
        return std::vector<int64_t>(set.begin(), set.end());
    });
    // Paging, clamping and the choice between 210 and 200 are left to answerPage; only the text of
    // one entry is supplied here.
    answerPage(peer, request, "get_block", "blocks", blocked, [](int64_t imid) {
        return "<block" + xmlAttribute("imid", std::to_string(imid)) + "/>";
    });
}

void answerGetTeam(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    // Takes a copy of the whole user, so the counting below works on one consistent picture of
    // teams and friends outside the state callback.
    const auto user = peer.withFamily<SocialState>([&](SocialState& s) { return s.users.read(uid); });
    std::string body = "<teams>";
    for (const auto& team : user.teams) {
        // Totals are counted anew from the friend list for each request, so moves, additions and
        // deletions show up without a counter to maintain. The reply is not paged, and online is
        // sent as 0 for every team.
        const auto total = std::count_if(user.friends.begin(), user.friends.end(),
                                         [&](const SocialFriend& f) { return f.team == team.tid; });
        body += "<team" + xmlAttribute("tid", std::to_string(team.tid)) +
                xmlAttribute("name", team.name) + xmlAttribute("online", "0") +
                xmlAttribute("total", std::to_string(total)) + "/>";
    }
    answer(request, 200, "get_team", {}, body + "</teams>");
}

void answerSet(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "friend set")) {
        answer(request, forced, "set");
        return;
    }
    const std::string body = bodyOf(request);
    peer.withFamily<SocialState>([&](SocialState& s) {
        // One request can rename several friends: each friend element is handled by itself, with
        // its offset limiting the attribute lookups to it.
        for (size_t at : elements(body, "friend")) {
            const int64_t imid = toInt(attributeOf(body, "imid", at).value_or(""));
            for (auto& f : s.users[uid].friends) {
                // An id that is not in the user's list matches nothing and is passed over; the
                // answer is 200 all the same.
                if (f.imid == imid) {
                    // An element without a monicker attribute clears the stored one, exactly as an
                    // empty attribute does.
                    f.monicker = attributeOf(body, "monicker", at).value_or("");
                }
            }
        }
        return 0;
    });
    answer(request, 200, "set");
}

void answerFind(WirePeer& peer, const PeerRequest& request) {
    // Called for its effects only: it records the connection and the request and sends what was
    // waiting. The result of the search does not depend on who asks.
    rememberSocialSender(peer, request);
    const std::string account = request.header.getHeadValue("account");
    // Type 2 searches by mail address; any other value, or none, searches by account name.
    const bool byEmail = request.header.getHeadValue("type") == "2";
    // The tables in SocialState are tried first, so an entry a test puts there wins over a sign-in
    // account with the same name or address.
    auto imid = peer.withFamily<SocialState>([&](SocialState& s) -> std::optional<int64_t> {
        const auto& known = byEmail ? s.emails : s.accounts;
        auto it = known.find(account);
        return it == known.end() ? std::nullopt : std::optional(it->second);
    });
    // Every account the sign-in knows is found by its name and its mail address.
    if (!imid) {
        const auto known =
            byEmail ? peerAccountByMail(peer, account) : peerAccountByName(peer, account);
        if (known)
            imid = known->imid;
    }
    if (imid) {
        answer(request, 200, "find", {{"imid", std::to_string(*imid)}});
    } else {
        answer(request, 404, "find");
    }
}

// The team when the user has it, else the default team 0 (every user has that one).
int64_t teamOrDefault(const SocialUser& user, int64_t team) {
    // Clients send the team they want, and this check keeps a friend from being filed under a team
    // its owner does not have, where answerGetTeam would count it in no total.
    return std::any_of(user.teams.begin(), user.teams.end(),
                       [team](const SocialTeam& t) { return t.tid == team; })
               ? team
               : 0;
}

// A change of the owner's friend list: 1 added, 2 removed, 3 moved; with the friend's team
// when it has one (clients read the team of a friend they do not know yet from it).
std::string friendChange(int64_t owner, int64_t imid, int change,
                         std::optional<int64_t> team = std::nullopt) {
    // The uid attribute names whose list changed, not who caused it. friendChange(7, 9, 3, 2) says
    // that in the list of 7 friend 9 moved to team 2; without a team, as for a removal, that
    // attribute is left out.
    return "<friend_change" + xmlAttribute("uid", std::to_string(owner)) +
           "><friend_change_set><friend" + xmlAttribute("imid", std::to_string(imid)) +
           (team ? xmlAttribute("team", std::to_string(*team)) : std::string()) +
           xmlAttribute("change", std::to_string(change)) +
           "/></friend_change_set></friend_change>";
}

void answerAdd(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "friend add")) {
        answer(request, forced, "add");
        return;
    }
    const std::string body = bodyOf(request);
    // No offset is given, so the attributes are read from the first element of the body: a request
    // adds one person.
    const int64_t target = toInt(attributeOf(body, "imid").value_or(""));
    const int64_t time = toInt(attributeOf(body, "time").value_or(""));
    // A request that names no team asks for the default team 0.
    const int64_t team = toInt(attributeOf(body, "team").value_or("0"));
    const auto note = attributeOf(body, "request_note");
    // Someone who has the asker as a friend already (who just agreed to the asker's request,
    // say) is not asked: the asker's list takes them into the team chosen.
    enum class Outcome { Blocked, Listed, Moved, Asked };
    // Carries the team actually used out of the state callback, since it may differ from the one
    // requested and the friend_change notice has to name the real one.
    int64_t placed = 0;
    const Outcome outcome = peer.withFamily<SocialState>([&](SocialState& s) {
        // The block is checked before anything else, so a blocked asker is refused even while
        // still standing in the other's friend list, and no request is recorded.
        if (s.users[target].blocked.contains(uid)) {
            return Outcome::Blocked;
        }
        // It is the other person's list that is searched here, not the asker's: being listed there
        // is what makes a new request needless.
        const auto& theirs = s.users[target].friends;
        if (std::any_of(theirs.begin(), theirs.end(),
                        [uid](const SocialFriend& f) { return f.imid == uid; })) {
            auto& mine = s.users[uid].friends;
            auto it = std::find_if(mine.begin(), mine.end(),
                                   [target](const SocialFriend& f) { return f.imid == target; });
            placed = teamOrDefault(s.users[uid], team);
            // The asker may lack the friend although the friend has the asker, for example after
            // seeding one side only. Then the entry is added; otherwise only its team changes and
            // its monicker stays.
            if (it == mine.end()) {
                mine.push_back({target, placed, true, ""});
                return Outcome::Listed;
            }
            it->team = placed;
            return Outcome::Moved;
        }
        // Both maps are keyed by the asker, so asking again replaces the time and the team instead
        // of leaving two requests open. answerAddAck takes both entries out when the request is
        // answered.
        s.users[target].askedBy[uid] = time;
        s.users[target].askedInTeam[uid] = team;
        return Outcome::Asked;
    });
    // 200: listed at once; 401: the request waits for the other's answer; 405: the other
    // blocked the asker, who cannot add them.
    const int code = outcome == Outcome::Blocked ? 405 : outcome == Outcome::Asked ? 401 : 200;
    // The reply goes out before any notice, so the client knows the result of its own request
    // before it hears about the change that follows from it.
    answer(request, code, "add");
    if (outcome == Outcome::Listed || outcome == Outcome::Moved) {
        // Only the asker is told, because the other person's list did not change. The change is 1
        // for a new entry and 3 for a moved one.
        push(peer, uid, "friend", "friend_change",
             friendChange(uid, target, outcome == Outcome::Listed ? 1 : 3, placed));
    } else if (outcome == Outcome::Asked) {
        std::string notice = "<add_notify" + xmlAttribute("type", "0") +
                             xmlAttribute("imid", std::to_string(uid)) +
                             xmlAttribute("time", std::to_string(time));
        // The attribute is written only if the request had one, so the receiver can tell a request
        // without a note from one with an empty note.
        if (note) {
            notice += xmlAttribute("request_note", *note);
        }
        // The notice goes to the person asked, whose client answers it with add_ack. If that
        // person has no open connection, it waits for the next request.
        push(peer, target, "friend", "add_notify",
             notice + xmlAttribute("auto_validate", "0") + "/>");
    }
}

// Settles a request that answerAdd stored under the answering user. The stored time and team are
// removed for either answer, the two friend lists change only on agreement, and the asker is told
// in both cases.
void answerAddAck(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const std::string body = bodyOf(request);
    const int64_t asker = toInt(attributeOf(body, "imid").value_or(""));
    // Only the exact value 1 agrees; a missing attribute or any other value counts as a refusal.
    const bool agree = attributeOf(body, "agree").value_or("0") == "1";
    // The asker's list takes the user into the team the asker chose; the user's list the asker
    // into the default team (the user's client may move the asker with a request of its own).
    int64_t askersTeam = 0;
    const bool known = peer.withFamily<SocialState>([&](SocialState& s) {
        // The erase is also the test for an open request. When it removes nothing, no list is
        // touched and the answer is 404, which is also what a second answer to the same request
        // gets.
        if (s.users[uid].askedBy.erase(asker) == 0) {
            return false;
        }
        const auto team = s.users[uid].askedInTeam.find(asker);
        if (team != s.users[uid].askedInTeam.end()) {
            // The team is checked when the request is answered, not when it was made, so a team
            // the asker no longer has by then falls back to 0.
            askersTeam = teamOrDefault(s.users[asker], team->second);
            s.users[uid].askedInTeam.erase(team);
        }
        if (agree) {
            // Someone already listed is left alone, which avoids a duplicate entry and keeps the
            // team and monicker set earlier.
            const auto add = [](std::vector<SocialFriend>& friends, int64_t imid, int64_t team) {
                if (std::none_of(friends.begin(), friends.end(),
                                 [imid](const SocialFriend& f) { return f.imid == imid; }))
                    friends.push_back({imid, team, true, ""});
            };
            // Agreement is mutual: both lists are filled within the same state callback, so a
            // query never finds the friendship on one side only.
            add(s.users[uid].friends, asker, 0);
            add(s.users[asker].friends, uid, askersTeam);
        }
        return true;
    });
    answer(request, known ? 200 : 404, "add_ack");
    // Without an open request there is nobody to inform, so no notice follows a 404.
    if (!known) {
        return;
    }
    std::string notice = "<add_ack" + xmlAttribute("type", "0") +
                         xmlAttribute("agree", agree ? "1" : "0") +
                         xmlAttribute("imid", std::to_string(uid));
    // The reason is passed on whenever the request carries one; it is not tied to a refusal.
    if (const auto reason = attributeOf(body, "reject_reason")) {
        notice += xmlAttribute("reject_reason", *reason);
    }
    push(peer, asker, "friend", "ack_notify", notice + "/>");
    if (agree) {
        // Each side hears about its own list: the asker with the team chosen in the request, the
        // answering user with the default team 0, matching the two entries made above.
        push(peer, asker, "friend", "friend_change", friendChange(asker, uid, 1, askersTeam));
        push(peer, uid, "friend", "friend_change", friendChange(uid, asker, 1, 0));
    }
}

// Ends a friendship on both sides at once. The lists are changed first, then the request is
// answered, and last the other person is told.
void answerDelete(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "friend delete")) {
        answer(request, forced, "delete");
        return;
    }
    const int64_t other = toInt(attributeOf(bodyOf(request), "imid").value_or(""));
    peer.withFamily<SocialState>([&](SocialState& s) {
        // Removing by condition finds nothing when the two are not friends, so repeating a delete
        // is harmless and still answers 200.
        std::erase_if(s.users[uid].friends, [&](const SocialFriend& f) { return f.imid == other; });
        std::erase_if(s.users[other].friends, [&](const SocialFriend& f) { return f.imid == uid; });
        return 0;
    });
    answer(request, 200, "delete");
    // The uid in the change is the other person's, since the notice describes their list. Change 2
    // carries no team; the deleting user gets only the reply.
    push(peer, other, "friend", "friend_change", friendChange(other, uid, 2));
}

void answerBlock(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "friend block")) {
        answer(request, forced, "block");
        return;
    }
    const std::string body = bodyOf(request);
    peer.withFamily<SocialState>([&](SocialState& s) {
        // One request may block some people and unblock others; the elements are applied in
        // document order, so for a repeated id the last one decides.
        for (size_t at : elements(body, "block")) {
            const int64_t imid = toInt(attributeOf(body, "imid", at).value_or(""));
            // Only type 1 blocks. Any other value, and a missing type too, lifts the block;
            // lifting one that does not exist changes nothing.
            if (attributeOf(body, "type", at).value_or("") == "1") {
                // A block leaves the friend list as it is. Its effect shows in answerAdd, which
                // refuses the blocked person's requests with 405, and in the get_block list.
                s.users[uid].blocked.insert(imid);
            } else {
                s.users[uid].blocked.erase(imid);
            }
        }
        return 0;
    });
    answer(request, 200, "block");
}

void answerFriendType(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const std::string q = request.header.getHeadValue("q");
    // Ids are positive, so zero and negative numbers are refused with 400 before the friend list
    // is searched.
    if (toInt(q) <= 0) {
        answer(request, 400, "q_type");
        return;
    }
    const bool isFriend = peer.withFamily<SocialState>([&](SocialState& s) {
        const auto& friends = s.users.read(uid).friends;
        return std::any_of(friends.begin(), friends.end(),
                           [&](const SocialFriend& f) { return f.imid == toInt(q); });
    });
    // The id is sent back as the text that came in, so the client can match the answer to its
    // question; t is 1 for a friend and 0 for anyone else.
    answer(request, 200, "q_type", {{"q", q}, {"t", isFriend ? "1" : "0"}});
}

// The online query: of the user's friends in ascending id order, `count` from the first at or
// above `lastid`, those that are online, as a comma list.
void answerQueryOnline(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    // A forced code does not end this handler early: it only replaces the code of the reply, and
    // the list is still worked out and sent.
    const int forced = forcedCode(peer, "contact queryonline");
    const int64_t lastid = toInt(request.header.getHeadValue("lastid"));
    const auto count =
        static_cast<size_t>(std::max<int64_t>(0, toInt(request.header.getHeadValue("count"))));
    std::string list;
    peer.withFamily<SocialState>([&](SocialState& s) {
        std::vector<int64_t> ids;
        for (const auto& f : s.users.read(uid).friends) {
            ids.push_back(f.imid);
        }
        // The friend list is kept in the order friends were added, so the ids are sorted first;
        // lower_bound needs that, and so does a client that walks by lastid.
        std::sort(ids.begin(), ids.end());
        auto it = std::lower_bound(ids.begin(), ids.end(), lastid);
        // Offline friends use up the count as well. With friends 5, 8 and 12, lastid 6 and count
        // 2, the loop looks at 8 and 12; if only 12 is online, the list is just 12.
        for (size_t taken = 0; it != ids.end() && taken < count; ++it, ++taken) {
            if (s.online.count(*it)) {
                list += (list.empty() ? "" : ",") + std::to_string(*it);
            }
        }
        return 0;
    });
    // When nobody in the range is online the list attribute is left out altogether instead of
    // being sent empty.
    request.reply(
        textPacket("contact 4.0 A " + request.sequence,
                   {{"code", std::to_string(forced ? forced : 200)}, {"method", "queryonline"}},
                   list.empty() ? "<online/>" : "<online" + xmlAttribute("list", list) + "/>"));
}

// The person query: the known persons among the ids asked for, with their attributes.
void answerContactQuery(WirePeer& peer, const PeerRequest& request) {
    // The asker is needed further down, because the friend relation is looked up in the asker's
    // own list.
    const int64_t asker = rememberSocialSender(peer, request);
    const auto forced = forcedCode(peer, "contact query");
    if (forced != 0) {
        // The forced reply still carries an empty contact_set, so it has the same outer element as
        // a normal answer.
        request.reply(textPacket("contact 4.0 A " + request.sequence,
                                 {{"code", std::to_string(forced)}, {"method", "query"}},
                                 "<contact_set></contact_set>"));
        return;
    }
    const std::string ids = attributeOf(bodyOf(request), "id").value_or("");
    // The accounts among the ids: a record of their own under what the peer was told of them.
    std::map<int64_t, std::map<std::string, std::string>> accountRecords;
    // The pieces of 5;7 are read with start at 0 and 2, and start = 4 then ends the loop. The
    // check for an empty text is needed since start <= size holds for it too and would produce one
    // id out of nothing.
    for (size_t start = 0; start <= ids.size() && !ids.empty();) {
        const size_t semicolon = std::min(ids.find(';', start), ids.size());
        const int64_t id = toInt(std::string_view(ids).substr(start, semicolon - start));
        // The account lookups go through the peer and are finished before the state callback
        // below, which only reads the map filled here.
        if (auto account = peerAccountById(peer, id)) {
            accountRecords[id] = peerAccountRecord(*account);
            // Online (1) while signed in, else offline (5), unless the peer was told otherwise.
            accountRecords[id]["status"] = peerUserConnected(peer, id) ? "1" : "5";
        }
        start = semicolon + 1;
    }
    std::string body = "<contact_set>";
    peer.withFamily<SocialState>([&](SocialState& s) {
        size_t start = 0;
        // The ids are walked a second time, in the order they were asked for, so the contacts come
        // back in that order and an id given twice is answered twice.
        while (start <= ids.size() && !ids.empty()) {
            const size_t semicolon = std::min(ids.find(';', start), ids.size());
            const int64_t id = toInt(std::string_view(ids).substr(start, semicolon - start));
            auto it = s.persons.find(id);
            const auto account = accountRecords.find(id);
            // An id that is neither a stored person nor an account is left out, so the reply may
            // hold fewer contacts than were asked for.
            if (it != s.persons.end() || account != accountRecords.end()) {
                std::map<std::string, std::string> record =
                    it != s.persons.end() ? it->second : std::map<std::string, std::string>();
                // Inserting into a map does not replace keys that exist, so what the person record
                // says, a status for instance, wins over the account's value, and the account only
                // fills the gaps.
                if (account != accountRecords.end())
                    record.insert(account->second.begin(), account->second.end());
                body += "<contact" + xmlAttribute("imid", std::to_string(id));
                for (const auto& [name, value] : record) {
                    body += xmlAttribute(name, value);
                }
                // The name is added only if the record has none yet, because the same attribute
                // twice in one element would not be well-formed XML.
                if (auto name = s.accountNames.find(id);
                    name != s.accountNames.end() && !record.count("korvaid"))
                    body += xmlAttribute("korvaid", name->second);
                // A record that does not say how the person relates to the asker: a friend of
                // the asker's list is one (3 validated, 2 waiting).
                if (!record.count("friend_relation")) {
                    const auto& friends = s.users.read(asker).friends;
                    const auto found = std::find_if(friends.begin(), friends.end(),
                                                    [id](const SocialFriend& f) { return f.imid == id; });
                    // Someone who is not in the asker's list gets no friend_relation attribute at
                    // all.
                    if (found != friends.end())
                        body += xmlAttribute("friend_relation", found->validated ? "3" : "2");
                }
                body += "/>";
            }
            start = semicolon + 1;
        }
        return 0;
    });
    // The reply function and the finished packet are captured by value, so the answer can still be
    // sent after this handler has returned and the request is gone.
    std::function<void()> send = [reply = request.reply,
                                  answer = textPacket("contact 4.0 A " + request.sequence,
                                                      {{"code", "200"}, {"method", "query"}},
                                                      body + "</contact_set>")] { reply(answer); };
    // A test can set this hook to keep the answer back and release it later. The hook is copied
    // out and called outside the state callback, and its content was fixed when the request
    // arrived.
    auto hold = peer.withFamily<SocialState>([](SocialState& s) { return s.holdContactQuery; });
    if (hold) {
        hold(std::move(send));
    } else {
        send();
    }
}

// ---- Groups ---------------------------------------------------------------------------------

// The stamp of every user's group list.
constexpr int64_t kGroupListStamp = 1700000000;

void answerGroup(const PeerRequest& request, int code, const std::string& method,
                 std::vector<std::pair<std::string, std::string>> params = {},
                 const std::string& body = "") {
    // The group counterpart of answer: code and method come first, then the caller's headers,
    // under the group family and its version.
    params.insert(params.begin(), {{"code", std::to_string(code)}, {"method", method}});
    request.reply(textPacket("group 1.0 A " + request.sequence, params, body));
}

int64_t gidOf(const PeerRequest& request) {
    return toInt(request.header.getHeadValue("gid"));
}

// The membership test behind the group lists, joins, schemes, members and cards. The owner is not
// treated specially and has to be among the members to count as one.
bool isMember(const SocialGroup& group, int64_t uid) {
    return std::find(group.members.begin(), group.members.end(), uid) != group.members.end();
}

void answerGroupList(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    std::string body = "<group_set>";
    peer.withFamily<SocialState>([&](SocialState& s) {
        // Goes through all groups for each request instead of keeping a list per user, so a join
        // shows up in the next answer at once.
        for (const auto& [gid, group] : s.groups) {
            if (isMember(group, uid)) {
                body += "<group" + xmlAttribute("gid", std::to_string(gid)) +
                        xmlAttribute("owner", std::to_string(group.owner)) +
                        xmlAttribute("name", group.name) + "/>";
            }
        }
        return 0;
    });
    // The stamp sent here is the one answerListChange compares against: a client that sends it
    // back is told that nothing changed.
    answerGroup(request, 200, "get_list", {{"timestamp", std::to_string(kGroupListStamp)}},
                body + "</group_set>");
}

// The changes of the user's group list (list type 2) since the request's time: every group of
// the user while that time is before the list's stamp, nothing after. Other lists have no
// changes here.
void answerListChange(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const std::string listType = request.header.getHeadValue("list_type");
    // A client at 1699999999 gets all of its groups, while one at 1700000000 gets an empty change
    // set, because the comparison is strict.
    const bool changed = toInt(request.header.getHeadValue("timestamp")) < kGroupListStamp;
    std::string body = "<result_set><change_set>";
    peer.withFamily<SocialState>([&](SocialState& s) {
        for (const auto& [gid, group] : s.groups) {
            if (listType == "2" && changed && isMember(group, uid)) {
                body += "<info" + xmlAttribute("id", std::to_string(gid)) +
                        xmlAttribute("name", group.name) +
                        xmlAttribute("owner", std::to_string(group.owner)) +
                        xmlAttribute("msg_scheme", std::to_string(memberScheme(group, uid))) +
                        "/>";
            }
        }
        return 0;
    });
    // The list type is repeated as it came, also for the lists that report no changes, so the
    // client can tell which list the answer is about.
    request.reply(textPacket("query 1.0 A " + request.sequence,
                             {{"code", "200"},
                              {"method", "get_list_change"},
                              {"list_type", listType},
                              {"timestamp", std::to_string(kGroupListStamp)}},
                             body + "</change_set></result_set>"));
}

std::string managerSet(const std::vector<int64_t>& managers) {
    std::string set = "<manager_set>";
    for (int64_t id : managers)
        set += "<manager" + xmlAttribute("imid", std::to_string(id)) + "/>";
    return set + "</manager_set>";
}

void answerGroupGet(WirePeer& peer, const PeerRequest& request, const std::string& method) {
    rememberSocialSender(peer, request);
    // The group is copied out, so the text can be built after the state callback; nullopt stands
    // for a number without a group.
    const auto group = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gidOf(request));
        return it == s.groups.end() ? std::optional<SocialGroup>() : it->second;
    });
    std::function<void()> send;
    // Only get is refused for such a group; find on the same number still returns its details. The
    // refusal is sent directly and does not pass through holdGroupGet.
    if (group && group->denyDetail && method == "get") {
        answerGroup(request, 401, method, {}, "<group/>");
        return;
    }
    if (!group) {
        // 455: no such group
        send = [reply = request.reply, seq = request.sequence, method] {
            reply(textPacket("group 1.0 A " + seq, {{"code", "455"}, {"method", method}}, ""));
        };
    } else {
        // The element is closed at once when the group has no managers, otherwise it wraps a
        // manager_set. The details from groupDetailAttributes are read now, so a held answer shows
        // the group as it was when asked.
        const std::string body =
            "<group" + xmlAttribute("gid", request.header.getHeadValue("gid")) +
            xmlAttribute("name", group->name) +
            xmlAttribute("owner", std::to_string(group->owner)) +
            xmlAttribute("inner_group", std::to_string(group->innerGroup)) +
            groupDetailAttributes(peer, gidOf(request)) +
            (group->managers.empty() ? "/>" : ">" + managerSet(group->managers) + "</group>");
        send = [reply = request.reply, seq = request.sequence, method, body] {
            reply(textPacket("group 1.0 A " + seq,
                             {{"code", "200"}, {"method", method}, {"timestamp", "1700000000"}},
                             body));
        };
    }
    // As with the contact query, a test may keep the answer back. This covers both the details and
    // the 455 for an unknown group.
    auto hold = peer.withFamily<SocialState>([](SocialState& s) { return s.holdGroupGet; });
    if (hold) {
        hold(std::move(send));
    } else {
        send();
    }
}

// A join follows the group's joining setting (friendly_level): 3 lets the user in at once (the
// group lists the user, and the user and the other members hear that the user joined), 2 keeps
// the request for the owner and the administrators to answer (201), 1 refuses it (481). A group
// that does not exist answers 452, a member 457. A scripted code overrides the setting; a
// scripted 200 lets the user in.
void answerGroupJoin(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t gid = gidOf(request);
    // The joining setting is read through the peer before the state callback, which then decides
    // with that value.
    const int level = groupFriendlyLevel(peer, gid);
    std::vector<int64_t> told;
    bool waits = false;
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.joinCodes.find(gid);
        // A code scripted for this group goes before the general joinCode; with neither, the
        // optional stays empty and the group's own setting decides.
        const std::optional<int> scripted =
            it != s.joinCodes.end() ? std::optional<int>(it->second) : s.joinCode;
        const auto group = s.groups.find(gid);
        // The order of these checks sets the answer when several apply: a missing group comes
        // before membership, and membership before the joining setting, so a member of a group
        // that refuses joins gets 457 and not 481.
        if (!scripted) {
            if (group == s.groups.end())
                return 452;
            if (isMember(group->second, uid))
                return 457;
            if (level == 1)
                return 481;
            // Any level other than 1 and 3 ends up here and waits for an answer, not only 2.
            if (level != 3) {
                waits = true;
                return 201;
            }
        }
        const int answer = scripted.value_or(200);
        // Reached with a scripted code, or with level 3, which counts as 200. Someone is added
        // only if the group exists and does not list them yet, so a scripted 200 never makes a
        // group or a duplicate member.
        if (answer == 200 && group != s.groups.end() && !isMember(group->second, uid)) {
            SocialGroup& joined = s.groups.change(gid);
            joined.members.push_back(uid);
            // The new stamp goes out with the next member list, which lets a client see that its
            // copy has aged.
            ++joined.memberStamp;
            // Copied after the joiner was added, so the joiner is among those told. For any other
            // outcome the list stays empty and nobody hears of a join.
            told = joined.members;
        }
        return answer;
    });
    answerGroup(request, code, "join");
    if (waits) {
        const std::string body = bodyOf(request);
        // The note is unescaped because attributeOf returns it in XML form. The request is filed
        // only after the 201 has been sent.
        applyToGroup(peer, gid, uid, peer.nextPushSequence(),
                     unescapeXml(attributeOf(body, "request_note").value_or("")));
    }
    for (int64_t member : told) {
        pushJoinedByThemselves(peer, member, gid, uid);
    }
}

// The asker's own message scheme; a group the asker is not in is answered as missing.
void answerGroupScheme(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const auto scheme = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gidOf(request));
        // A missing group and one the asker is not in both give nullopt, so the 455 does not
        // reveal which of the two it was.
        return it == s.groups.end() || !isMember(it->second, uid)
                   ? std::optional<int32_t>()
                   : memberScheme(it->second, uid);
    });
    if (!scheme) {
        answerGroup(request, 455, "get_msg_scheme");
        return;
    }
    answerGroup(request, 200, "get_msg_scheme", {},
                "<msg_scheme" + xmlAttribute("gid", request.header.getHeadValue("gid")) +
                    xmlAttribute("scheme", std::to_string(*scheme)) + "/>");
}

void answerGroupMembers(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const auto group = peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.groups.find(gidOf(request));
        return it == s.groups.end() ? std::optional<SocialGroup>() : it->second;
    });
    // An unknown group and a group without the asker share one answer, 401 with a single
    // placeholder member in the body.
    if (!group || !isMember(*group, uid)) {
        answerGroup(request, 401, "get_member", {},
                    "<member_set><member imid=\"1\"/></member_set>");
        return;
    }
    const size_t pageSize = peer.withFamily<SocialState>([](SocialState& s) { return s.pageSize; });
    const size_t page = static_cast<size_t>(toInt(request.header.getHeadValue("page")));
    // With 5 members and a page size of 2, page 1 sends members 2 and 3 with 210, and page 2 sends
    // member 4 with 200. A page past the end is empty and ends the walk with 200.
    const size_t first = std::min(group->members.size(), page * pageSize);
    const size_t last = std::min(group->members.size(), first + pageSize);
    std::string body = "<member_set>";
    for (size_t i = first; i < last; ++i) {
        body += "<member" + xmlAttribute("imid", std::to_string(group->members[i])) + "/>";
    }
    answerGroup(request, last < group->members.size() ? 210 : 200, "get_member",
                {{"timestamp", std::to_string(group->memberStamp)}}, body + "</member_set>");
}

std::string bigEndian(uint32_t value) {
    // The most significant byte comes first: 20001 is 0x4E21 and becomes the bytes 00 00 4E 21.
    // The braces build the string from four characters, so zero bytes are kept and the length is
    // always 4.
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

void answerGroupCards(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    int code = 200;
    int64_t stamp = 0;
    const auto body = peer.withFamily<SocialState>([&](SocialState& s) {
        // A group that does not exist is answered as one without cards, and not made: a
        // number asked about before its group is created must not hold a group already. The
        // cards are the members' only: anyone else is answered as for a group that does not
        // exist.
        static const SocialGroup none;
        const auto found = s.groups.find(gidOf(request));
        const SocialGroup& group =
            found != s.groups.end() && isMember(found->second, uid) ? found->second : none;
        code = group.cardCode;
        stamp = group.cardStamp;
        // A scripted body is sent exactly as set, together with the group's code, and skips the
        // switch to 220 below.
        if (group.cardBody) {
            return *group.cardBody;
        }
        // A group whose members set no card has nothing to send: the reply says "unchanged"
        // (a code 200 without a body is a broken reply to the client).
        if (group.cards.empty() && code == 200) {
            code = 220;
        }
        std::string out;
        for (const auto& [member, card] : group.cards) {
            // Each record is the member id in 4 bytes, the card length in 4 bytes and then the
            // card itself, so a card of 3 bytes takes 11. There is no separator; a reader finds
            // the next record by the length.
            out += bigEndian(static_cast<uint32_t>(member)) +
                   bigEndian(static_cast<uint32_t>(card.size())) + card;
        }
        return out;
    });
    // The packet is put together by hand as the body is binary. The content length comes from
    // size(), which counts the zero bytes in the ids and lengths as well.
    request.reply("group 2.5 A " + request.sequence + "\r\ncode:" + std::to_string(code) +
                  "\r\nmethod:get_card2\r\ntimestamp:" + std::to_string(stamp) +
                  "\r\ncontent-length:" + std::to_string(body.size()) +
                  "\r\ncontent-type:binary\r\n\r\n" + body);
}

// ---- Topics ---------------------------------------------------------------------------------

bool isTopicMember(const SocialTopic& topic, int64_t uid) {
    return std::find(topic.members.begin(), topic.members.end(), uid) != topic.members.end();
}

// The topic `tid` when `uid` is one of its members: to anyone else it is as missing.
std::optional<SocialTopic> topicOfMember(WirePeer& peer, int64_t tid, int64_t uid) {
    // Gives back a copy, so callers can go on using the topic after the state callback; changes
    // made to it do not reach the stored topic.
    return peer.withFamily<SocialState>([&](SocialState& s) {
        auto it = s.topics.find(tid);
        return it == s.topics.end() || !isTopicMember(it->second, uid)
                   ? std::optional<SocialTopic>()
                   : it->second;
    });
}

void answerTopic(const PeerRequest& request, int code, const std::string& method,
                 std::vector<std::pair<std::string, std::string>> params = {},
                 const std::string& body = "") {
    params.insert(params.begin(), {{"code", std::to_string(code)}, {"method", method}});
    request.reply(textPacket("topic 3.1 A " + request.sequence, params, body));
}

void answerTopicMembers(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "topic get_member")) {
        answerTopic(request, forced, "get_member");
        return;
    }
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    // The converted road names the page size "page_size"; the text road "pagesize".
    std::string sizeText = request.header.getHeadValue("page_size");
    if (sizeText.empty()) {
        sizeText = request.header.getHeadValue("pagesize");
    }
    const auto topic = topicOfMember(peer, tid, uid);
    // Membership is checked before the stamp, so an outsider who happens to know the current stamp
    // gets 403 and not 220.
    if (!topic) {
        answerTopic(request, 403, "get_member");
        return;
    }
    // The client already has this version of the list, so 220 is sent with a placeholder member
    // instead of the real ones. Joins and leaves have to change memberStamp, or clients would keep
    // an outdated list.
    if (toInt(request.header.getHeadValue("timestamp")) == topic->memberStamp) {
        answerTopic(request, 220, "get_member", {},
                    "<member_set><member imid=\"1\"/></member_set>");
        return;
    }
    // Unlike the page of a group's member list, this is the index of a member: start_idx 2 with
    // size 2 sends members 2 and 3.
    const size_t start = static_cast<size_t>(toInt(request.header.getHeadValue("start_idx")));
    // Without a size the rest of the list goes out in one answer: the end is clamped to the member
    // count, so it always ends with 200.
    const size_t size =
        sizeText.empty() ? topic->members.size() : static_cast<size_t>(toInt(sizeText));
    const size_t first = std::min(start, topic->members.size());
    const size_t last = std::min(topic->members.size(), first + size);
    std::string body = "<member_set>";
    for (size_t i = first; i < last; ++i) {
        body += "<member" + xmlAttribute("imid", std::to_string(topic->members[i])) + "/>";
    }
    answerTopic(request, last < topic->members.size() ? 210 : 200, "get_member",
                {{"timestamp", std::to_string(topic->memberStamp)}}, body + "</member_set>");
}

// A member leaves: the leaver (on every connection) and the members who stay are told.
void answerTopicQuit(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    // The leaver is put in first, because by the time the others are added the leaver is no longer
    // among the members.
    std::vector<int64_t> told{uid};
    std::string topicName;
    TopicNoticeMember leaver{uid, ""};
    const int code = peer.withFamily<SocialState>([&](SocialState& s) {
        // changeFind is used where the reading handlers use find, since the entry found here is
        // modified.
        auto it = s.topics.changeFind(tid);
        // The erase doubles as the membership test: when it removes nobody, the answer is 404 and
        // the stamp stays as it was.
        if (it == s.topics.end() || std::erase(it->second.members, uid) == 0) {
            return 404;
        }
        // Without a new stamp a client asking with its old one would be told 220 and keep showing
        // the member who left.
        ++it->second.memberStamp;
        told.insert(told.end(), it->second.members.begin(), it->second.members.end());
        topicName = it->second.name;
        // The nickname from the person record is preferred; the account name is used only if that
        // is missing or empty, and with neither the notice carries an empty name.
        if (auto person = s.persons.find(uid); person != s.persons.end()) {
            if (auto nickname = person->second.find("nickname"); nickname != person->second.end())
                leaver.name = nickname->second;
        }
        if (auto account = s.accountNames.find(uid); leaver.name.empty() && account != s.accountNames.end())
            leaver.name = account->second;
        return 200;
    });
    answerTopic(request, code, "quit");
    if (code != 200)
        return;
    // The notices follow the reply and go out after the state callback, from the copies of the
    // member ids and the topic name made inside it.
    for (const int64_t member : told)
        pushTopicQuit(peer, member, tid, leaver, topicName);
}

void answerTopicGet(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    const auto topic = topicOfMember(peer, tid, uid);
    if (!topic) {
        // A topic that is missing or closed to the asker gives 407 here, while get_member answers
        // 403 and quit 404 for the same case.
        answerTopic(request, 407, "get");
        return;
    }
    answerTopic(request, 200, "get", {{"timestamp", "1700000000"}},
                "<topic" + xmlAttribute("topic_id", std::to_string(tid)) +
                    xmlAttribute("name", topic->name) +
                    xmlAttribute("owner", std::to_string(topic->owner)) + "/>");
}

// The asker's own message scheme; 1 for a topic the asker is not in.
void answerTopicScheme(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const int64_t tid = toInt(request.header.getHeadValue("topic_id"));
    const auto topic = topicOfMember(peer, tid, uid);
    // This is answered with 200 in every case, so the client cannot tell from the code that it is
    // not a member.
    const int32_t scheme = topic ? memberScheme(*topic, uid) : 1;
    answerTopic(request, 200, "get_msg_scheme", {},
                "<msg_scheme" + xmlAttribute("topic_id", std::to_string(tid)) +
                    xmlAttribute("scheme", std::to_string(scheme)) + "/>");
}

void answerTopicIds(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    std::string ids;
    const int64_t stamp = peer.withFamily<SocialState>([&](SocialState& s) {
        for (const auto& [tid, topic] : s.topics) {
            // The ids are joined with commas in the order of the topic table. A user without
            // topics gets an empty attribute, and the list stamp is sent either way.
            if (std::find(topic.members.begin(), topic.members.end(), uid) != topic.members.end()) {
                ids += (ids.empty() ? "" : ",") + std::to_string(tid);
            }
        }
        return s.topicListStamp;
    });
    answerTopic(request, 200, "get_all_topic_ids", {{"timestamp", std::to_string(stamp)}},
                "<get_topic_ids" + xmlAttribute("topic_ids", ids) + "/>");
}

void answerTopicBatchMembers(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    const std::string ids = request.header.getHeadValue("topic_ids");
    const bool needMembers = request.header.getHeadValue("need_members") == "1";
    std::string body = "<topic_members>";
    peer.withFamily<SocialState>([&](SocialState& s) {
        size_t start = 0;
        while (!ids.empty() && start <= ids.size()) {
            // The end of a piece is the next comma or the end of the text. Then start moves past
            // it, which for the last piece puts it beyond the size and ends the loop.
            const size_t comma = std::min(ids.find(',', start), ids.size());
            const int64_t tid = toInt(std::string_view(ids).substr(start, comma - start));
            // Unknown topics and those the asker is not in are left out of the reply without an
            // error, so the client has to match by topic_id and not by position.
            if (auto it = s.topics.find(tid); it != s.topics.end() && isTopicMember(it->second, uid)) {
                body += "<topic" + xmlAttribute("topic_id", std::to_string(tid)) +
                        xmlAttribute("count", std::to_string(it->second.members.size())) +
                        xmlAttribute("timestamp", std::to_string(it->second.memberStamp));
                // The count and the stamp are sent in any case, so a client can check cheaply
                // which lists have changed and ask for the members only of those.
                if (needMembers) {
                    std::string list;
                    for (int64_t m : it->second.members) {
                        list += (list.empty() ? "" : ",") + std::to_string(m);
                    }
                    body += xmlAttribute("members", list);
                }
                body += "/>";
            }
            start = comma + 1;
        }
        return 0;
    });
    answerTopic(request, 200, "batch_get_members", {}, body + "</topic_members>");
}

// The ids of a comma-separated header.
std::vector<int64_t> idsOf(const std::string& list) {
    std::vector<int64_t> ids;
    size_t start = 0;
    // An empty header gives no ids; without that check it would give one, because 0 <= 0 lets the
    // loop run once. Order and duplicates are kept: 8,5,8 gives three entries.
    while (!list.empty() && start <= list.size()) {
        const size_t comma = std::min(list.find(',', start), list.size());
        ids.push_back(toInt(std::string_view(list).substr(start, comma - start)));
        start = comma + 1;
    }
    return ids;
}

std::string topicAttributes(int64_t tid, const SocialTopic& topic) {
    // Shared by get_latest_topics and batch_get, which each add their own time attribute after
    // these.
    return xmlAttribute("topic_id", std::to_string(tid)) + xmlAttribute("name", topic.name) +
           xmlAttribute("owner", std::to_string(topic.owner)) + xmlAttribute("is_auto_name", "0");
}

// The user's topics, most recently active first, older than `end_time` (when set) and newer
// than `start_time`, at most `count`; a page of the list size, 210 while more are wanted.
void answerTopicLatest(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "topic get_latest_topics")) {
        answerTopic(request, forced, "get_latest_topics");
        return;
    }
    const int64_t startTime = toInt(request.header.getHeadValue("start_time"));
    const int64_t endTime = toInt(request.header.getHeadValue("end_time"));
    const auto count = static_cast<size_t>(toInt(request.header.getHeadValue("count")));
    std::string body = "<topic_list>";
    const bool more = peer.withFamily<SocialState>([&](SocialState& s) {
        std::vector<std::pair<int64_t, int64_t>> found;  // (last active, id)
        for (const auto& [tid, topic] : s.topics) {
            const bool member =
                std::find(topic.members.begin(), topic.members.end(), uid) != topic.members.end();
            // Both bounds are exclusive, and 0 leaves that side open. With end_time set to the
            // last_active_time of the last topic received, the client gets the older ones next.
            if (member && (startTime == 0 || topic.lastActive > startTime) &&
                (endTime == 0 || topic.lastActive < endTime)) {
                found.emplace_back(topic.lastActive, tid);
            }
        }
        // Sorting over reverse iterators puts the pairs in descending order: the latest activity
        // first and, for equal times, the higher id first.
        std::sort(found.rbegin(), found.rend());
        // No count asks for every topic.
        const size_t wanted = count == 0 ? found.size() : std::min(found.size(), count);
        // With 5 topics found, count 3 and a page size of 2, wanted is 3 and taken is 2, so the
        // answer is 210. With count 2 both are 2 and the answer is 200, although older topics
        // exist.
        const size_t taken = std::min(wanted, s.pageSize);
        for (size_t i = 0; i < taken; ++i) {
            const auto& topic = s.topics.read(found[i].second);
            body += "<topic" + topicAttributes(found[i].second, topic) +
                    xmlAttribute("last_active_time", std::to_string(topic.lastActive)) + "/>";
        }
        return taken < wanted;
    });
    answerTopic(request, more ? 210 : 200, "get_latest_topics", {}, body + "</topic_list>");
}

void answerTopicBatchGet(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "topic batch_get")) {
        answerTopic(request, forced, "batch_get");
        return;
    }
    std::string body = "<topic_set>";
    peer.withFamily<SocialState>([&](SocialState& s) {
        // The topics come in the order of the request; ids that are unknown or not open to the
        // asker are skipped.
        for (int64_t tid : idsOf(request.header.getHeadValue("topic_ids"))) {
            if (auto it = s.topics.find(tid); it != s.topics.end() && isTopicMember(it->second, uid)) {
                body += "<topic" + topicAttributes(tid, it->second) +
                        xmlAttribute("timestamp", std::to_string(it->second.stamp)) + "/>";
            }
        }
        return 0;
    });
    answerTopic(request, 200, "batch_get", {}, body + "</topic_set>");
}

void answerTopicSchemes(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = rememberSocialSender(peer, request);
    if (const int forced = forcedCode(peer, "topic batch_get_msg_scheme")) {
        answerTopic(request, forced, "batch_get_msg_scheme");
        return;
    }
    std::string body = "<msg_schemes>";
    const int failure = peer.withFamily<SocialState>([&](SocialState& s) {
        for (int64_t tid : idsOf(request.header.getHeadValue("topic_ids"))) {
            if (auto it = s.topics.find(tid); it != s.topics.end() && isTopicMember(it->second, uid)) {
                body += "<topic" + xmlAttribute("id", std::to_string(tid)) +
                        xmlAttribute("scheme", std::to_string(memberScheme(it->second, uid))) +
                        "/>";
            }
        }
        // The failure is read in the same callback that builds the list. When it is above 0, the
        // list is dropped and that code goes out with an empty msg_schemes element.
        return s.topicSchemeFailure;
    });
    if (failure > 0) {
        answerTopic(request, failure, "batch_get_msg_scheme", {}, "<msg_schemes/>");
        return;
    }
    answerTopic(request, 200, "batch_get_msg_scheme", {}, body + "</msg_schemes>");
}

}  // namespace

// Keeps what is needed to reach this client later: the connection, the function that sends on it
// and the check whether it is still open.
SocialRoute socialRouteOf(const PeerRequest& request) {
    return {request.connection, request.reply, request.isOpen};
}

// The handlers call this first. It records where the user can be reached and sends the notices
// that were waiting, so these arrive before the reply to the current request. Someone not signed
// in gets 0 and leaves no trace in the state.
int64_t rememberSocialSender(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(request);
    if (uid == 0) {
        return 0;
    }
    const auto waiting = peer.withFamily<SocialState>([&](SocialState& s) {
        // The route of an earlier request is overwritten, so sendSocialNotice uses the connection
        // on which the user spoke last.
        s.routes[uid] = socialRouteOf(request);
        // A copy of the raw request is kept in order of arrival, so tests can look at what the
        // client sent.
        s.requests.emplace_back(request.bytes.begin(), request.bytes.end());
        // Taken only when there are some: a request of a user with none changes nothing.
        std::vector<std::string> notices;
        if (auto it = s.waiting.find(uid); it != s.waiting.end() && !it->second.empty()) {
            notices = it->second;
            s.waiting.erase(uid);
        }
        // Presence notices come after the ordinary ones, at most one for each person they are
        // about.
        if (auto it = s.waitingPresence.find(uid); it != s.waitingPresence.end()) {
            for (auto& [about, notice] : it->second)
                notices.push_back(std::move(notice));
            s.waitingPresence.erase(it);
        }
        return notices;
    });
    // Sending happens after the state callback, from a list that was already taken out of the
    // state, so a notice is handed over once.
    for (const auto& notice : waiting) {
        request.reply(notice);
    }
    return uid;
}

bool sendSocialNotice(WirePeer& peer, int64_t uid, const std::string& notice) {
    // The connection of the last social request, unless it has closed since.
    const auto route = peer.withFamily<SocialState>([&](SocialState& s) {
        // find is used so that asking about a user without a route does not create one. The empty
        // route returned instead has no send function, which the code below tests for.
        auto it = s.routes.find(uid);
        if (it == s.routes.end()) {
            return SocialRoute{};
        }
        // A route without an isOpen function is taken as open. One that reports closed is removed,
        // so later notices do not try it again.
        if (it->second.isOpen && !it->second.isOpen()) {
            s.routes.erase(it);
            return SocialRoute{};
        }
        return it->second;
    });
    if (route.send) {
        route.send(notice);
    }
    // The connections the user signed in on, but the one just sent on.
    const bool signedIn =
        sendToPeerUser(peer, uid, notice, route.send ? route.connection : nullptr);
    // True when at least one way to the user existed. The two functions below keep the notice for
    // later only when this is false.
    return signedIn || static_cast<bool>(route.send);
}

void deliverSocialNotice(WirePeer& peer, int64_t uid, const std::string& notice) {
    if (sendSocialNotice(peer, uid, notice)) {
        return;
    }
    peer.withFamily<SocialState>([&](SocialState& s) {
        // Notices pile up here in the order they came and are all delivered, because each tells of
        // an event of its own.
        s.waiting[uid].push_back(notice);
        return 0;
    });
}

void deliverPresenceNotice(WirePeer& peer, int64_t uid, int64_t about, const std::string& notice) {
    if (sendSocialNotice(peer, uid, notice)) {
        return;
    }
    peer.withFamily<SocialState>([&](SocialState& s) {
        // A newer notice about the same person replaces the older one: if a friend goes online and
        // then busy before the user speaks again, only busy is delivered.
        s.waitingPresence[uid][about] = notice;
        return 0;
    });
}

// Connects each family and method to its handler. A new handler is reached only after it is added
// here, and it should call rememberSocialSender first, as the others do, or waiting notices stay
// undelivered on that request.
void registerSocialAnswers(PeerAnswerMap& map) {
    addSignedInAnswer(map, "topic", "get_member", answerTopicMembers);
    addSignedInAnswer(map, "topic", "quit", answerTopicQuit);
    addSignedInAnswer(map, "topic", "get_all_topic_ids", answerTopicIds);
    addSignedInAnswer(map, "topic", "get", answerTopicGet);
    addSignedInAnswer(map, "topic", "get_msg_scheme", answerTopicScheme);
    addSignedInAnswer(map, "topic", "batch_get_members", answerTopicBatchMembers);
    addSignedInAnswer(map, "topic", "get_latest_topics", answerTopicLatest);
    addSignedInAnswer(map, "topic", "batch_get", answerTopicBatchGet);
    addSignedInAnswer(map, "topic", "batch_get_msg_scheme", answerTopicSchemes);
    addSignedInAnswer(map, "group", "get_list", answerGroupList);
    addSignedInAnswer(map, "query", "get_list_change", answerListChange);
    // The handler is shared by get and find, so the lambda supplies the method. It decides whether
    // denyDetail applies and which name the reply carries.
    addSignedInAnswer(map, "group", "get", [](WirePeer& peer, const PeerRequest& request) {
        answerGroupGet(peer, request, "get");
    });
    addSignedInAnswer(map, "group", "find", [](WirePeer& peer, const PeerRequest& request) {
        answerGroupGet(peer, request, "find");
    });
    addSignedInAnswer(map, "group", "get_msg_scheme", answerGroupScheme);
    addSignedInAnswer(map, "group", "join", answerGroupJoin);
    addSignedInAnswer(map, "group", "get_member", answerGroupMembers);
    addSignedInAnswer(map, "group", "get_card2", answerGroupCards);
    addSignedInAnswer(map, "contact", "query", answerContactQuery);
    addSignedInAnswer(map, "contact", "queryonline", answerQueryOnline);
    addSignedInAnswer(map, "friend", "get_friend", answerGetFriend);
    // The same handler serves both names without a wrapper, because it takes the method from the
    // request header.
    addSignedInAnswer(map, "friend", "get_multi_friend", answerGetFriend);
    addSignedInAnswer(map, "friend", "get_team", answerGetTeam);
    addSignedInAnswer(map, "friend", "get_block", answerGetBlock);
    addSignedInAnswer(map, "friend", "set", answerSet);
    addSignedInAnswer(map, "friend", "find", answerFind);
    addSignedInAnswer(map, "friend", "add", answerAdd);
    addSignedInAnswer(map, "friend", "add_ack", answerAddAck);
    addSignedInAnswer(map, "friend", "delete", answerDelete);
    addSignedInAnswer(map, "friend", "block", answerBlock);
    addSignedInAnswer(map, "friend", "q_type", answerFriendType);
}

}  // namespace quenda::peer
