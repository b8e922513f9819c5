#include "peer/PeerStateFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "model/store/SqliteDatabase.h"
#include "peer/GroupWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/ProfileAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"
#include "runtime/files/FileHelper.h"

namespace quenda::peer {
namespace keptrows {

// One kept row: its table, its key and its text (none: the row is gone).
struct RowChange {
    const char* table;
    std::string key;
    std::optional<std::string> body;
};
using RowChanges = std::vector<RowChange>;

// What the file holds, as the peer's own structures, to tell what changed since.
struct Kept {
    std::map<std::string, std::string> accounts;
    std::map<int64_t, SocialUser> users;
    std::map<int64_t, std::map<std::string, std::string>> persons;
    std::map<int64_t, SocialGroup> groups;
    std::map<int64_t, SocialTopic> topics;
    std::map<std::string, int64_t> socialAccounts;
    std::map<std::string, int64_t> emails;
    std::map<int64_t, std::string> accountNames;
    std::map<int64_t, std::vector<std::string>> waiting;
    std::map<std::string, std::string> counters;  // one row
    std::map<int64_t, std::map<std::string, std::string>> profiles;
    std::map<int64_t, GroupWindowState::Details> details;
    std::map<std::pair<int64_t, int64_t>, std::string> remarks;
    std::map<std::pair<int64_t, int64_t>, std::string> cardNames;
};

}  // namespace keptrows

namespace {

using keptrows::Kept;
using keptrows::RowChange;
using keptrows::RowChanges;

using nlohmann::json;

// Maps keyed by numbers are kept as lists of pairs (JSON object keys are text).
template <class K, class V>
json pairsOf(const std::map<K, V>& map) {
    json out = json::array();
    for (const auto& [key, value] : map)
        out.push_back(json::array({key, value}));
    return out;
}
template <class K, class V>
std::map<K, V> mapOf(const json& pairs) {
    std::map<K, V> out;
    if (!pairs.is_array())
        return out;
    for (const auto& pair : pairs)
        if (pair.is_array() && pair.size() == 2)
            out[pair[0].get<K>()] = pair[1].get<V>();
    return out;
}

std::string textOf(const json& j) {
    // Text that is no UTF-8 is kept with replacement characters rather than not at all.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string keyText(int64_t key) {
    return std::to_string(key);
}
std::string keyText(const std::string& key) {
    return key;
}
std::string keyText(const std::pair<int64_t, int64_t>& key) {
    return std::to_string(key.first) + ":" + std::to_string(key.second);
}

// Compares what the peer holds now with what the file holds (`kept`): notes every row that
// was added, changed or is gone, and makes `kept` what the file will hold. `same` tells whether
// two values are kept alike; `row` makes a value's row.
template <class K, class V, class Same, class Row>
void diffRows(const char* table, const std::map<K, V>& now, std::map<K, V>& kept, Same same,
              Row row, RowChanges& out) {
    auto n = now.begin();
    auto k = kept.begin();
    while (n != now.end() || k != kept.end()) {
        if (k == kept.end() || (n != now.end() && n->first < k->first)) {
            out.push_back({table, keyText(n->first), textOf(row(n->first, n->second))});
            k = std::next(kept.emplace_hint(k, n->first, n->second));
            ++n;
        } else if (n == now.end() || k->first < n->first) {
            out.push_back({table, keyText(k->first), std::nullopt});
            k = kept.erase(k);
        } else {
            if (!same(n->second, k->second)) {
                out.push_back({table, keyText(n->first), textOf(row(n->first, n->second))});
                k->second = n->second;
            }
            ++n;
            ++k;
        }
    }
}

constexpr auto kEqual = [](const auto& a, const auto& b) { return a == b; };

bool sameFriends(const std::vector<SocialFriend>& a, const std::vector<SocialFriend>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.imid == y.imid && x.team == y.team && x.validated == y.validated &&
               x.monicker == y.monicker;
    });
}
bool sameUser(const SocialUser& a, const SocialUser& b) {
    return sameFriends(a.friends, b.friends) &&
           std::equal(a.teams.begin(), a.teams.end(), b.teams.begin(), b.teams.end(),
                      [](const auto& x, const auto& y) { return x.tid == y.tid && x.name == y.name; }) &&
           a.blocked == b.blocked && a.askedBy == b.askedBy && a.askedInTeam == b.askedInTeam;
}
bool sameGroup(const SocialGroup& a, const SocialGroup& b) {
    return a.name == b.name && a.owner == b.owner && a.innerGroup == b.innerGroup &&
           a.memberLimit == b.memberLimit && a.members == b.members &&
           a.memberStamp == b.memberStamp && a.cards == b.cards && a.cardStamp == b.cardStamp &&
           a.scheme == b.scheme && a.schemes == b.schemes && a.managers == b.managers &&
           a.joinRequests == b.joinRequests;
}
bool sameTopic(const SocialTopic& a, const SocialTopic& b) {
    return a.name == b.name && a.owner == b.owner && a.members == b.members &&
           a.memberStamp == b.memberStamp && a.lastActive == b.lastActive &&
           a.scheme == b.scheme && a.schemes == b.schemes && a.stamp == b.stamp;
}
// Presence is no part of what users made: a restarted peer learns it from the sign-ins.
constexpr const char* kPresence = "status";
bool samePerson(const std::map<std::string, std::string>& a,
                const std::map<std::string, std::string>& b) {
    auto i = a.begin();
    auto j = b.begin();
    for (;;) {
        while (i != a.end() && i->first == kPresence)
            ++i;
        while (j != b.end() && j->first == kPresence)
            ++j;
        if (i == a.end() || j == b.end())
            return i == a.end() && j == b.end();
        if (*i != *j)
            return false;
        ++i;
        ++j;
    }
}
bool sameDetails(const GroupWindowState::Details& a, const GroupWindowState::Details& b) {
    return a.bulletin == b.bulletin && a.desc == b.desc && a.friendlyLevel == b.friendlyLevel;
}

