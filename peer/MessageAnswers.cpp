// The message family of the wire peer as a small server (see MessageAnswers.h). The sender of
// every request is the user signed in on its connection, never a header the client writes.
#include "peer/MessageAnswers.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "core/engine/BaseResponse.h"
#include "model/message/ZuBMMessageBody.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/store/SqliteDatabase.h"
#include "peer/ChatWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerFamily.h"
#include "peer/PeerRequestText.h"
#include "peer/SharedChats.h"
#include "peer/SocialAnswers.h"
#include "peer/WirePeer.h"

namespace quenda::peer {
namespace {

int64_t nowMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string lenientBodyOf(const PeerRequest& request) {
    const std::string_view text(reinterpret_cast<const char*>(request.bytes.data()),
                                request.bytes.size());
    size_t cut = text.find("\r\n\r\n");
    size_t skip = 4;
    if (const size_t lf = text.find("\n\r\n"); lf < cut) {
        cut = lf;
        skip = 3;
    }
    return cut == std::string_view::npos ? std::string() : std::string(text.substr(cut + skip));
}

// The attribute `name` of the element starting at `from`.
int64_t attributeOf(std::string_view xml, const std::string& name, size_t from) {
    const size_t end = xml.find('>', from);
    const std::string key = " " + name + "=\"";
    const size_t at = xml.find(key, from);
    if (at == std::string_view::npos || at > end) {
        return 0;
    }
    const size_t start = at + key.size();
    return toInt(xml.substr(start, xml.find('"', start) - start));
}

// The start offsets of the elements named `tag`.
std::vector<size_t> elements(std::string_view xml, const std::string& tag) {
    std::vector<size_t> found;
    const std::string open = "<" + tag + " ";
    for (size_t at = xml.find(open); at != std::string_view::npos; at = xml.find(open, at + 1)) {
        found.push_back(at);
    }
    return found;
}

struct Route {
    const void* connection = nullptr;
    std::function<void(const std::string&)> send;
    std::function<bool()> isOpen;
};

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS messages (sid INTEGER PRIMARY KEY AUTOINCREMENT, "
    "s_basemsgid INTEGER, type INTEGER, from_uid INTEGER, to_uid INTEGER, time INTEGER, "
    "basemsgid INTEGER, msgid INTEGER, subid INTEGER, nextsubid INTEGER, body TEXT, "
    "cancelled INTEGER DEFAULT 0, received INTEGER, UNIQUE (from_uid, basemsgid, msgid, subid))",
    "CREATE TABLE IF NOT EXISTS pending (uid INTEGER, sid INTEGER, PRIMARY KEY (uid, sid))",
    "CREATE TABLE IF NOT EXISTS reads (uid INTEGER, type INTEGER, chat_id INTEGER, "
    "s_msgid2 INTEGER, s_basemsgid INTEGER, PRIMARY KEY (uid, type, chat_id))",
    "CREATE TABLE IF NOT EXISTS ops (id INTEGER PRIMARY KEY AUTOINCREMENT, uid INTEGER, "
    "type INTEGER, chat_id INTEGER, s_msgid2 INTEGER, s_basemsgid INTEGER, op_time INTEGER)",
};

// How long a write waits for another connection on the store file to let it go: the state
// writer's write of a very large state on a loaded machine takes seconds, and a write that gives
// up loses a message or an acknowledgement.
constexpr std::chrono::seconds kStoreBusyTimeout{30};

// A page of a user's offline messages as its answer carries it.
struct OfflinePage {
    bool more = false;
    int64_t lastId = 0;
    int64_t lastTime = 0;
    std::string body;
    // The body deflated ahead, for a page made before it was asked for.
    std::shared_ptr<const DeflatedPart> deflated;
};

// The page that answers a user's next offline request, read and packed while the client stores
// the page before it. It holds only while the store is as it was when the page was read: the
// rows of the page before it are forgotten once the request for this one shows the client holds
// them, after this page was taken.
struct PreparedOfflinePage {
    int64_t startId = 0;
    size_t size = 0;
    const SqliteDatabase* db = nullptr;
    int changes = 0;
    OfflinePage page;
};

struct MessageServer {
    MessageServerSettings settings;
    // Whether an id names a service account (none: no id does).
    std::function<bool(int64_t)> isServiceAccount;
    std::shared_ptr<SqliteDatabase> db;
    std::map<int64_t, std::vector<Route>> routes;
    std::map<std::string, int, std::less<>> requestCounts;
    // Web passport tokens and the users they were handed to (0: handed to more than one).
    std::map<std::string, int64_t, std::less<>> passports;
    int64_t lastBaseMillis = 0;
    // By user: the next offline page made ahead (at most one each).
    std::map<int64_t, PreparedOfflinePage> preparedOffline;
    // Takes the next message answer instead of its connection (holdNextMessageAnswer).
    std::function<void(std::function<void()> send)> answerHold;

    SqliteDatabase& database() {
        if (!db) {
            open(":memory:");
        }
        return *db;
    }

    bool open(const std::string& path) {
        auto opened = std::make_shared<SqliteDatabase>(path);
        // The file has other connections: the state writer's, which writes the peer's other
        // state into it on a thread of its own, and whoever reads it beside the peer. A write
        // that meets one of them waits for it, as theirs wait for this one, instead of failing.
        opened->setBusyTimeout(kStoreBusyTimeout);
        if (!opened->open()) {
            return false;
        }
        for (const char* sql : kSchema) {
            if (!opened->executeUpdate(sql)) {
                return false;
            }
        }
        db = std::move(opened);
        preparedOffline.clear();
        return true;
    }

    void remember(int64_t uid, const PeerRequest& request) {
        auto& list = routes[uid];
        std::erase_if(list, [](const Route& r) { return r.isOpen && !r.isOpen(); });
        const bool known = std::any_of(list.begin(), list.end(), [&](const Route& r) {
            return r.connection == request.connection;
        });
        if (!known) {
            list.push_back({request.connection, request.reply, request.isOpen});
        }
    }

