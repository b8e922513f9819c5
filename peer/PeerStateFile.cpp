#include "peer/PeerStateFile.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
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
namespace {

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

json socialOf(const SocialState& s) {
    json users = json::array();
    for (const auto& [uid, user] : s.users) {
        json friends = json::array();
        for (const auto& f : user.friends)
            friends.push_back({{"imid", f.imid}, {"team", f.team}, {"validated", f.validated},
                               {"monicker", f.monicker}});
        json teams = json::array();
        for (const auto& t : user.teams)
            teams.push_back({{"tid", t.tid}, {"name", t.name}});
        users.push_back({{"uid", uid},
                         {"friends", friends},
                         {"teams", teams},
                         {"blocked", user.blocked},
                         {"askedBy", pairsOf(user.askedBy)},
                         {"askedInTeam", pairsOf(user.askedInTeam)}});
    }
    json groups = json::array();
    for (const auto& [gid, g] : s.groups) {
        json cards = json::array();
        for (const auto& [member, card] : g.cards)
            cards.push_back(json::array({member, card}));
        groups.push_back({{"gid", gid},
                          {"name", g.name},
                          {"owner", g.owner},
                          {"innerGroup", g.innerGroup},
                          {"memberLimit", g.memberLimit},
                          {"members", g.members},
                          {"memberStamp", g.memberStamp},
                          {"cards", cards},
                          {"cardStamp", g.cardStamp},
                          {"scheme", g.scheme},
                          {"managers", g.managers}});
    }
    json topics = json::array();
    for (const auto& [tid, t] : s.topics)
        topics.push_back({{"tid", tid},
                          {"name", t.name},
                          {"owner", t.owner},
                          {"members", t.members},
                          {"memberStamp", t.memberStamp},
                          {"lastActive", t.lastActive},
                          {"scheme", t.scheme},
                          {"stamp", t.stamp}});
    // Presence is no part of what users made: a restarted peer learns it from the sign-ins.
    auto persons = s.persons;
    for (auto& [uid, record] : persons)
        record.erase("status");
    return {{"users", users},
            {"persons", pairsOf(persons)},
            {"groups", groups},
            {"nextGroupId", s.nextGroupId},
            {"topics", topics},
            {"nextTopicId", s.nextTopicId},
            {"topicListStamp", s.topicListStamp},
            {"accounts", s.accounts},
            {"emails", s.emails},
            {"accountNames", pairsOf(s.accountNames)},
            {"waiting", pairsOf(s.waiting)},
            {"lastJoinAnswerSeconds", s.lastJoinAnswerSeconds}};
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
        group.scheme = g.value("scheme", int32_t{1});
        group.managers = g.value("managers", std::vector<int64_t>());
    }
    s.topics.clear();
    for (const auto& t : j.value("topics", json::array())) {
        SocialTopic& topic = s.topics[t.at("tid").get<int64_t>()];
        topic.name = t.value("name", std::string());
        topic.owner = t.value("owner", int64_t{0});
        topic.members = t.value("members", std::vector<int64_t>());
        topic.memberStamp = t.value("memberStamp", int64_t{1});
        topic.lastActive = t.value("lastActive", int64_t{0});
        topic.scheme = t.value("scheme", int32_t{1});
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

json groupWindowsOf(const GroupWindowState& g) {
    json details = json::array();
    for (const auto& [gid, d] : g.details)
        details.push_back({{"gid", gid},
                           {"bulletin", d.bulletin},
                           {"desc", d.desc},
                           {"friendlyLevel", d.friendlyLevel}});
    json remarks = json::array();
    for (const auto& [key, remark] : g.remarks)
        remarks.push_back(json::array({key.first, key.second, remark}));
    json cards = json::array();
    for (const auto& [key, name] : g.cardNames)
        cards.push_back(json::array({key.first, key.second, name}));
    return {{"details", details}, {"remarks", remarks}, {"cardNames", cards}};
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

// Each part of what is kept: its name, how it is read from the peer and put back.
struct Part {
    const char* name;
    std::function<json(WirePeer&)> read;
    std::function<void(WirePeer&, const json&)> put;
};

const std::vector<Part>& parts() {
    static const std::vector<Part> all = {
        {"accounts",
         [](WirePeer& peer) {
             return peer.withFamily<PeerLoginScript>(
                 [](PeerLoginScript& script) { return json(script.accounts); });
         },
         [](WirePeer& peer, const json& j) {
             peer.withFamily<PeerLoginScript>([&](PeerLoginScript& script) {
                 for (const auto& [name, imid] : j.get<std::map<std::string, std::string>>())
                     script.accounts[name] = imid;
             });
         }},
        {"social",
         [](WirePeer& peer) {
             // Copied under the families' lock and turned into JSON after it, so that answers
             // wait only for the copy.
             const SocialState kept = peer.withFamily<SocialState>([](SocialState& s) {
                 SocialState copy;
                 copy.users = s.users;
                 copy.persons = s.persons;
                 copy.groups = s.groups;
                 copy.nextGroupId = s.nextGroupId;
                 copy.topics = s.topics;
                 copy.nextTopicId = s.nextTopicId;
                 copy.topicListStamp = s.topicListStamp;
                 copy.accounts = s.accounts;
                 copy.emails = s.emails;
                 copy.accountNames = s.accountNames;
                 copy.waiting = s.waiting;
                 copy.lastJoinAnswerSeconds = s.lastJoinAnswerSeconds;
                 return copy;
             });
             return socialOf(kept);
         },
         [](WirePeer& peer, const json& j) {
             peer.withFamily<SocialState>([&](SocialState& s) { putSocial(s, j); });
         }},
        {"profiles",
         [](WirePeer& peer) {
             const auto profiles = peer.withFamily<PeerProfileState>(
                 [](PeerProfileState& p) { return p.profiles; });
             return pairsOf(profiles);
         },
         [](WirePeer& peer, const json& j) {
             peer.withFamily<PeerProfileState>([&](PeerProfileState& p) {
                 p.profiles = mapOf<int64_t, std::map<std::string, std::string>>(j);
             });
         }},
        {"groupWindows",
         [](WirePeer& peer) {
             const GroupWindowState kept = peer.withFamily<GroupWindowState>(
                 [](GroupWindowState& g) {
                     GroupWindowState copy;
                     copy.details = g.details;
                     copy.remarks = g.remarks;
                     copy.cardNames = g.cardNames;
                     return copy;
                 });
             return groupWindowsOf(kept);
         },
         [](WirePeer& peer, const json& j) {
             peer.withFamily<GroupWindowState>([&](GroupWindowState& g) { putGroupWindows(g, j); });
         }},
    };
    return all;
}

}  // namespace

struct PeerStateFile::Store {
    std::shared_ptr<SqliteDatabase> db;
    // What each part was when last written.
    std::map<std::string, std::string> written;
    std::mutex mutex;  // one write at a time

    // The writer: answered requests mark the state changed and the writer writes it, off the
    // I/O thread (turning a large state into text takes long); requests answered while it
    // writes are written together next.
    std::mutex wakeMutex;
    std::condition_variable wake;
    bool changed = false;
    bool stopping = false;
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
    if (!store->db->executeUpdate(
            "CREATE TABLE IF NOT EXISTS kept (part TEXT PRIMARY KEY, body TEXT NOT NULL)"))
        return false;
    opened = true;
    store_ = store;
    bool found = false;
    auto rows = store->db->executeQuery("SELECT part, body FROM kept");
    std::map<std::string, std::string> kept;
    while (rows && rows->next())
        kept[rows->stringForColumn("part").value_or("")] = rows->stringForColumn("body").value_or("");
    for (const Part& part : parts()) {
        auto it = kept.find(part.name);
        if (it == kept.end())
            continue;
        const json body = json::parse(it->second, nullptr, false);
        if (body.is_discarded())
            continue;
        part.put(peer, body);
        store->written[part.name] = it->second;
        found = true;
    }
    return found;
}

namespace {

bool saveTo(PeerStateFile::Store& store, WirePeer& peer) {
    std::lock_guard lock(store.mutex);
    std::vector<std::pair<std::string, std::string>> changed;
    for (const Part& part : parts()) {
        // Text that is no UTF-8 is kept with replacement characters rather than not at all.
        std::string body = part.read(peer).dump(-1, ' ', false, json::error_handler_t::replace);
        auto it = store.written.find(part.name);
        if (it == store.written.end() || it->second != body)
            changed.emplace_back(part.name, std::move(body));
    }
    if (changed.empty())
        return true;
    SqliteDatabase& db = *store.db;
    if (!db.beginExclusiveTransaction())
        return false;
    for (const auto& [name, body] : changed)
        if (!db.executeUpdate("INSERT OR REPLACE INTO kept (part, body) VALUES (?, ?)", {name, body})) {
            db.rollback();
            return false;
        }
    if (!db.commit())
        return false;
    for (auto& [name, body] : changed)
        store.written[name] = std::move(body);
    return true;
}

}  // namespace

bool PeerStateFile::save(WirePeer& peer) {
    return store_ && saveTo(*store_, peer);
}

bool PeerStateFile::keep(WirePeer& peer) {
    if (!save(peer))
        return false;
    Store* store = store_.get();
    if (!store->writer.joinable())
        store->writer = std::thread([store, &peer] {
            std::unique_lock lock(store->wakeMutex);
            for (;;) {
                store->wake.wait(lock, [store] { return store->changed || store->stopping; });
                if (!store->changed)
                    return;
                store->changed = false;
                lock.unlock();
                const auto began = std::chrono::steady_clock::now();
                saveTo(*store, peer);
                const auto took = std::chrono::steady_clock::now() - began;
                lock.lock();
                // A large state (a seeded friend list of 100,000) takes long to write: the
                // writer rests as long as it worked, so it takes at most half a processor
                // while requests keep coming (what they change is written after the rest).
                store->wake.wait_for(lock, took, [store] { return store->stopping; });
            }
        });
    std::weak_ptr<Store> weak = store_;
    peer.setAnsweredHook([weak] {
        auto held = weak.lock();
        if (!held)
            return;
        {
            std::lock_guard lock(held->wakeMutex);
            held->changed = true;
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