json userRow(int64_t uid, const SocialUser& user) {
    json friends = json::array();
    for (const auto& f : user.friends)
        friends.push_back({{"imid", f.imid}, {"team", f.team}, {"validated", f.validated},
                           {"monicker", f.monicker}});
    json teams = json::array();
    for (const auto& t : user.teams)
        teams.push_back({{"tid", t.tid}, {"name", t.name}});
    return {{"uid", uid},
            {"friends", friends},
            {"teams", teams},
            {"blocked", user.blocked},
            {"askedBy", pairsOf(user.askedBy)},
            {"askedInTeam", pairsOf(user.askedInTeam)}};
}
json personRow(int64_t uid, const std::map<std::string, std::string>& record) {
    auto kept = record;
    kept.erase(kPresence);
    return json::array({uid, kept});
}
json groupRow(int64_t gid, const SocialGroup& g) {
    json cards = json::array();
    for (const auto& [member, card] : g.cards)
        cards.push_back(json::array({member, card}));
    json joinRequests = json::array();
    for (const auto& r : g.joinRequests)
        joinRequests.push_back({{"applicant", r.applicant},
                                {"reqSeqId", r.reqSeqId},
                                {"note", r.note},
                                {"time", r.time}});
    return {{"gid", gid},
            {"name", g.name},
            {"owner", g.owner},
            {"innerGroup", g.innerGroup},
            {"memberLimit", g.memberLimit},
            {"members", g.members},
            {"memberStamp", g.memberStamp},
            {"cards", cards},
            {"cardStamp", g.cardStamp},
            {"scheme", g.scheme},
            {"schemes", pairsOf(g.schemes)},
            {"managers", g.managers},
            {"joinRequests", joinRequests}};
}
json topicRow(int64_t tid, const SocialTopic& t) {
    return {{"tid", tid},
            {"name", t.name},
            {"owner", t.owner},
            {"members", t.members},
            {"memberStamp", t.memberStamp},
            {"lastActive", t.lastActive},
            {"scheme", t.scheme},
            {"schemes", pairsOf(t.schemes)},
            {"stamp", t.stamp}};
}
json countersRow(const SocialState& s) {
    return {{"nextGroupId", s.nextGroupId},
            {"nextTopicId", s.nextTopicId},
            {"topicListStamp", s.topicListStamp},
            {"lastJoinAnswerSeconds", s.lastJoinAnswerSeconds}};
}
json detailsRow(int64_t gid, const GroupWindowState::Details& d) {
    return {{"gid", gid}, {"bulletin", d.bulletin}, {"desc", d.desc}, {"friendlyLevel", d.friendlyLevel}};
}
constexpr auto kValueRow = [](const auto&, const auto& value) { return json(value); };
constexpr auto kPairRow = [](const auto& key, const auto& value) {
    return json::array({key, value});
};
constexpr auto kTripleRow = [](const std::pair<int64_t, int64_t>& key, const std::string& value) {
    return json::array({key.first, key.second, value});
};

// The message schemes of a group's or topic's row. A row of a file written before each member
// kept a scheme of their own holds one scheme: that becomes every member's own.
template <class GroupOrTopic>
void readSchemes(GroupOrTopic& kept, const json& row) {
    const int32_t scheme = row.value("scheme", int32_t{1});
    if (row.contains("schemes")) {
        kept.scheme = scheme;
        kept.schemes = mapOf<int64_t, int32_t>(row.at("schemes"));
        return;
    }
    kept.scheme = 1;
    kept.schemes.clear();
    for (const int64_t member : kept.members)
        kept.schemes[member] = scheme;
}

void putSocial(SocialState& s, const json& j) {
    for (const auto& u : j.value("users", json::array())) {
        SocialUser& user = s.users[u.at("uid").get<int64_t>()];
        user.friends.clear();
        for (const auto& f : u.value("friends", json::array()))
            user.friends.push_back({f.at("imid").get<int64_t>(), f.value("team", int64_t{0}),
                                    f.value("validated", true), f.value("monicker", std::string())});
        user.teams.clear();
        for (const auto& t : u.value("teams", json::array()))
            user.teams.push_back({t.at("tid").get<int64_t>(), t.value("name", std::string())});
        user.blocked = u.value("blocked", std::set<int64_t>());
        user.askedBy = mapOf<int64_t, int64_t>(u.value("askedBy", json::array()));
        user.askedInTeam = mapOf<int64_t, int64_t>(u.value("askedInTeam", json::array()));
    }
    s.persons = mapOf<int64_t, std::map<std::string, std::string>>(j.value("persons", json::array()));
    s.groups.clear();
    for (const auto& g : j.value("groups", json::array())) {
        SocialGroup& group = s.groups[g.at("gid").get<int64_t>()];
        group.name = g.value("name", std::string());
        group.owner = g.value("owner", int64_t{0});
        group.innerGroup = g.value("innerGroup", int64_t{0});
        group.memberLimit = g.value("memberLimit", size_t{500});
        group.members = g.value("members", std::vector<int64_t>());
        group.memberStamp = g.value("memberStamp", int64_t{1});
        group.cards = mapOf<int64_t, std::string>(g.value("cards", json::array()));
        group.cardStamp = g.value("cardStamp", int64_t{1700000000});
        readSchemes(group, g);
        group.managers = g.value("managers", std::vector<int64_t>());
        group.joinRequests.clear();
        for (const auto& r : g.value("joinRequests", json::array()))
            group.joinRequests.push_back({r.at("applicant").get<int64_t>(),
                                          r.value("reqSeqId", int64_t{0}),
                                          r.value("note", std::string()), r.value("time", int64_t{0})});
    }
    s.topics.clear();
    for (const auto& t : j.value("topics", json::array())) {
        SocialTopic& topic = s.topics[t.at("tid").get<int64_t>()];
        topic.name = t.value("name", std::string());
        topic.owner = t.value("owner", int64_t{0});
        topic.members = t.value("members", std::vector<int64_t>());
        topic.memberStamp = t.value("memberStamp", int64_t{1});
        topic.lastActive = t.value("lastActive", int64_t{0});
        readSchemes(topic, t);
        topic.stamp = t.value("stamp", int64_t{1});
    }
    // A number once handed out stays taken, even when the group or topic is gone.
    s.nextGroupId = std::max(s.nextGroupId, j.value("nextGroupId", int64_t{0}));
    s.nextTopicId = std::max(s.nextTopicId, j.value("nextTopicId", int64_t{0}));
    s.topicListStamp = j.value("topicListStamp", s.topicListStamp);
    s.accounts = j.value("accounts", std::map<std::string, int64_t>());
    s.emails = j.value("emails", std::map<std::string, int64_t>());
    s.accountNames = mapOf<int64_t, std::string>(j.value("accountNames", json::array()));
    s.waiting = mapOf<int64_t, std::vector<std::string>>(j.value("waiting", json::array()));
    s.lastJoinAnswerSeconds = j.value("lastJoinAnswerSeconds", int64_t{0});
}