    // The open routes of `uid`, but the one of `except`.
    std::vector<Route> routesOf(int64_t uid, const void* except = nullptr) {
        std::vector<Route> out;
        auto it = routes.find(uid);
        if (it == routes.end()) {
            return out;
        }
        std::erase_if(it->second, [](const Route& r) { return r.isOpen && !r.isOpen(); });
        for (const Route& r : it->second) {
            if (r.connection != except) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Server ids ordered by time: the millisecond in the high bits, the row in the low ones.
    int64_t nextBaseId(int64_t sid) {
        lastBaseMillis = std::max(lastBaseMillis + 1, nowMillis());
        return (lastBaseMillis << 20) | (sid & 0xFFFFF);
    }

    static StoredPeerMessage rowOf(const SqliteResultSet& rs) {
        StoredPeerMessage m;
        m.s_msgid2 = rs.longLongIntForColumn("sid");
        m.s_basemsgid = rs.longLongIntForColumn("s_basemsgid");
        m.type = rs.intForColumn("type");
        m.from = rs.longLongIntForColumn("from_uid");
        m.to = rs.longLongIntForColumn("to_uid");
        m.time = rs.longLongIntForColumn("time");
        m.basemsgid = rs.longLongIntForColumn("basemsgid");
        m.msgid = rs.longLongIntForColumn("msgid");
        m.subid = rs.longLongIntForColumn("subid");
        m.nextsubid = rs.longLongIntForColumn("nextsubid");
        m.cancelled = rs.intForColumn("cancelled") != 0;
        m.received = rs.longLongIntForColumn("received");
        m.body = rs.stringForColumn("body").value_or("");
        return m;
    }

    std::vector<StoredPeerMessage> query(const std::string& sql, const SqlArgs& args) {
        std::vector<StoredPeerMessage> out;
        auto rs = database().executeQuery(sql, args);
        while (rs && rs->next()) {
            out.push_back(rowOf(*rs));
        }
        return out;
    }

    // The page of `uid`'s offline messages after `startId`, read without forgetting any.
    OfflinePage readOfflinePage(int64_t uid, int64_t startId);

    // The page after `startId` as answerOffline would read it now, kept for `uid`'s next
    // request.
    void prepareOfflinePage(int64_t uid, int64_t startId) {
        PreparedOfflinePage prepared;
        prepared.startId = startId;
        prepared.size = settings.offlinePageSize;
        prepared.db = &database();
        prepared.changes = prepared.db->totalChanges();
        prepared.page = readOfflinePage(uid, startId);
        if (!prepared.page.body.empty()) {
            prepared.page.deflated = deflatePart(prepared.page.body);
        }
        preparedOffline[uid] = std::move(prepared);
    }

    // The page after `startId`: the one made ahead when the store is unchanged since, else read
    // now.
    OfflinePage takeOfflinePage(int64_t uid, int64_t startId) {
        auto made = preparedOffline.extract(uid);
        if (made) {
            const PreparedOfflinePage& p = made.mapped();
            if (p.startId == startId && p.size == settings.offlinePageSize && p.db == &database() &&
                p.changes == p.db->totalChanges()) {
                return std::move(made.mapped().page);
            }
        }
        return readOfflinePage(uid, startId);
    }

    // Stores a message once: a resent one (same sender and client ids) answers the ids it got
    // the first time, and `fresh` says which case it was. Each of `receivers` gets it offline
    // until that receiver acknowledges it or fetches it.
    std::optional<StoredPeerMessage> store(StoredPeerMessage m, bool& fresh,
                                           const std::vector<int64_t>& receivers) {
        const auto found = query(
            "SELECT * FROM messages WHERE from_uid = ? AND basemsgid = ? AND msgid = ? AND "
            "subid = ?",
            {m.from, m.basemsgid, m.msgid, m.subid});
        if (!found.empty()) {
            fresh = false;
            return found.front();
        }
        // All of it or nothing: a message kept without its receivers' places in the offline
        // store would never reach one who is offline.
        SqliteDatabase& d = database();
        if (!d.beginExclusiveTransaction()) {
            return std::nullopt;
        }
        bool written = d.executeUpdate(
            "INSERT INTO messages (type, from_uid, to_uid, time, basemsgid, msgid, subid, "
            "nextsubid, body, received) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            {int64_t{m.type}, m.from, m.to, m.time, m.basemsgid, m.msgid, m.subid, m.nextsubid,
             m.body, nowMillis()});
        if (written) {
            m.s_msgid2 = d.lastInsertRowId();
            m.s_basemsgid = nextBaseId(m.s_msgid2);
            written = d.executeUpdate("UPDATE messages SET s_basemsgid = ? WHERE sid = ?",
                                      {m.s_basemsgid, m.s_msgid2});
        }
        for (size_t i = 0; written && i < receivers.size(); ++i) {
            written = d.executeUpdate("INSERT OR IGNORE INTO pending (uid, sid) VALUES (?, ?)",
                                      {receivers[i], m.s_msgid2});
        }
        if (!written || !d.commit()) {
            d.rollback();
            return std::nullopt;
        }
        fresh = true;
        return m;
    }
};

std::string headerLines(const StoredPeerMessage& m) {
    std::string out;
    auto line = [&out](const char* key, int64_t value) {
        out += key;
        out += ':';
        out += std::to_string(value);
        out += "\r\n";
    };
    line("type", m.type);
    line("from", m.from);
    line("to", m.to);
    line("time", m.time);
    line("subid", m.subid);
    line("nextsubid", m.nextsubid);
    line("basemsgid", m.basemsgid);
    line("msgid", m.msgid);
    line("s_basemsgid", m.s_basemsgid);
    line("s_msgid", m.s_msgid2);
    line("s_msgid2", m.s_msgid2);
    if (m.cancelled) {
        line("is_cancel", 1);
    }
    return out;
}

// A received message as the live notice carries it (the receiver is asked to acknowledge it).
std::string notifyPacket(const StoredPeerMessage& m, uint32_t seq) {
    std::string out = "msg 1.1 N " + std::to_string(seq) + "\r\nmethod:msg_notify\r\n";
    out += headerLines(m);
    out += "waitack:1\r\n";
    if (m.type == 2 || m.type == 6) {
        out += "flag:1\r\n";  // group and discussion members acknowledge on the flag only
    }
    out += "content-length:" + std::to_string(m.body.size()) + "\r\ncontent-type:text\r\n\r\n";
    return out + m.body;
}

// One record of a packed packet list: 16 bytes (offline time at 8, length at 12, big-endian)
// and the packet.
void appendRecord(std::string& out, const StoredPeerMessage& m) {
    std::string packet = "msg 1.1 N 0\r\nmethod:msg_notify\r\n" + headerLines(m);
    packet += "content-length:" + std::to_string(m.body.size()) + "\r\ncontent-type:text\r\n\r\n";
    packet += m.body;
    char prefix[16] = {};
    const auto seconds = static_cast<uint32_t>(m.time / 1000);
    const auto length = static_cast<uint32_t>(packet.size());
    for (int i = 0; i < 4; ++i) {
        prefix[8 + i] = static_cast<char>((seconds >> (24 - 8 * i)) & 0xFF);
        prefix[12 + i] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
    }
    out.append(prefix, 16);
    out += packet;
}

// `deflated`: the body deflated ahead, for a connection that can take it so.
void answer(const PeerRequest& request, const std::string& family, int code,
            std::vector<std::pair<std::string, std::string>> params = {},
            const std::string& body = "", const DeflatedPart* deflated = nullptr) {
    params.insert(params.begin(),
                  {{"code", std::to_string(code)}, {"method", request.header.method()}});
    std::string text = textPacket(
        family + " " + request.header.version() + " A " + request.sequence, params, body);
    if (deflated != nullptr && request.replyDeflated) {
        request.replyDeflated(text, *deflated);
        return;
    }
    request.reply(text);
}

// The signed-in user of the request's connection, remembered as reachable there; 0 (and a
// refusal sent) when nobody signed in on it.
int64_t senderOf(WirePeer& peer, const PeerRequest& request, const std::string& family) {
    if (request.user == 0) {
        answer(request, family, 401);
        return 0;
    }
    peer.withFamily<MessageServer>([&](MessageServer& s) { s.remember(request.user, request); });
    return request.user;
}

void sendAll(const std::vector<Route>& routes, const std::string& text) {
    for (const Route& r : routes) {
        r.send(text);
    }
}

// Wire chat types.
constexpr int32_t kGroupChat = 2;
constexpr int32_t kTopicChat = 6;
constexpr int32_t kServiceAccountChat = 7;
constexpr int32_t kSystemChat = 100;

// The members of the group or discussion group a message of that type goes to (none when there
// is no such chat).
std::vector<int64_t> membersOf(WirePeer& peer, const StoredPeerMessage& m) {
    return peer.withFamily<SocialState>([&](SocialState& s) {
        if (m.type == kGroupChat) {
            const auto group = s.groups.find(m.to);
            return group != s.groups.end() ? group->second.members : std::vector<int64_t>{};
        }
        const auto topic = s.topics.find(m.to);
        return topic != s.topics.end() ? topic->second.members : std::vector<int64_t>{};
    });
}

// Who hears a message live: a group's or discussion group's members but its sender, else
// its receiver.
std::vector<int64_t> receiversOf(WirePeer& peer, const StoredPeerMessage& m) {
    if (m.type != kGroupChat && m.type != kTopicChat) {
        return {m.to};
    }
    auto members = membersOf(peer, m);
    std::erase(members, m.from);
    return members;
}

// The code a user's message is refused with, 0 when it may go: the system chat is the server's
// own, a user writes in a service account's chat only to the account, and only members write
// into a group or a discussion group.
int refusalOf(WirePeer& peer, const StoredPeerMessage& m) {
    constexpr int kForbidden = 403;
    switch (m.type) {
        case kSystemChat:
            return kForbidden;
        case kServiceAccountChat: {
            const auto isServiceAccount = peer.withFamily<MessageServer>(
                [](MessageServer& s) { return s.isServiceAccount; });
            return isServiceAccount && isServiceAccount(m.to) ? 0 : kForbidden;
        }
        case kGroupChat:
        case kTopicChat: {
            const auto members = membersOf(peer, m);
            return std::find(members.begin(), members.end(), m.from) != members.end()
                       ? 0
                       : kForbidden;
        }
        default:
            return 0;
    }
}

void pushMessage(WirePeer& peer, const StoredPeerMessage& m) {
    for (const int64_t receiver : receiversOf(peer, m)) {
        const auto routes = peer.withFamily<MessageServer>(
            [&](MessageServer& s) { return s.routesOf(receiver); });
        if (!routes.empty()) {
            sendAll(routes, notifyPacket(m, peer.nextPushSequence()));
        }
    }
}

// The request as a message answer uses it: its reply held when a hold is set (which it takes),
// else unchanged.
PeerRequest withHeldMessageAnswer(WirePeer& peer, const PeerRequest& request) {
    auto hold = peer.withFamily<MessageServer>(
        [](MessageServer& s) { return std::exchange(s.answerHold, nullptr); });
    PeerRequest held = request;
    if (hold) {
        held.reply = [&peer, reply = request.reply, hold](const std::string& text) {
            hold([&peer, reply, text] { peer.post([reply, text] { reply(text); }); });
        };
        held.replyDeflated = {};
    }
    return held;
}

void answerMsgRequest(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "msg");
    if (uid == 0) {
        return;
    }
    const bool answers =
        peer.withFamily<MessageServer>([](MessageServer& s) { return s.settings.answerMessages; });
    if (!answers) {
        return;
    }
    const auto& h = request.header;
    StoredPeerMessage m;
    m.type = static_cast<int32_t>(toInt(h.getHeadValue("type")));
    m.from = uid;
    m.to = toInt(h.getHeadValue("to"));
    m.time = toInt(h.getHeadValue("time"));
    m.basemsgid = toInt(h.getHeadValue("basemsgid"));
    m.msgid = toInt(h.getHeadValue("msgid"));
    m.subid = toInt(h.getHeadValue("subid"));
    m.nextsubid = toInt(h.getHeadValue("nextsubid"));
    m.body = lenientBodyOf(request);
    if (m.to == 0 || m.body.empty()) {
        answer(request, "msg", 400);
        return;
    }
    if (const int refused = refusalOf(peer, m)) {
        answer(request, "msg", refused);
        return;
    }
    bool fresh = false;
    const auto receivers = receiversOf(peer, m);
    const auto stored = peer.withFamily<MessageServer>(
        [&](MessageServer& s) { return s.store(m, fresh, receivers); });
    if (!stored) {
        answer(request, "msg", 500);
        return;
    }
    answer(withHeldMessageAnswer(peer, request), "msg", 200,
           {{"s_basemsgid", std::to_string(stored->s_basemsgid)},
            {"s_msgid", std::to_string(stored->s_msgid2)},
            {"s_msgid2", std::to_string(stored->s_msgid2)},
            {"to", std::to_string(stored->to)},
            {"type", std::to_string(stored->type)}});
    if (fresh) {
        pushMessage(peer, *stored);
    }
}

// The receiver's acknowledgement: those messages need no offline delivery any more.
void answerMsgAck(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "msg");
    if (uid == 0) {
        return;
    }
    const std::string body = lenientBodyOf(request);
    // An acknowledgement the store did not take is not answered as taken: those messages still
    // wait for the receiver's next sign-in.
    const bool kept = peer.withFamily<MessageServer>([&](MessageServer& s) {
        bool all = true;
        for (size_t at : elements(body, "ack")) {
            all = s.database().executeUpdate("DELETE FROM pending WHERE uid = ? AND sid = ?",
                                             {uid, attributeOf(body, "s_msgid2", at)}) &&
                  all;
        }
        return all;
    });
    answer(request, "msg", kept ? 200 : 500);
}

OfflinePage MessageServer::readOfflinePage(int64_t uid, int64_t startId) {
    const auto size = static_cast<int64_t>(settings.offlinePageSize);
    auto rows = query(
        // Ranged on the pending key (uid, sid), so a page reads only its own rows.
        "SELECT m.* FROM pending p JOIN messages m ON m.sid = p.sid WHERE p.uid = ? AND "
        "p.sid > ? ORDER BY p.sid LIMIT ?",
        {uid, startId, size + 1});
    OfflinePage page;
    page.more = static_cast<int64_t>(rows.size()) > size;
    if (page.more) {
        rows.pop_back();
    }
    page.lastId = rows.empty() ? startId : rows.back().s_msgid2;
    page.lastTime = rows.empty() ? 0 : rows.back().time;
    for (const auto& m : rows) {
        appendRecord(page.body, m);
    }
    return page;
}

void answerOffline(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const int64_t startId = toInt(request.header.getHeadValue("start_id"));
    const auto [repeats, creeps] = peer.withFamily<MessageServer>([](MessageServer& s) {
        return std::pair(s.settings.repeatOfflineMark, s.settings.creepOfflineMark);
    });
    if (repeats || creeps) {
        const int64_t startTime = toInt(request.header.getHeadValue("start_time"));
        OfflinePage page;
        if (repeats) {
            page = peer.withFamily<MessageServer>(
                [&](MessageServer& s) { return s.readOfflinePage(uid, startId); });
        }
        answer(request, "query", 210,
               {{"last_time", std::to_string(startTime + 1)},
                {"last_id", std::to_string(creeps ? startId + 1 : page.lastId)}},
               page.body);
        return;
    }
    const OfflinePage page = peer.withFamily<MessageServer>([&](MessageServer& s) {
        OfflinePage taken = s.takeOfflinePage(uid, startId);
        answer(request, "query", taken.more ? 210 : 200,
               {{"last_time", std::to_string(taken.lastTime)},
                {"last_id", std::to_string(taken.lastId)}},
               taken.body, taken.deflated.get());
        // A served page is forgotten only once the client shows that it holds it: its next
        // request starts past it (after the last page, one more request from where that page
        // ended, answered empty). A page the client could not store, or whose answer never
        // reached it, is served again to a request from the same start. Forgotten after the
        // page that answers is taken, so a page made ahead past `startId` still holds.
        if (startId > 0) {
            s.database().executeUpdate("DELETE FROM pending WHERE uid = ? AND sid <= ?",
                                       {uid, startId});
        }
        taken.body.clear();
        return taken;
    });
    if (page.more) {
        // The client asks for the next page only once it has stored this one: the reading and
        // packing of that page run meanwhile, after this answer went out.
        peer.post([&peer, uid, lastId = page.lastId] {
            peer.withFamily<MessageServer>(
                [&](MessageServer& s) { s.prepareOfflinePage(uid, lastId); });
        });
    }
}

void answerReadAck(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "msg");
    if (uid == 0) {
        return;
    }
    const std::string body = lenientBodyOf(request);
    std::string notice = "<msg_read_ack>";
    peer.withFamily<MessageServer>([&](MessageServer& s) {
        for (size_t at : elements(body, "ack")) {
            const int64_t type = attributeOf(body, "type", at);
            const int64_t chat = attributeOf(body, "chat_id", at);
            const int64_t msgid2 = attributeOf(body, "s_msgid2", at);
            const int64_t base = attributeOf(body, "s_basemsgid", at);
            SqliteDatabase& d = s.database();
            d.executeUpdate(
                "INSERT OR IGNORE INTO reads (uid, type, chat_id, s_msgid2, "
                "s_basemsgid) VALUES (?, ?, ?, 0, 0)",
                SqlArgs{uid, type, chat});
            d.executeUpdate(
                "UPDATE reads SET s_msgid2 = max(s_msgid2, ?), s_basemsgid = "
                "max(s_basemsgid, ?) WHERE uid = ? AND type = ? AND chat_id = ?",
                SqlArgs{msgid2, base, uid, type, chat});
            notice += "<ack" + xmlAttribute("type", std::to_string(type)) +
                      xmlAttribute("chat_id", std::to_string(chat)) +
                      xmlAttribute("s_msgid2", std::to_string(msgid2)) +
                      xmlAttribute("s_basemsgid", std::to_string(base)) +
                      xmlAttribute("from", std::to_string(uid)) +
                      xmlAttribute("to", std::to_string(chat)) + "/>";
        }
    });
    notice += "</msg_read_ack>";
    answer(request, "msg", 200);
    // The user's other clients learn where the user has read up to.
    const auto others = peer.withFamily<MessageServer>(
        [&](MessageServer& s) { return s.routesOf(uid, request.connection); });
    if (!others.empty()) {
        sendAll(others, textPacket("msg 1.1 N " + std::to_string(peer.nextPushSequence()),
                                   {{"method", "msg_read_ack_notify"}}, notice));
    }
}

