#include "peer/PeerStateFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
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


// The rows that differ between the peer and `kept`, under each family's lock in turn; `kept`
// becomes what they make of the file.
RowChanges changedRows(WirePeer& peer, Kept& kept) {
    RowChanges out;
    peer.withFamily<PeerLoginScript>([&](PeerLoginScript& script) {
        diffRows("accounts", script.accounts, kept.accounts, kEqual, kValueRow, out);
    });
    peer.withFamily<SocialState>([&](SocialState& s) {
        diffRows("social.users", s.users, kept.users, sameUser, userRow, out);
        diffRows("social.persons", s.persons, kept.persons, samePerson, personRow, out);
        diffRows("social.groups", s.groups, kept.groups, sameGroup, groupRow, out);
        diffRows("social.topics", s.topics, kept.topics, sameTopic, topicRow, out);
        diffRows("social.accounts", s.accounts, kept.socialAccounts, kEqual, kValueRow, out);
        diffRows("social.emails", s.emails, kept.emails, kEqual, kValueRow, out);
        diffRows("social.accountNames", s.accountNames, kept.accountNames, kEqual, kPairRow, out);
        diffRows("social.waiting", s.waiting, kept.waiting, kEqual, kPairRow, out);
        const std::map<std::string, std::string> counters = {{"", textOf(countersRow(s))}};
        diffRows("social.counters", counters, kept.counters, kEqual,
                 [](const auto&, const std::string& text) { return json::parse(text); }, out);
    });
    peer.withFamily<PeerProfileState>([&](PeerProfileState& p) {
        diffRows("profiles", p.profiles, kept.profiles, kEqual, kPairRow, out);
    });
    peer.withFamily<GroupWindowState>([&](GroupWindowState& g) {
        diffRows("groupWindows.details", g.details, kept.details, sameDetails,
                 [](int64_t gid, const GroupWindowState::Details& d) {
                     return json{{"gid", gid},
                                 {"bulletin", d.bulletin},
                                 {"desc", d.desc},
                                 {"friendlyLevel", d.friendlyLevel}};
                 },
                 out);
        diffRows("groupWindows.remarks", g.remarks, kept.remarks, kEqual, kTripleRow, out);
        diffRows("groupWindows.cardNames", g.cardNames, kept.cardNames, kEqual, kTripleRow, out);
    });
    return out;
}

}  // namespace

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
    // A write failed: what the file holds is not known, so the next write holds every row.
    bool rewrite = false;

    // The writer: an answered request hands over the release of its answer, and the writer
    // writes what changed, then releases every answer that waited for that write. Requests
    // answered while it writes are written together next.
    std::mutex wakeMutex;
    std::condition_variable wake;
    std::vector<std::pair<std::chrono::steady_clock::time_point, std::function<void()>>> waiting;
    bool stopping = false;
    std::chrono::milliseconds hold{0};
    // How many held answers waited how long, in steps of kWaitStep (the last: longer).
    std::vector<uint64_t> waits = std::vector<uint64_t>(kWaitSteps + 1, 0);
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
    return found;
}

namespace {

bool saveTo(PeerStateFile::Store& store, WirePeer& peer, std::chrono::milliseconds hold = {}) {
    std::lock_guard lock(store.mutex);
    if (store.rewrite)
        store.kept = Kept();
    RowChanges changed = std::move(store.pending);
    store.pending.clear();
    for (RowChange& row : changedRows(peer, store.kept))
        changed.push_back(std::move(row));
    if (changed.empty() && !store.documents && !store.rewrite)
        return true;
    if (hold.count() > 0)
        std::this_thread::sleep_for(hold);
    SqliteDatabase& db = *store.db;
    bool written = db.beginExclusiveTransaction();
    if (written && store.rewrite)
        written = db.executeUpdate("DELETE FROM kept_rows");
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
        store.rewrite = true;
        return false;
    }
    store.documents = false;
    store.rewrite = false;
    return true;
}

}  // namespace

bool PeerStateFile::save(WirePeer& peer) {
    return store_ && saveTo(*store_, peer);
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
    uint64_t total = 0;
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
    return {};
}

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
                auto released = std::move(store->waiting);
                store->waiting.clear();
                const auto hold = store->hold;
                lock.unlock();
                if (!saveTo(*store, peer, hold))
                    std::fprintf(stderr, "quenda-peer: cannot write the state file\n");
                // An answer goes out once what its request changed is in the file (or the
                // write failed: the change is written with the next one).
                const auto now = std::chrono::steady_clock::now();
                for (auto& [since, release] : released)
                    release();
                lock.lock();
                for (const auto& [since, release] : released)
                    ++store->waits[std::min<size_t>(
                        kWaitSteps, static_cast<size_t>((now - since) / kWaitStep))];
            }
        });
    std::weak_ptr<Store> weak = store_;
    peer.setAnsweredHook([weak](std::function<void()> release) {
        auto held = weak.lock();
        if (!held) {
            release();
            return;
        }
        {
            std::lock_guard lock(held->wakeMutex);
            held->waiting.emplace_back(std::chrono::steady_clock::now(), std::move(release));
        }
        held->wake.notify_one();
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
    const std::filesystem::path target = std::filesystem::path(folder) / name;
    const std::filesystem::path partial = target.string() + kPartial;
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            return false;
    }
    std::filesystem::rename(partial, target, ec);
    return !ec;
}

}  // namespace quenda::peer