void putGroupWindows(GroupWindowState& g, const json& j) {
    for (const auto& d : j.value("details", json::array())) {
        auto& details = g.details[d.at("gid").get<int64_t>()];
        details.bulletin = d.value("bulletin", std::string());
        details.desc = d.value("desc", std::string());
        details.friendlyLevel = d.value("friendlyLevel", 2);
    }
    for (const auto& r : j.value("remarks", json::array()))
        g.remarks[{r.at(0).get<int64_t>(), r.at(1).get<int64_t>()}] = r.at(2).get<std::string>();
    for (const auto& c : j.value("cardNames", json::array()))
        g.cardNames[{c.at(0).get<int64_t>(), c.at(1).get<int64_t>()}] = c.at(2).get<std::string>();
}

// Each part of what is kept, as one document, and how it is put back into the peer. The file
// holds a part as rows (one per account, user, group, ...: see kTables), so that a write holds
// only the rows that changed; an older file holds each part as one document.
struct Part {
    const char* name;
    std::function<void(WirePeer&, const json&)> put;
};

const std::vector<Part>& parts() {
    static const std::vector<Part> all = {
        {"accounts",
         [](WirePeer& peer, const json& j) {
             peer.withFamily<PeerLoginScript>([&](PeerLoginScript& script) {
                 for (const auto& [name, imid] : j.get<std::map<std::string, std::string>>())
                     script.accounts[name] = imid;
             });
         }},
        {"social",
         [](WirePeer& peer, const json& j) {
             peer.withFamily<SocialState>([&](SocialState& s) { putSocial(s, j); });
         }},
        {"profiles",
         [](WirePeer& peer, const json& j) {
             peer.withFamily<PeerProfileState>([&](PeerProfileState& p) {
                 p.profiles = mapOf<int64_t, std::map<std::string, std::string>>(j);
             });
         }},
        {"groupWindows",
         [](WirePeer& peer, const json& j) {
             peer.withFamily<GroupWindowState>([&](GroupWindowState& g) { putGroupWindows(g, j); });
         }},
    };
    return all;
}

// A table of rows and where its rows go in their part's document: as the members of an object
// by key, as the items of a list, or (one row) as members of the part itself.
enum class Shape { Object, List, Members };
struct Table {
    const char* name;
    const char* part;
    const char* field;  // empty: the part itself
    Shape shape;
};
constexpr Table kTables[] = {
    {"accounts", "accounts", "", Shape::Object},
    {"social.users", "social", "users", Shape::List},
    {"social.persons", "social", "persons", Shape::List},
    {"social.groups", "social", "groups", Shape::List},
    {"social.topics", "social", "topics", Shape::List},
    {"social.accounts", "social", "accounts", Shape::Object},
    {"social.emails", "social", "emails", Shape::Object},
    {"social.accountNames", "social", "accountNames", Shape::List},
    {"social.waiting", "social", "waiting", Shape::List},
    {"social.counters", "social", "", Shape::Members},
    {"profiles", "profiles", "", Shape::List},
    {"groupWindows.details", "groupWindows", "details", Shape::List},
    {"groupWindows.remarks", "groupWindows", "remarks", Shape::List},
    {"groupWindows.cardNames", "groupWindows", "cardNames", Shape::List},
};


// The rows that differ between the peer and `kept`, under the families' lock; `kept` becomes
// what they make of the file. A walk of the whole state: only for opening the file and for the
// check of the marks (tests).
RowChanges changedRows(WirePeer& peer, Kept& kept) {
    RowChanges out;
    peer.withFamilies<PeerLoginScript, SocialState, PeerProfileState, GroupWindowState>(
        [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p, GroupWindowState& g) {
            diffRows("accounts", script.accounts.rows(), kept.accounts, kEqual, kValueRow, out);
            diffRows("social.users", s.users.rows(), kept.users, sameUser, userRow, out);
            diffRows("social.persons", s.persons.rows(), kept.persons, samePerson, personRow, out);
            diffRows("social.groups", s.groups.rows(), kept.groups, sameGroup, groupRow, out);
            diffRows("social.topics", s.topics.rows(), kept.topics, sameTopic, topicRow, out);
            diffRows("social.accounts", s.accounts.rows(), kept.socialAccounts, kEqual, kValueRow,
                     out);
            diffRows("social.emails", s.emails.rows(), kept.emails, kEqual, kValueRow, out);
            diffRows("social.accountNames", s.accountNames.rows(), kept.accountNames, kEqual,
                     kPairRow, out);
            diffRows("social.waiting", s.waiting.rows(), kept.waiting, kEqual, kPairRow, out);
            const std::map<std::string, std::string> counters = {{"", textOf(countersRow(s))}};
            diffRows("social.counters", counters, kept.counters, kEqual,
                     [](const auto&, const std::string& text) { return json::parse(text); }, out);
            diffRows("profiles", p.profiles.rows(), kept.profiles, kEqual, kPairRow, out);
            diffRows("groupWindows.details", g.details.rows(), kept.details, sameDetails,
                     detailsRow, out);
            diffRows("groupWindows.remarks", g.remarks.rows(), kept.remarks, kEqual, kTripleRow,
                     out);
            diffRows("groupWindows.cardNames", g.cardNames.rows(), kept.cardNames, kEqual,
                     kTripleRow, out);
        });
    return out;
}