std::string cancelNotice(uint32_t seq, int64_t from, int64_t type, int64_t chat,
                         const StoredPeerMessage& m) {
    return textPacket("msg 1.1 N " + std::to_string(seq),
                      {{"method", "msg_cancel_notify"}, {"from", std::to_string(from)}},
                      "<msg_cancel><cancel" + xmlAttribute("type", std::to_string(type)) +
                          xmlAttribute("chat_id", std::to_string(chat)) +
                          xmlAttribute("s_msgid2", std::to_string(m.s_msgid2)) +
                          xmlAttribute("s_basemsgid", std::to_string(m.s_basemsgid)) +
                          "/></msg_cancel>");
}

void answerCancel(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "msg");
    if (uid == 0) {
        return;
    }
    const std::string body = lenientBodyOf(request);
    const auto cancels = elements(body, "cancel");
    if (cancels.empty()) {
        answer(request, "msg", 400);
        return;
    }
    const int64_t msgid2 = attributeOf(body, "s_msgid2", cancels.front());
    int code = 200;
    const auto found = peer.withFamily<MessageServer>([&](MessageServer& s) {
        auto rows = s.query("SELECT * FROM messages WHERE sid = ?", {msgid2});
        if (rows.empty() || rows.front().from != uid) {
            code = 403;  // only the sender recalls, and only a message the server holds
            return std::optional<StoredPeerMessage>();
        }
        StoredPeerMessage m = rows.front();
        // The limit runs on the server's own clock, from when it took the message.
        if (nowMillis() - m.received > s.settings.recallLimitSeconds * 1000) {
            code = 404;
            return std::optional<StoredPeerMessage>();
        }
        m.cancelled = true;
        const int64_t now = nowMillis();
        SqliteDatabase& d = s.database();
        d.executeUpdate("UPDATE messages SET cancelled = 1 WHERE sid = ?", SqlArgs{m.s_msgid2});
        for (const auto& [owner, chat] : {std::pair{m.to, m.from}, std::pair{m.from, m.to}}) {
            d.executeUpdate(
                "INSERT INTO ops (uid, type, chat_id, s_msgid2, s_basemsgid, "
                "op_time) VALUES (?, ?, ?, ?, ?, ?)",
                {owner, int64_t{m.type}, chat, m.s_msgid2, m.s_basemsgid, now});
        }
        return std::optional<StoredPeerMessage>(m);
    });
    answer(request, "msg", code);
    if (!found) {
        return;
    }
    const auto [toRoutes, ownRoutes] = peer.withFamily<MessageServer>([&](MessageServer& s) {
        return std::pair{s.routesOf(found->to), s.routesOf(uid, request.connection)};
    });
    sendAll(toRoutes, cancelNotice(peer.nextPushSequence(), uid, found->type, found->from, *found));
    sendAll(ownRoutes, cancelNotice(peer.nextPushSequence(), uid, found->type, found->to, *found));
}

