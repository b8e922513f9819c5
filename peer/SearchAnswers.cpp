/*
 * Answers two HTTP searches and supplies the query and cookie parsing they share. Each install
 * function registers a handler that takes the search text from the request target and the user
 * from a passport cookie, then builds its reply on every request. The page refuses a request
 * without a known user, while the staff search uses the user only to leave them out. The staff
 * search reads the same social state that addFindablePerson writes.
 */
#include "peer/SearchAnswers.h"

#include <nlohmann/json.hpp>

#include "peer/MessageAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/StaffHttpPeer.h"
#include "peer/WirePeer.h"

namespace quenda::peer {

namespace {

// Each input character is handled once, so the ampersands written here are not escaped again.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// The value of a cookie in a Cookie header, or empty.
std::string cookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        // The name must start the trimmed pair, so looking for KRSID does not match a "ZUKRSID="
        // cookie.
        if (pair.rfind(name + "=", 0) == 0) {
            return pair.substr(name.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string decodeQueryValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '+') {
            // An escape needs two hex digits after the percent sign: "%41" becomes 4 * 16 + 1 =
            // 65, the letter A. A value ending in "%4" fails the length test and keeps both
            // characters.
            out += ' ';
        } else if (value[i] == '%' && i + 2 < value.size() && hexValue(value[i + 1]) >= 0 &&
                   hexValue(value[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(value[i + 1]) * 16 + hexValue(value[i + 2]));
            i += 2;
        } else {
            out += value[i];
        }
    }
    return out;
}

std::string queryValue(const std::string& target, const std::string& key) {
    const size_t question = target.find('?');
    if (question == std::string::npos) return {};
    std::string query = target.substr(question + 1);
    // The fragment is cut off first, or it would become part of the last value.
    if (const size_t hash = query.find('#'); hash != std::string::npos) query.resize(hash);
    size_t at = 0;
    while (at <= query.size()) {
        size_t end = query.find('&', at);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(at, end - at);
        const size_t equals = pair.find('=');
        // Without an equals sign substr takes the whole pair, so a bare key matches and yields an
        // empty value. Keys are compared undecoded and the first match wins.
        if (pair.substr(0, equals) == key) {
            return equals == std::string::npos ? std::string()
                                               : decodeQueryValue(pair.substr(equals + 1));
        }
        at = end + 1;
    }
    return {};
}

void installServiceAccountSearchPage(StaffHttpPeer& server, WirePeer& peer) {
    // The handler keeps a reference to the peer, so the peer must outlive the server's use of this
    // script.
    server.script("/html/pcsearch/index.html", [&peer](const StaffHttpPeer::Request& request) {
        StaffHttpPeer::Reply reply;
        reply.contentType = "text/html; charset=utf-8";
        const std::string krsid = cookieValue(request.header("Cookie"), "ZUKRSID");
        const auto user = krsid.empty() ? std::nullopt : peerUserOfPassport(peer, krsid);
        if (!user) {
            reply.status = 403;
            reply.body = "<html><body><h1>403</h1></body></html>";
            return reply;
        }
        // The text arrives decoded here and is escaped only when put into the page, so "%3Cb%3E"
        // is shown as the characters <b>.
        const std::string q = queryValue(request.target, "q");
        reply.body = "<html><head><meta charset=\"utf-8\"><title>服务号搜索</title></head><body>"
                     "<h3>服务号搜索</h3><p id=\"q\">" +
                     escapeHtml(q) + "</p><p id=\"user\">" + std::to_string(*user) +
                     "</p></body></html>";
        return reply;
    });
}

void installStaffSearch(StaffHttpPeer& server, WirePeer& peer) {
    server.script("/search/query", [&peer](const StaffHttpPeer::Request& request) {
        const std::string q = queryValue(request.target, "q");
        const std::string krsid = cookieValue(request.header("Cookie"), "KRSID");
        // An absent or unknown passport leaves the asker empty; the search still runs and then
        // leaves nobody out.
        const auto asker = krsid.empty() ? std::nullopt : peerUserOfPassport(peer, krsid);
        nlohmann::json items = nlohmann::json::array();
        // Every string contains the empty text, so without this test an empty search would list
        // all persons.
        if (!q.empty()) {
            peer.withFamily<SocialState>([&](SocialState& s) {
                // The state maps account to person; the loop over persons needs the reverse.
                std::map<int64_t, std::string> accountOf;
                for (const auto& [account, imid] : s.accounts) accountOf[imid] = account;
                for (const auto& [imid, fields] : s.persons) {
                    if (asker && imid == *asker) continue;
                    auto field = [&](const char* key) {
                        auto it = fields.find(key);
                        return it == fields.end() ? std::string() : it->second;
                    };
                    const std::string name = field("nickname");
                    // A person with no entry in accounts is searched and listed as "u" and the id,
                    // so 20002 becomes "u20002" and is found by part of the number.
                    const std::string account =
                        accountOf.count(imid) ? accountOf[imid] : "u" + std::to_string(imid);
                    // Plain substring matching on bytes: case matters, and a hit in either name is
                    // enough.
                    if (name.find(q) == std::string::npos && account.find(q) == std::string::npos)
                        continue;
                    items.push_back({{"imuid", imid},
                                     {"name", account},
                                     {"realname", name},
                                     {"dept", nlohmann::json::array({"研发部"})},
                                     {"corpid", 1}});
                }
                return 0;
            });
        }
        StaffHttpPeer::Reply reply;
        reply.body = nlohmann::json{{"code", 0}, {"data", {{"corpuser", {{"items", items}}}}}}.dump();
        return reply;
    });
}

// Keeps the account lookup and its reverse in step; an empty account or address leaves its maps
// alone. No person record is made here, and the staff search walks those records, so the person
// needs one to appear there.
void addFindablePerson(WirePeer& peer, int64_t imid, const std::string& account,
                       const std::string& email) {
    peer.withFamily<SocialState>([&](SocialState& s) {
        if (!account.empty()) {
            s.accounts[account] = imid;
            s.accountNames[imid] = account;
        }
        if (!email.empty()) s.emails[email] = imid;
        return 0;
    });
}

}  // namespace quenda::peer