// The marked rows of one table: their keys and, for a write, copies of what they hold.
template <class K, class V>
struct TableMarks {
    std::set<K> keys;
    std::vector<std::pair<K, std::optional<V>>> copies;

    void take(KeptMap<K, V>& now) {
        std::set<K> marked = now.takeMarks();
        keys.merge(marked);
    }
    void add(const TableMarks& other) { keys.insert(other.keys.begin(), other.keys.end()); }
    void copy(const KeptMap<K, V>& now) {
        copies.clear();
        for (const K& key : keys) {
            auto it = now.find(key);
            copies.emplace_back(key, it == now.end() ? std::nullopt : std::optional<V>(it->second));
        }
    }
    // The rows among the copies that differ from what the file holds.
    template <class Same, class Row>
    void changes(const char* table, const std::map<K, V>& kept, Same same, Row row,
                 RowChanges& out) const {
        for (const auto& [key, value] : copies) {
            auto it = kept.find(key);
            if (!value) {
                if (it != kept.end())
                    out.push_back({table, keyText(key), std::nullopt});
            } else if (it == kept.end() || !same(*value, it->second)) {
                out.push_back({table, keyText(key), textOf(row(key, *value))});
            }
        }
    }
    void keepIn(std::map<K, V>& kept) {
        for (auto& [key, value] : copies) {
            if (value)
                kept.insert_or_assign(key, std::move(*value));
            else
                kept.erase(key);
        }
        copies.clear();
    }
    void undo(KeptMap<K, V>& now, const std::map<K, V>& kept) const {
        for (const K& key : keys) {
            auto it = kept.find(key);
            now.restore(key, it == kept.end() ? nullptr : &it->second);
        }
    }
    bool holds(const std::string& key) const {
        return std::any_of(keys.begin(), keys.end(), [&](const K& k) { return keyText(k) == key; });
    }
};

// What requests marked: the rows they touched, in every table.
struct Marks {
    TableMarks<std::string, std::string> accounts;
    TableMarks<int64_t, SocialUser> users;
    TableMarks<int64_t, std::map<std::string, std::string>> persons;
    TableMarks<int64_t, SocialGroup> groups;
    TableMarks<int64_t, SocialTopic> topics;
    TableMarks<std::string, int64_t> socialAccounts;
    TableMarks<std::string, int64_t> emails;
    TableMarks<int64_t, std::string> accountNames;
    TableMarks<int64_t, std::vector<std::string>> waiting;
    bool counters = false;
    std::optional<std::string> countersCopy;
    TableMarks<int64_t, std::map<std::string, std::string>> profiles;
    TableMarks<int64_t, GroupWindowState::Details> details;
    TableMarks<std::pair<int64_t, int64_t>, std::string> remarks;
    TableMarks<std::pair<int64_t, int64_t>, std::string> cardNames;