// A page of a person chat's history older than a base id, as packed records (oldest first).
void answerDiff(WirePeer& peer, const PeerRequest& incoming) {
    const PeerRequest request = withHeldHistoryReply(peer, incoming);
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const std::string body = lenientBodyOf(request);
    const auto roots = elements(body, "get_diff_msgs");
    if (roots.empty()) {
        answer(request, "query", 400);
        return;
    }
    const int64_t chat = attributeOf(body, "chat_id", roots.front());
    const int64_t before = attributeOf(body, "end_s_basemsgid", roots.front());
    const int64_t size = std::clamp<int64_t>(attributeOf(body, "page_size", roots.front()), 1, 200);
    auto rows = peer.withFamily<MessageServer>([&](MessageServer& s) {
        return s.query(
            "SELECT * FROM messages WHERE ((from_uid = ? AND to_uid = ?) OR "
            "(from_uid = ? AND to_uid = ?)) AND (? = 0 OR s_basemsgid < ?) "
            "ORDER BY s_basemsgid DESC LIMIT ?",
            {uid, chat, chat, uid, before, before, size});
    });
    std::reverse(rows.begin(), rows.end());
    std::string packed;
    for (const auto& m : rows) {
        appendRecord(packed, m);
    }
    answer(request, "query", 200, {{"type", "0"}}, packed);
}