    template <class F>
    void eachTable(F f) const {
        f(accounts), f(users), f(persons), f(groups), f(topics), f(socialAccounts), f(emails),
            f(accountNames), f(waiting), f(profiles), f(details), f(remarks), f(cardNames);
    }
    bool empty() const {
        bool none = !counters;
        eachTable([&](const auto& t) { none = none && t.keys.empty(); });
        return none;
    }
    void add(const Marks& o) {
        accounts.add(o.accounts), users.add(o.users), persons.add(o.persons), groups.add(o.groups),
            topics.add(o.topics), socialAccounts.add(o.socialAccounts), emails.add(o.emails),
            accountNames.add(o.accountNames), waiting.add(o.waiting), profiles.add(o.profiles),
            details.add(o.details), remarks.add(o.remarks), cardNames.add(o.cardNames);
        counters = counters || o.counters;
    }
    // Takes the marks made in the families; `counters` is the counters' row as last taken.
    void take(PeerLoginScript& script, SocialState& s, PeerProfileState& p, GroupWindowState& g,
              std::string& seen) {
        accounts.take(script.accounts);
        users.take(s.users), persons.take(s.persons), groups.take(s.groups), topics.take(s.topics),
            socialAccounts.take(s.accounts), emails.take(s.emails),
            accountNames.take(s.accountNames), waiting.take(s.waiting);
        if (std::string now = textOf(countersRow(s)); now != seen) {
            counters = true;
            seen = std::move(now);
        }
        profiles.take(p.profiles);
        details.take(g.details), remarks.take(g.remarks), cardNames.take(g.cardNames);
    }
    void copy(PeerLoginScript& script, SocialState& s, PeerProfileState& p, GroupWindowState& g) {
        accounts.copy(script.accounts);
        users.copy(s.users), persons.copy(s.persons), groups.copy(s.groups), topics.copy(s.topics),
            socialAccounts.copy(s.accounts), emails.copy(s.emails),
            accountNames.copy(s.accountNames), waiting.copy(s.waiting);
        if (counters)
            countersCopy = textOf(countersRow(s));
        profiles.copy(p.profiles);
        details.copy(g.details), remarks.copy(g.remarks), cardNames.copy(g.cardNames);
    }
    RowChanges changes(const Kept& kept) const {
        RowChanges out;
        accounts.changes("accounts", kept.accounts, kEqual, kValueRow, out);
        users.changes("social.users", kept.users, sameUser, userRow, out);
        persons.changes("social.persons", kept.persons, samePerson, personRow, out);
        groups.changes("social.groups", kept.groups, sameGroup, groupRow, out);
        topics.changes("social.topics", kept.topics, sameTopic, topicRow, out);
        socialAccounts.changes("social.accounts", kept.socialAccounts, kEqual, kValueRow, out);
        emails.changes("social.emails", kept.emails, kEqual, kValueRow, out);
        accountNames.changes("social.accountNames", kept.accountNames, kEqual, kPairRow, out);
        waiting.changes("social.waiting", kept.waiting, kEqual, kPairRow, out);
        if (countersCopy) {
            auto it = kept.counters.find("");
            if (it == kept.counters.end() || it->second != *countersCopy)
                out.push_back({"social.counters", "", *countersCopy});
        }
        profiles.changes("profiles", kept.profiles, kEqual, kPairRow, out);
        details.changes("groupWindows.details", kept.details, sameDetails, detailsRow, out);
        remarks.changes("groupWindows.remarks", kept.remarks, kEqual, kTripleRow, out);
        cardNames.changes("groupWindows.cardNames", kept.cardNames, kEqual, kTripleRow, out);
        return out;
    }
    // What was written is what the file holds now.
    void keepIn(Kept& kept) {
        accounts.keepIn(kept.accounts), users.keepIn(kept.users), persons.keepIn(kept.persons),
            groups.keepIn(kept.groups), topics.keepIn(kept.topics),
            socialAccounts.keepIn(kept.socialAccounts), emails.keepIn(kept.emails),
            accountNames.keepIn(kept.accountNames), waiting.keepIn(kept.waiting),
            profiles.keepIn(kept.profiles), details.keepIn(kept.details),
            remarks.keepIn(kept.remarks), cardNames.keepIn(kept.cardNames);
        if (countersCopy)
            kept.counters[""] = *std::exchange(countersCopy, std::nullopt);
    }
    // Puts every marked row back as the file holds it (presence stays as it is now).
    void undo(PeerLoginScript& script, SocialState& s, PeerProfileState& p, GroupWindowState& g,
              const Kept& kept, std::string& seen) const {
        accounts.undo(script.accounts, kept.accounts);
        std::map<int64_t, std::string> presence;
        for (int64_t uid : persons.keys)
            if (auto it = s.persons.find(uid); it != s.persons.end())
                if (auto status = it->second.find(kPresence); status != it->second.end())
                    presence[uid] = status->second;
        users.undo(s.users, kept.users), persons.undo(s.persons, kept.persons),
            groups.undo(s.groups, kept.groups), topics.undo(s.topics, kept.topics),
            socialAccounts.undo(s.accounts, kept.socialAccounts),
            emails.undo(s.emails, kept.emails), accountNames.undo(s.accountNames, kept.accountNames),
            waiting.undo(s.waiting, kept.waiting);
        for (const auto& [uid, status] : presence)
            if (auto* person = s.persons.rowFor(uid))
                (*person)[kPresence] = status;
        if (auto it = kept.counters.find(""); counters && it != kept.counters.end()) {
            const json c = json::parse(it->second, nullptr, false);
            if (c.is_object()) {
                s.nextGroupId = c.value("nextGroupId", s.nextGroupId);
                s.nextTopicId = c.value("nextTopicId", s.nextTopicId);
                s.topicListStamp = c.value("topicListStamp", s.topicListStamp);
                s.lastJoinAnswerSeconds = c.value("lastJoinAnswerSeconds", s.lastJoinAnswerSeconds);
            }
            seen = textOf(countersRow(s));
        }
        profiles.undo(p.profiles, kept.profiles);
        details.undo(g.details, kept.details), remarks.undo(g.remarks, kept.remarks),
            cardNames.undo(g.cardNames, kept.cardNames);
    }
    // Whether the row (table, key) is marked.
    bool holds(const std::string& table, const std::string& key) const {
        if (table == "social.counters")
            return counters;
        static const std::map<std::string, int> index = {
            {"accounts", 0},        {"social.users", 1},     {"social.persons", 2},
            {"social.groups", 3},   {"social.topics", 4},    {"social.accounts", 5},
            {"social.emails", 6},   {"social.accountNames", 7}, {"social.waiting", 8},
            {"profiles", 9},        {"groupWindows.details", 10}, {"groupWindows.remarks", 11},
            {"groupWindows.cardNames", 12}};
        const auto it = index.find(table);
        if (it == index.end())
            return false;
        int i = 0;
        bool found = false;
        eachTable([&](const auto& t) {
            if (i++ == it->second)
                found = t.holds(key);
        });
        return found;
    }
};

// Runs `use` on the four families the state file keeps rows of, under one hold of their lock.
template <class F>
auto withKeptFamilies(WirePeer& peer, F&& use) {
    return peer.withFamilies<PeerLoginScript, SocialState, PeerProfileState, GroupWindowState>(
        std::forward<F>(use));
}

}  // namespace

// Waits are counted in steps of kWaitStep up to kWaitSteps steps; each longer one is kept as it
// was, so that any share of them prints as measured.
constexpr std::chrono::microseconds kWaitStep{50};
constexpr size_t kWaitSteps = 4000;  // 200 ms

struct PeerStateFile::Store {
    std::shared_ptr<SqliteDatabase> db;
    std::mutex mutex;  // one write at a time; guards what follows
    Kept kept;
    // Rows the next write holds whatever changes: where the file differed from the peer when it
    // was opened (the peer was given more on its command line; an older file held each part as
    // one document, dropped by that write).
    RowChanges pending;
    bool documents = false;
    // The counters' row as the marks last saw it (the I/O thread's, or the caller's before it
    // runs).
    std::string counters;
    // After each write, the rows where the peer differs from the file though no mark waits for
    // them are printed (tests: a change made without its mark).
    bool checkMarks = false;

    // An answered request whose answer waits for the write of what it changed (its marks), or
    // of what requests answered before it changed.
    struct Waiting {
        std::chrono::steady_clock::time_point since;
        std::function<void()> release;
        std::function<void()> fail;
        Marks marks;
        bool failed = false;  // undone, its error answer waits for the release
    };
    // The writer: takes the waiting requests, copies the rows they marked out (under the
    // families' lock), writes those that changed, then releases their answers. Requests
    // answered while it writes are written together next.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::deque<Waiting> waiting;
    bool writing = false;
    bool stopping = false;
    std::chrono::milliseconds hold{0};
    std::vector<uint64_t> waits = std::vector<uint64_t>(kWaitSteps, 0);
    std::vector<std::chrono::microseconds> longWaits;
    std::thread writer;

    void stopWriter() {
        {
            std::lock_guard lock(wakeMutex);
            stopping = true;
        }
        wake.notify_one();
        if (writer.joinable())
            writer.join();
    }
};

PeerStateFile::~PeerStateFile() {
    if (store_)
        store_->stopWriter();
}

bool PeerStateFile::open(WirePeer& peer, const std::string& path, bool& opened) {
    opened = false;
    auto store = std::make_shared<Store>();
    store->db = std::make_shared<SqliteDatabase>(path);
    store->db->setBusyTimeout(std::chrono::seconds(5));
    if (!store->db->open())
        return false;
    if (!store->db->executeUpdate("CREATE TABLE IF NOT EXISTS kept_rows (part TEXT NOT NULL, "
                                  "key TEXT NOT NULL, body TEXT NOT NULL, PRIMARY KEY (part, key))"))
        return false;
    // A commit waits for the operating system to take its pages, not for the disk: what the
    // peer answered survives the peer being killed at any time (the file stays whole after a
    // power cut too, with the last writes lost).
    if (auto mode = store->db->executeQuery("PRAGMA journal_mode=WAL"); !mode || !mode->next())
        return false;
    if (!store->db->executeUpdate("PRAGMA synchronous=NORMAL"))
        return false;
    opened = true;
    store_ = store;
    // Each part's document, put together from its rows (or, in an older file, read whole).
    std::map<std::string, json> documents;
    std::map<std::pair<std::string, std::string>, std::string> fileRows;
    auto rows = store->db->executeQuery("SELECT part, key, body FROM kept_rows");
    while (rows && rows->next()) {
        const std::string name = rows->stringForColumn("part").value_or("");
        const std::string key = rows->stringForColumn("key").value_or("");
        const std::string text = rows->stringForColumn("body").value_or("");
        const auto* table = std::find_if(std::begin(kTables), std::end(kTables),
                                         [&](const Table& t) { return name == t.name; });
        if (table == std::end(kTables))
            continue;
        fileRows[{name, key}] = text;
        json body = json::parse(text, nullptr, false);
        if (body.is_discarded())
            continue;
        json& part = documents[table->part];
        json& into = *table->field ? part[table->field] : part;
        switch (table->shape) {
            case Shape::Object:
                into[key] = std::move(body);
                break;
            case Shape::List:
                if (!into.is_array())
                    into = json::array();
                into.push_back(std::move(body));
                break;
            case Shape::Members:
                if (body.is_object())
                    into.update(body);
                break;
        }
    }
    if (documents.empty() && store->db->tableExists("kept")) {
        auto old = store->db->executeQuery("SELECT part, body FROM kept");
        while (old && old->next()) {
            json body = json::parse(old->stringForColumn("body").value_or(""), nullptr, false);
            if (!body.is_discarded())
                documents[old->stringForColumn("part").value_or("")] = std::move(body);
        }
        store->documents = true;
    }
    bool found = false;
    for (const Part& part : parts()) {
        auto it = documents.find(part.name);
        if (it == documents.end())
            continue;
        part.put(peer, it->second);
        found = true;
    }
    // From now on only what changes is written; the first write also holds where the file
    // differs from what the peer holds now.
    for (RowChange& row : changedRows(peer, store->kept)) {
        auto it = fileRows.find({row.table, row.key});
        if (it == fileRows.end() || it->second != *row.body)
            store->pending.push_back(std::move(row));
        if (it != fileRows.end())
            fileRows.erase(it);
    }
    for (const auto& [where, text] : fileRows) {
        const auto* table = std::find_if(std::begin(kTables), std::end(kTables),
                                         [&](const Table& t) { return where.first == t.name; });
        store->pending.push_back({table->name, where.second, std::nullopt});
    }
    // What reading the file marked is in `pending` already.
    withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                               GroupWindowState& g) {
        Marks read;
        read.take(script, s, p, g, store->counters);
        store->counters = textOf(countersRow(s));
    });
    return found;
}