// The days of a person chat that hold messages between two times (seconds since 1970), dated
// by their server base ids as clients date them: one element per day, its local midnight and
// its number of messages.
void answerCalendar(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const std::string body = lenientBodyOf(request);
    const auto roots = elements(body, "contact");
    if (roots.empty()) {
        answer(request, "query", 400);
        return;
    }
    const int64_t chat = attributeOf(body, "chat_id", roots.front());
    const int64_t start = attributeOf(body, "start_time", roots.front());
    const int64_t end = attributeOf(body, "end_time", roots.front());
    const auto rows = peer.withFamily<MessageServer>([&](MessageServer& s) {
        return s.query(
            "SELECT * FROM messages WHERE ((from_uid = ? AND to_uid = ?) OR "
            "(from_uid = ? AND to_uid = ?)) AND (s_basemsgid >> 20) >= ? AND "
            "(s_basemsgid >> 20) < ?",
            {uid, chat, chat, uid, start * 1000, end * 1000});
    });
    std::map<int64_t, int64_t> days;
    for (const auto& m : rows) {
        const auto seconds = static_cast<std::time_t>((m.s_basemsgid >> 20) / 1000);
        std::tm tm{};
        localtime_r(&seconds, &tm);
        tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
        tm.tm_isdst = -1;
        ++days[static_cast<int64_t>(std::mktime(&tm))];
    }
    std::string xml = "<calendar result=\"0\"" + xmlAttribute("chat_type", "1") +
                      xmlAttribute("chat_id", std::to_string(chat)) +
                      xmlAttribute("start_time", std::to_string(start)) +
                      xmlAttribute("end_time", std::to_string(end)) + ">";
    for (const auto& [midnight, count] : days) {
        xml += "<day" + xmlAttribute("time", std::to_string(midnight)) +
               xmlAttribute("msg_cnt", std::to_string(count)) + "/>";
    }
    answer(request, "query", 200, {}, xml + "</calendar>");
}

// The user's chats (person chats, and the groups and discussion groups the user is in), newest
// first, with the unread count after the read position.
void answerLatestContacts(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const int64_t count = std::clamp<int64_t>(toInt(request.header.getHeadValue("count")), 1, 500);
    const auto shared = sharedChatsOf(peer, uid);
    auto rows = peer.withFamily<MessageServer>([&](MessageServer& s) {
        auto found = s.query(
            "SELECT * FROM messages WHERE (from_uid = ? OR to_uid = ?) AND "
            "type NOT IN (2, 6)",
            {uid, uid});
        for (const auto& [type, id] : shared) {
            auto more = s.query("SELECT * FROM messages WHERE type = ? AND to_uid = ?",
                                {int64_t{type}, id});
            found.insert(found.end(), more.begin(), more.end());
        }
        return found;
    });
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.s_basemsgid > b.s_basemsgid; });
    std::vector<WireChat> chats;
    std::map<WireChat, std::pair<int64_t, int64_t>> newest;  // chat: (s_basemsgid, s_msgid2)
    for (const auto& m : rows) {
        const WireChat chat = chatOfMessage(m, uid);
        if (newest.emplace(chat, std::make_pair(m.s_basemsgid, m.s_msgid2)).second) {
            chats.push_back(chat);
        }
    }
    if (static_cast<int64_t>(chats.size()) > count) {
        chats.resize(static_cast<size_t>(count));
    }
    std::string body = "<latest_contacts>";
    for (const WireChat& chat : chats) {
        const int64_t read = peerReadPosition(peer, uid, chat.first, chat.second);
        int64_t unread = 0;
        for (const auto& m : rows) {
            unread += m.from != uid && chatOfMessage(m, uid) == chat && m.s_msgid2 > read ? 1 : 0;
        }
        body += "<contact" + xmlAttribute("type", std::to_string(chat.first)) +
                xmlAttribute("chat_id", std::to_string(chat.second)) +
                xmlAttribute("last_recv", std::to_string(newest[chat].first)) +
                xmlAttribute("last_read", std::to_string(read)) +
                xmlAttribute("unread_count", std::to_string(unread)) + "/>";
    }
    answer(request, "query", 200, {}, body + "</latest_contacts>");
}

// The newest messages of each listed chat, as packed records (oldest first); a group or
// discussion group only for its members.
void answerLastMessages(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const std::string body = lenientBodyOf(request);
    const auto shared = sharedChatsOf(peer, uid);
    std::string packed;
    for (size_t at : elements(body, "contact")) {
        const int64_t chat = attributeOf(body, "chat_id", at);
        const WireChat named{static_cast<int32_t>(attributeOf(body, "type", at)), chat};
        const bool isShared = named.first == kWireGroupChat || named.first == kWireTopicChat;
        if (isShared && std::find(shared.begin(), shared.end(), named) == shared.end()) {
            continue;
        }
        auto rows = peer.withFamily<MessageServer>([&](MessageServer& s) {
            if (isShared) {
                return s.query(
                    "SELECT * FROM messages WHERE type = ? AND to_uid = ? ORDER BY "
                    "s_basemsgid DESC LIMIT 15",
                    {int64_t{named.first}, chat});
            }
            return s.query(
                "SELECT * FROM messages WHERE ((from_uid = ? AND to_uid = ?) OR "
                "(from_uid = ? AND to_uid = ?)) ORDER BY s_basemsgid DESC LIMIT 15",
                {uid, chat, chat, uid});
        });
        std::reverse(rows.begin(), rows.end());
        for (const auto& m : rows) {
            appendRecord(packed, m);
        }
    }
    answer(request, "query", 200, {{"type", "0"}}, packed);
}

// Pages of person chats for the history window: per listed chat the messages between
// start_s_basemsgid and stop_s_basemsgid (0: open), at most limit_count of them, the newest
// when is_forward is 1 and the oldest otherwise; each message a base-64 notice packet.
void answerBatchDiff(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const bool older = toInt(request.header.getHeadValue("is_forward")) == 1;
    const std::string body = lenientBodyOf(request);
    std::string xml = "<contact_set>";
    for (size_t at : elements(body, "contact")) {
        const int64_t chat = attributeOf(body, "chat_id", at);
        const int64_t start = attributeOf(body, "start_s_basemsgid", at);
        const int64_t stop = attributeOf(body, "stop_s_basemsgid", at);
        const int64_t limit = std::clamp<int64_t>(attributeOf(body, "limit_count", at), 1, 200);
        auto rows = peer.withFamily<MessageServer>([&](MessageServer& s) {
            return s.query(std::string("SELECT * FROM messages WHERE ((from_uid = ? AND "
                                       "to_uid = ?) OR (from_uid = ? AND to_uid = ?)) AND "
                                       "(? = 0 OR s_basemsgid > ?) AND (? = 0 OR s_basemsgid < ?) "
                                       "ORDER BY s_basemsgid ") +
                               (older ? "DESC" : "ASC") + " LIMIT ?",
                           {uid, chat, chat, uid, start, start, stop, stop, limit});
        });
        if (older) {
            std::reverse(rows.begin(), rows.end());
        }
        xml += "<contact" + xmlAttribute("chat_type", "1") +
               xmlAttribute("chat_id", std::to_string(chat)) + xmlAttribute("result", "0") + ">";
        for (const auto& m : rows) {
            std::string packet = "msg 1.1 N 0\r\nmethod:msg_notify\r\n" + headerLines(m);
            packet += "content-length:" + std::to_string(m.body.size()) +
                      "\r\ncontent-type:text\r\n\r\n" + m.body;
            std::string encoded(4 * ((packet.size() + 2) / 3) + 1, '\0');
            const int length =
                EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(packet.data()),
                                static_cast<int>(packet.size()));
            encoded.resize(static_cast<size_t>(std::max(length, 0)));
            xml += "<msg" + xmlAttribute("body", encoded) + "/>";
        }
        xml += "</contact>";
    }
    answer(request, "query", 200, {{"is_forward", older ? "1" : "0"}}, xml + "</contact_set>");
}