namespace {

// Writes the rows `marks` names that differ from what the file holds (and what was pending),
// their copies taken under the families' lock; on success the file's image takes them. The
// caller holds store.mutex.
bool writeMarked(PeerStateFile::Store& store, WirePeer& peer, Marks& marks,
                 std::chrono::milliseconds hold = {}) {
    withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                               GroupWindowState& g) { marks.copy(script, s, p, g); });
    RowChanges changed = store.pending;
    for (RowChange& row : marks.changes(store.kept))
        changed.push_back(std::move(row));
    if (changed.empty() && !store.documents) {
        marks.keepIn(store.kept);
        return true;
    }
    if (hold.count() > 0)
        std::this_thread::sleep_for(hold);
    SqliteDatabase& db = *store.db;
    bool written = db.beginExclusiveTransaction();
    if (written && store.documents)
        written = db.executeUpdate("DROP TABLE IF EXISTS kept");
    for (size_t i = 0; written && i < changed.size(); ++i) {
        const RowChange& row = changed[i];
        written = row.body ? db.executeUpdate(
                                 "INSERT OR REPLACE INTO kept_rows (part, key, body) VALUES (?, ?, ?)",
                                 {std::string(row.table), row.key, *row.body})
                           : db.executeUpdate("DELETE FROM kept_rows WHERE part = ? AND key = ?",
                                              {std::string(row.table), row.key});
    }
    written = written && db.commit();
    if (!written) {
        if (db.inTransaction())
            db.rollback();
        return false;
    }
    store.pending.clear();
    store.documents = false;
    marks.keepIn(store.kept);
    return true;
}

// The rows where the peer differs from the file though no mark waits for them, as
// "table key". The caller holds store.mutex.
std::vector<std::string> unmarkedRows(PeerStateFile::Store& store, WirePeer& peer) {
    Kept image = store.kept;
    std::vector<std::string> out;
    withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                               GroupWindowState& g) {
        // The marks not taken yet, and those of the answers waiting: peeked, left in place.
        Marks marked;
        std::lock_guard lock(store.wakeMutex);
        for (const auto& w : store.waiting)
            marked.add(w.marks);
        const RowChanges rows = [&] {
            RowChanges found;
            auto check = [&](const char* table, const auto& now, auto& kept, auto same, auto row) {
                diffRows(table, now.rows(), kept, same, row, found);
            };
            check("accounts", script.accounts, image.accounts, kEqual, kValueRow);
            check("social.users", s.users, image.users, sameUser, userRow);
            check("social.persons", s.persons, image.persons, samePerson, personRow);
            check("social.groups", s.groups, image.groups, sameGroup, groupRow);
            check("social.topics", s.topics, image.topics, sameTopic, topicRow);
            check("social.accounts", s.accounts, image.socialAccounts, kEqual, kValueRow);
            check("social.emails", s.emails, image.emails, kEqual, kValueRow);
            check("social.accountNames", s.accountNames, image.accountNames, kEqual, kPairRow);
            check("social.waiting", s.waiting, image.waiting, kEqual, kPairRow);
            check("profiles", p.profiles, image.profiles, kEqual, kPairRow);
            check("groupWindows.details", g.details, image.details, sameDetails, detailsRow);
            check("groupWindows.remarks", g.remarks, image.remarks, kEqual, kTripleRow);
            check("groupWindows.cardNames", g.cardNames, image.cardNames, kEqual, kTripleRow);
            if (auto it = image.counters.find("");
                it == image.counters.end() || it->second != textOf(countersRow(s)))
                found.push_back({"social.counters", "", std::nullopt});
            return found;
        }();
        auto markedNow = [&](const std::string& table, const std::string& key) {
            auto in = [&](const auto& map) {
                return std::any_of(map.pendingMarks().begin(), map.pendingMarks().end(),
                                   [&](const auto& k) { return keyText(k) == key; });
            };
            if (table == "accounts")
                return in(script.accounts);
            if (table == "social.users")
                return in(s.users);
            if (table == "social.persons")
                return in(s.persons);
            if (table == "social.groups")
                return in(s.groups);
            if (table == "social.topics")
                return in(s.topics);
            if (table == "social.accounts")
                return in(s.accounts);
            if (table == "social.emails")
                return in(s.emails);
            if (table == "social.accountNames")
                return in(s.accountNames);
            if (table == "social.waiting")
                return in(s.waiting);
            if (table == "social.counters")
                return textOf(countersRow(s)) != store.counters;
            if (table == "profiles")
                return in(p.profiles);
            if (table == "groupWindows.details")
                return in(g.details);
            if (table == "groupWindows.remarks")
                return in(g.remarks);
            if (table == "groupWindows.cardNames")
                return in(g.cardNames);
            return false;
        };
        for (const RowChange& row : rows)
            if (!marked.holds(row.table, row.key) && !markedNow(row.table, row.key))
                out.push_back(std::string(row.table) + " " + row.key);
    });
    return out;
}

}  // namespace

bool PeerStateFile::save(WirePeer& peer) {
    if (!store_)
        return false;
    Store& store = *store_;
    std::lock_guard lock(store.mutex);
    Marks marks;
    withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                               GroupWindowState& g) { marks.take(script, s, p, g, store.counters); });
    if (writeMarked(store, peer, marks))
        return true;
    // Not kept: put back, so that it is neither written later nor seen.
    withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                               GroupWindowState& g) {
        marks.undo(script, s, p, g, store.kept, store.counters);
    });
    return false;
}

std::vector<std::string> PeerStateFile::unmarkedRows(WirePeer& peer) {
    if (!store_)
        return {};
    std::lock_guard lock(store_->mutex);
    return quenda::peer::unmarkedRows(*store_, peer);
}

void PeerStateFile::checkMarks(bool check) {
    if (store_)
        store_->checkMarks = check;
}

void PeerStateFile::holdWrites(std::chrono::milliseconds delay) {
    if (store_) {
        std::lock_guard lock(store_->wakeMutex);
        store_->hold = delay;
    }
}