void answerOpList(WirePeer& peer, const PeerRequest& request) {
    const int64_t uid = senderOf(peer, request, "query");
    if (uid == 0) {
        return;
    }
    const int64_t since = toInt(request.header.getHeadValue("timestamp"));
    const int64_t start = toInt(request.header.getHeadValue("start"));
    int64_t pageSize = toInt(request.header.getHeadValue("page_size"));
    if (pageSize <= 0) {
        pageSize = 200;
    }
    std::string body = "<op_set>";
    int64_t newest = since;
    int64_t nextStart = 0;
    peer.withFamily<MessageServer>([&](MessageServer& s) {
        auto rs = s.database().executeQuery(
            "SELECT * FROM ops WHERE uid = ? AND op_time > ? ORDER BY id LIMIT ? OFFSET ?",
            {uid, since, pageSize + 1, start});
        int64_t n = 0;
        while (rs && rs->next()) {
            if (++n > pageSize) {
                nextStart = start + pageSize;
                break;
            }
            const int64_t opTime = rs->longLongIntForColumn("op_time");
            newest = std::max(newest, opTime);
            body += "<op" + xmlAttribute("op_time", std::to_string(opTime)) +
                    xmlAttribute("chat_type", std::to_string(rs->intForColumn("type"))) +
                    xmlAttribute("chat_id", std::to_string(rs->longLongIntForColumn("chat_id"))) +
                    xmlAttribute("s_msgid2", std::to_string(rs->longLongIntForColumn("s_msgid2"))) +
                    xmlAttribute("s_basemsgid",
                                 std::to_string(rs->longLongIntForColumn("s_basemsgid"))) +
                    "/>";
        }
    });
    body += "</op_set>";
    answer(request, "query", 200,
           {{"list_type", request.header.getHeadValue("list_type")},
            {"next_start", std::to_string(nextStart)},
            {"timestamp", std::to_string(newest)}},
           body);
}

}  // namespace

// The message server answers once its state is open (openMessageStore); until then the
// scripted answers registered before it for the same methods stand.
void registerMessageAnswers(PeerAnswerMap& map) {
    const std::pair<const char*, PeerAnswer> answers[] = {
        {"msg msg_request", answerMsgRequest},
        // A temporary message to a stranger (sent after a verification) goes the same way.
        {"msg tmsg_request", answerMsgRequest},
        {"msg msg_ack", answerMsgAck},
        {"msg msg_read_ack", answerReadAck},
        {"msg msg_cancel", answerCancel},
        {"query get_offline_msg", answerOffline},
        {"query get_op_list", answerOpList},
        {"query get_diff_msgs", answerDiff},
        {"query msg_calendar", answerCalendar},
        {"query get_latest_contacts", answerLatestContacts},
        {"query get_last_messages", answerLastMessages},
        {"query batch_get_diff_msgs", answerBatchDiff},
    };
    for (const auto& [key, answer] : answers) {
        auto it = map.find(std::string_view(key));
        PeerAnswer scripted = it == map.end() ? PeerAnswer() : it->second;
        PeerAnswer mine = answer;
        PeerAnswer chosen = [scripted, mine](WirePeer& peer, const PeerRequest& request) {
            const bool serving =
                peer.withFamily<MessageServer>([](MessageServer& s) { return s.db != nullptr; });
            if (serving || !scripted) {
                peer.withFamily<MessageServer>(
                    [&](MessageServer& s) { ++s.requestCounts[request.header.method()]; });
                mine(peer, request);
            } else {
                scripted(peer, request);
            }
        };
        const std::string_view text(key);
        const size_t space = text.find(' ');
        if (it != map.end()) {
            it->second = std::move(chosen);
        } else {
            addPeerAnswer(map, text.substr(0, space), text.substr(space + 1), std::move(chosen));
        }
    }
}

void rememberPeerConnection(WirePeer& peer, int64_t uid, const PeerRequest& request) {
    peer.withFamily<MessageServer>([&](MessageServer& s) { s.remember(uid, request); });
}

void rememberPeerPassport(WirePeer& peer, const std::string& krsid, int64_t uid) {
    if (krsid.empty()) {
        return;
    }
    peer.withFamily<MessageServer>([&](MessageServer& s) {
        auto [it, added] = s.passports.try_emplace(krsid, uid);
        if (!added && it->second != uid) {
            it->second = 0;
        }
    });
}

std::optional<int64_t> peerUserOfPassport(WirePeer& peer, const std::string& krsid) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) -> std::optional<int64_t> {
        auto it = s.passports.find(krsid);
        if (krsid.empty() || it == s.passports.end() || it->second == 0) {
            return std::nullopt;
        }
        return it->second;
    });
}

namespace {

// The text runs of a message body joined, as a reader sees them; empty for a body without text.
std::string readableText(const std::string& body, int64_t reader) {
    auto contents = MessageBodyXml::parse(body, reader);
    if (!contents.ok()) {
        return {};
    }
    std::string text;
    for (const auto& content : *contents) {
        if (content && content->contentType() == ZuBMContentType::Text) {
            text += static_cast<const ZuBMMessageContentText&>(*content).text;
        }
    }
    return text;
}

}  // namespace

PeerMessageSearch::Store peerMessageSearchStore(WirePeer& peer) {
    return [&peer](
               const std::string& krsid) -> std::optional<std::vector<PeerMessageSearch::Message>> {
        const auto uid = peerUserOfPassport(peer, krsid);
        if (!uid) {
            return std::nullopt;
        }
        // The user's person chats by sender and receiver, and the lines of every group and
        // discussion group the user is in, each once; recalled lines are left out.
        const auto shared = sharedChatsOf(peer, *uid);
        auto rows = peer.withFamily<MessageServer>([&](MessageServer& s) {
            auto found = s.query(
                "SELECT * FROM messages WHERE (from_uid = ? OR to_uid = ?) AND "
                "type NOT IN (2, 6) AND cancelled = 0",
                {*uid, *uid});
            for (const auto& [type, id] : shared) {
                auto more = s.query(
                    "SELECT * FROM messages WHERE type = ? AND to_uid = ? AND cancelled = 0",
                    {int64_t{type}, id});
                found.insert(found.end(), more.begin(), more.end());
            }
            return found;
        });
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.s_msgid2 < b.s_msgid2; });
        const auto accounts = peer.withFamily<PeerLoginScript>(
            [](const PeerLoginScript& script) { return script.accounts; });
        auto accountOf = [&accounts](int64_t id) {
            const std::string wanted = std::to_string(id);
            for (const auto& [account, imid] : accounts) {
                if (imid == wanted) {
                    return account;
                }
            }
            return std::string();
        };
        std::vector<PeerMessageSearch::Message> out;
        for (const auto& row : rows) {
            PeerMessageSearch::Message m;
            // A person chat is named by the other person; any other chat by its own id.
            m.chatId = row.type == 1 && row.to == *uid ? row.from : row.to;
            m.chatType = row.type;
            m.sBaseMsgId = static_cast<uint64_t>(row.s_basemsgid);
            m.from = row.from;
            m.account = accountOf(row.from);
            m.name = m.account;
            m.text = readableText(row.body, *uid);
            out.push_back(std::move(m));
        }
        return out;
    };
}

bool openMessageStore(WirePeer& peer, const std::string& path) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) { return s.open(path); });
}

void setMessageServerSettings(WirePeer& peer, const MessageServerSettings& settings) {
    peer.withFamily<MessageServer>([&](MessageServer& s) { s.settings = settings; });
}

void holdNextMessageAnswer(WirePeer& peer, std::function<void(std::function<void()> send)> hold) {
    peer.withFamily<MessageServer>([&](MessageServer& s) { s.answerHold = std::move(hold); });
}

void setPeerServiceAccounts(WirePeer& peer, std::function<bool(int64_t)> isServiceAccount) {
    peer.withFamily<MessageServer>(
        [&](MessageServer& s) { s.isServiceAccount = std::move(isServiceAccount); });
}

std::vector<StoredPeerMessage> storedPeerMessages(WirePeer& peer) {
    return peer.withFamily<MessageServer>(
        [](MessageServer& s) { return s.query("SELECT * FROM messages ORDER BY sid", {}); });
}

bool setPeerMessageBack(WirePeer& peer, int64_t s_msgid2, int64_t seconds) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) {
        if (s.query("SELECT * FROM messages WHERE sid = ?", {s_msgid2}).empty())
            return false;
        s.database().executeUpdate("UPDATE messages SET received = received - ? WHERE sid = ?",
                                   SqlArgs{seconds * 1000, s_msgid2});
        return true;
    });
}

StoredPeerMessage injectPeerMessage(WirePeer& peer, int64_t from, int64_t to,
                                    const std::string& body, int32_t type) {
    StoredPeerMessage m;
    m.type = type;
    m.from = from;
    m.to = to;
    m.time = nowMillis();
    m.body = body;
    bool fresh = false;
    const auto receivers = receiversOf(peer, m);
    const auto stored = peer.withFamily<MessageServer>([&](MessageServer& s) {
        m.basemsgid = s.nextBaseId(0);
        m.msgid = m.basemsgid;
        return s.store(m, fresh, receivers);
    });
    if (!stored) {
        return m;
    }
    peer.post([&peer, pushed = *stored] { pushMessage(peer, pushed); });
    return *stored;
}

std::string peerNotifyPacket(WirePeer& peer, const StoredPeerMessage& message) {
    return notifyPacket(message, peer.nextPushSequence());
}

int peerRequestCount(WirePeer& peer, const std::string& method) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) {
        auto it = s.requestCounts.find(method);
        return it == s.requestCounts.end() ? 0 : it->second;
    });
}

int64_t peerReadPosition(WirePeer& peer, int64_t uid, int32_t type, int64_t chatId) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) {
        return s.database()
            .firstInt64("SELECT s_msgid2 FROM reads WHERE uid = ? AND type = ? AND chat_id = ?",
                        {uid, int64_t{type}, chatId})
            .value_or(0);
    });
}

int64_t peerPendingCount(WirePeer& peer, int64_t uid) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) {
        return s.database()
            .firstInt64("SELECT count(*) FROM pending WHERE uid = ?", {uid})
            .value_or(0);
    });
}

bool sendToPeerUser(WirePeer& peer, int64_t uid, const std::string& text, const void* except) {
    const auto routes =
        peer.withFamily<MessageServer>([&](MessageServer& s) { return s.routesOf(uid, except); });
    sendAll(routes, text);
    return !routes.empty();
}

bool peerUserConnected(WirePeer& peer, int64_t uid) {
    return peer.withFamily<MessageServer>([&](MessageServer& s) { return !s.routesOf(uid).empty(); });
}

bool peerUserOnline(WirePeer& peer, int64_t uid) {
    auto online = std::make_shared<std::promise<bool>>();
    auto result = online->get_future();
    peer.post([&peer, uid, online] {
        online->set_value(peer.withFamily<MessageServer>(
            [&](MessageServer& s) { return !s.routesOf(uid).empty(); }));
    });
    return result.wait_for(std::chrono::seconds(5)) == std::future_status::ready && result.get();
}

}  // namespace quenda::peer