std::chrono::microseconds PeerStateFile::answerWait(double fraction, uint64_t* held) const {
    if (held)
        *held = 0;
    if (!store_)
        return {};
    std::lock_guard lock(store_->wakeMutex);
    uint64_t total = store_->longWaits.size();
    for (uint64_t count : store_->waits)
        total += count;
    if (held)
        *held = total;
    const auto wanted = static_cast<uint64_t>(std::ceil(fraction * static_cast<double>(total)));
    uint64_t seen = 0;
    for (size_t step = 0; step < store_->waits.size(); ++step) {
        seen += store_->waits[step];
        if (seen >= wanted && seen > 0)
            return kWaitStep * static_cast<int64_t>(step + 1);
    }
    if (wanted <= seen)
        return {};
    auto longer = store_->longWaits;
    const auto at = longer.begin() + static_cast<long>(wanted - seen - 1);
    std::nth_element(longer.begin(), at, longer.end());
    return *at;
}

namespace {

// After a write that failed: puts every row that waits for a write back as the file holds it
// (those of the failed write in `marks`, and those marked since), and fails the requests
// waiting that marked any. Runs on the peer's I/O thread, between requests, while the writer
// waits.
void undoUnwritten(PeerStateFile::Store& store, WirePeer& peer, const Marks& failed) {
    Marks all;
    all.add(failed);
    {
        std::lock_guard lock(store.wakeMutex);
        for (auto& w : store.waiting) {
            if (w.failed || w.marks.empty())
                continue;
            all.add(w.marks);
            w.marks = Marks();
            w.failed = true;
            w.fail();
        }
    }
    withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                               GroupWindowState& g) {
        all.take(script, s, p, g, store.counters);
        all.counters = true;
        all.undo(script, s, p, g, store.kept, store.counters);
    });
}

}  // namespace

bool PeerStateFile::keep(WirePeer& peer) {
    if (!save(peer))
        return false;
    Store* store = store_.get();
    if (!store->writer.joinable())
        store->writer = std::thread([store, &peer] {
            std::unique_lock lock(store->wakeMutex);
            for (;;) {
                store->wake.wait(lock, [store] { return !store->waiting.empty() || store->stopping; });
                if (store->waiting.empty())
                    return;
                auto batch = std::move(store->waiting);
                store->waiting.clear();
                store->writing = true;
                const auto hold = store->hold;
                lock.unlock();
                Marks marks;
                for (const auto& w : batch)
                    marks.add(w.marks);
                bool written = true;
                {
                    std::unique_lock write(store->mutex);
                    written = writeMarked(*store, peer, marks, hold);
                    if (!written) {
                        std::fprintf(stderr, "quenda-peer: cannot write the state file\n");
                        // Undone between two requests; once the I/O thread has stopped, here
                        // (a stop writes what is left first: it must not wait for this lock).
                        write.unlock();
                        auto claimed = std::make_shared<std::atomic<bool>>(false);
                        auto done = std::make_shared<std::promise<void>>();
                        auto undo = [store, &peer, &marks, claimed, done] {
                            if (claimed->exchange(true))
                                return;
                            undoUnwritten(*store, peer, marks);
                            done->set_value();
                        };
                        peer.post(undo);
                        auto finished = done->get_future();
                        while (finished.wait_for(std::chrono::milliseconds(100)) !=
                               std::future_status::ready) {
                            std::lock_guard wake(store->wakeMutex);
                            if (store->stopping && !claimed->load()) {
                                undo();
                                break;
                            }
                        }
                    } else if (store->checkMarks) {
                        for (const std::string& row : quenda::peer::unmarkedRows(*store, peer))
                            std::printf("unmarked row %s\n", row.c_str());
                        std::fflush(stdout);
                    }
                }
                // An answer goes out once what its request changed is in the file; a request
                // whose change could not be written is answered with an error instead, and what
                // its answer would have sent to others is dropped.
                const auto now = std::chrono::steady_clock::now();
                for (auto& w : batch) {
                    if (!written && !w.failed && !w.marks.empty())
                        w.fail();
                    w.release();
                }
                lock.lock();
                store->writing = false;
                for (const auto& w : batch) {
                    const auto waited =
                        std::chrono::duration_cast<std::chrono::microseconds>(now - w.since);
                    if (const auto step = static_cast<size_t>(waited / kWaitStep); step < kWaitSteps)
                        ++store->waits[step];
                    else
                        store->longWaits.push_back(waited);
                }
            }
        });
    std::weak_ptr<Store> weak = store_;
    peer.setAnsweredHook([weak, &peer](std::function<void()> release, std::function<void()> fail) {
        auto held = weak.lock();
        if (!held) {
            release();
            return;
        }
        bool wait = false;
        withKeptFamilies(peer, [&](PeerLoginScript& script, SocialState& s, PeerProfileState& p,
                                   GroupWindowState& g) {
            Marks marks;
            marks.take(script, s, p, g, held->counters);
            // Under the families' lock still, so that a mark is always in the families or
            // with its request.
            std::lock_guard lock(held->wakeMutex);
            if (!marks.empty() || !held->waiting.empty() || held->writing) {
                held->waiting.push_back({std::chrono::steady_clock::now(), std::move(release),
                                         std::move(fail), std::move(marks)});
                wait = true;
            }
        });
        if (wait)
            held->wake.notify_one();
        else
            release();  // nothing of it or before it waits for a write
    });
    return true;
}

std::string peerFilesFolder(const std::string& statePath) {
    return statePath + ".files";
}

namespace {
constexpr const char* kPartial = ".partial";
}  // namespace

std::map<std::string, std::vector<uint8_t>> keptFiles(const std::string& folder) {
    std::map<std::string, std::vector<uint8_t>> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file(ec) || name.ends_with(kPartial))
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[name] = std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    }
    return out;
}

bool keepFile(const std::string& folder, const std::string& name, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Named as a write that never finished (kPartial) until it is whole on the disk.
    return FileHelper::writeWhole((std::filesystem::path(folder) / name).string(), bytes.data(),
                                  bytes.size());
}

}  // namespace quenda::peer
