/*
 * Answers the public-account and service-list requests from two in-memory catalogues, one of
 * accounts and one of apps. A request enters through handle(), which records it, plays a scripted
 * answer if one is queued for its path, and otherwise has answer() build the reply from the
 * catalogues. The put methods fill the catalogues and, unless the checksum was fixed, give the
 * service list a new one, which "/gecs/app/list" compares with the one the client sends. One mutex
 * guards all of this state; the public methods take it, and the private ones expect it to be held.
 */
#include "peer/PeerPublicAccounts.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace quenda::peer {

namespace {

using nlohmann::json;

// Strings must be valid UTF-8: dump() throws on anything else, so a name with broken bytes fails
// here and not when it is put.
std::string jsonAnswer(const json& value) {
    return value.dump();
}

// Gives the fallback for a body that is no object, a missing key and a value that is not a number:
// the text "7" gives the fallback, and 7.9 gives 7. This lets callers pass an unparsed body
// straight in.
int64_t intOf(const json& object, const char* key, int64_t fallback = 0) {
    if (!object.is_object())
        return fallback;
    auto it = object.find(key);
    if (it == object.end() || !it->is_number())
        return fallback;
    return it->get<int64_t>();
}

}  // namespace

// The name is matched exactly, letter case included. When a header was sent more than once, which
// of its values comes back is not defined.
std::string PeerPublicAccounts::Request::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

void PeerPublicAccounts::putAccount(Account account) {
    std::lock_guard lock(mutex_);
    // The key is read before the account is moved from, because the move happens only inside the
    // assignment. An account with the same puid is replaced whole.
    accounts_[account.puid] = std::move(account);
    // The first change turns "md5-0" into "md5-1". Putting an identical account counts as a change
    // too, since nothing is compared.
    if (!md5Fixed_)
        md5_ = "md5-" + std::to_string(++version_);
}

bool PeerPublicAccounts::hasAccount(int64_t puid) const {
    std::lock_guard lock(mutex_);
    return accounts_.count(puid) != 0;
}

void PeerPublicAccounts::putApp(App app) {
    std::lock_guard lock(mutex_);
    // The key is the pair, so one agent id can stand in the catalogue once per corpId.
    apps_[{app.agentId, app.corpId}] = std::move(app);
    if (!md5Fixed_)
        md5_ = "md5-" + std::to_string(++version_);
}

// Fixes the checksum for the rest of the object's life: md5Fixed_ is not reset, so later changes
// to the catalogues leave this value in place.
void PeerPublicAccounts::setServiceListMd5(std::string md5) {
    std::lock_guard lock(mutex_);
    md5_ = std::move(md5);
    md5Fixed_ = true;
}

std::string PeerPublicAccounts::serviceListMd5() const {
    std::lock_guard lock(mutex_);
    return md5_;
}

// Adds behind the answers already queued for the path, so several calls play in the order they
// were made. With times at 0 or below nothing is queued.
void PeerPublicAccounts::scriptNext(const std::string& path, Answer answer, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i)
        scripted_[path].push_back(answer);
}

std::vector<PeerPublicAccounts::Request> PeerPublicAccounts::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<PeerPublicAccounts::Request> PeerPublicAccounts::requestsTo(
    const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    std::copy_if(requests_.begin(), requests_.end(), std::back_inserter(out),
                 [&](const Request& r) { return r.path == path; });
    return out;
}

void PeerPublicAccounts::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

PeerPublicAccounts::Answer PeerPublicAccounts::handle(Request request) {
    std::lock_guard lock(mutex_);
    // Recorded before the scripts are looked at, so requests that get a scripted answer show up in
    // requests() as well. It is a copy because the request is still needed below.
    requests_.push_back(request);
    auto scripted = scripted_.find(request.path);
    if (scripted != scripted_.end() && !scripted->second.empty()) {
        Answer answer = scripted->second.front();
        scripted->second.pop_front();
        // A scripted status of 0 is used up but falls through to the normal answer. Scripting a 0
        // and then a 500 lets the first request succeed and fails the second.
        if (answer.status != 0)
            return answer;
    }
    // Runs with mutex_ held. The mutex is not recursive, so answer() must read md5_ and the
    // catalogues directly; a call to serviceListMd5() or hasAccount() from there would lock it a
    // second time.
    return this->answer(request);
}

// Returns text, not a json value; callers that nest an account in a larger answer parse it back
// first, or it would appear there as one quoted string.
std::string PeerPublicAccounts::accountJson(const Account& a) const {
    return jsonAnswer(
        {{"puid", a.puid},
         {"name", a.name},
         {"description", "about " + a.name},
         {"pic_url", "https://img.example/" + std::to_string(a.puid) + ".png"},
         {"verify_info", ""},
         {"block", a.block},
         {"order", a.order},
         {"func", a.func},
         {"followed", a.followed},
         {"last_update_time", a.lm},
         {"lm", a.lm},
         {"agent_id", a.agentId},
         {"menu",
          {{"button", json::array({{{"type", "click"}, {"name", "Hello"}, {"key", "hello"}}})}}}});
}

PeerPublicAccounts::Answer PeerPublicAccounts::answer(const Request& request) {
    // With exceptions off, a malformed body becomes a discarded value. contains() is false on it
    // and intOf() gives its fallback, so such a request is answered as if it had no fields.
    const json body = json::parse(request.body, nullptr, false);
    const std::string& path = request.path;
    auto ok = [](const json& value) { return Answer{200, "application/json", jsonAnswer(value)}; };

    if (path == "/gecs/get_my_public_account") {
        // Size and page are raised to at least 1, so the first index below cannot be negative.
        // Page 2 of size 20 covers the followed accounts 20 to 39; a page past the end has no
        // contacts.
        const int64_t size = std::max<int64_t>(1, intOf(body, "page_size", 20));
        const int64_t page = std::max<int64_t>(1, intOf(body, "current_page", 1));
        std::vector<const Account*> followed;
        for (const auto& [puid, account] : accounts_) {
            if (account.followed)
                followed.push_back(&account);
        }
        json contacts = json::array();
        for (size_t i = static_cast<size_t>((page - 1) * size);
             i < followed.size() && i < static_cast<size_t>(page * size); ++i) {
            contacts.push_back(json::parse(accountJson(*followed[i])));
        }
        return ok({{"code", 200},
                   {"result_type", intOf(body, "result_type")},
                   {"page_size", size},
                   {"current_page", page},
                   {"contacts", contacts}});
    }
    if (path == "/gecs/get_public_account_info") {
        json contacts = json::array();
        if (body.contains("puids")) {
            for (const auto& puid : body["puids"]) {
                auto it = accounts_.find(puid.get<int64_t>());
                if (it != accounts_.end())
                    contacts.push_back(json::parse(accountJson(it->second)));
            }
        }
        return ok({{"code", 200}, {"contacts", contacts}});
    }
    if (path == "/client_service/add_public_account" ||
        path == "/client_service/delete_public_account") {
        auto it = accounts_.find(intOf(body, "puid"));
        if (it == accounts_.end())
            return Answer{404, "application/json", R"({"code":404})"};
        // The same branch serves both paths, and the path decides the flag. The flag also decides
        // whether the account stands in the service list, hence the new checksum after it.
        it->second.followed = path == "/client_service/add_public_account";
        if (!md5Fixed_)
            md5_ = "md5-" + std::to_string(++version_);
        return ok({{"code", 200}, {"contact", json::parse(accountJson(it->second))}});
    }
    if (path == "/client_service/follow_public_account") {
        const int64_t appId =
            body.contains("appid") && body["appid"].is_number() ? body["appid"].get<int64_t>() : 0;
        for (auto& [puid, account] : accounts_) {
            // An agentId of 0 marks an account without an app, so a request with no usable appid
            // must not match those accounts. The first match in puid order is taken.
            if (account.agentId == appId && appId != 0) {
                account.followed = true;
                return ok({{"code", 200}, {"contact", json::parse(accountJson(account))}});
            }
        }
        return Answer{404, "application/json", R"({"code":404})"};
    }
    if (path == "/client_service/block_public_account_set") {
        // An unknown puid changes nothing and still gets code 200.
        auto it = accounts_.find(intOf(body, "puid"));
        if (it != accounts_.end())
            it->second.block = static_cast<int32_t>(intOf(body, "type"));
        return ok({{"code", 200}});
    }
    if (path == "/client_service/put_setting_of_public_account" ||
        path == "/client_service/search_public_account") {
        return ok({{"code", 200}, {"contacts", json::array()}});
    }
    if (path == "/gecs/app/list") {
        const std::string asked =
            body.contains("md5") && body["md5"].is_string() ? body["md5"].get<std::string>() : "";
        // A client that already holds the current list gets only code 304, without md5 or entries,
        // and this is decided before any paging.
        if (asked == md5_)
            return ok({{"code", 304}});
        // Accounts come first, in puid order, then apps by agent and corp id. Both maps are
        // sorted, so the order is the same for each page request and the pages fit together as
        // long as the catalogues stay unchanged.
        json entries = json::array();
        for (const auto& [puid, account] : accounts_) {
            if (account.followed)
                entries.push_back({{"type", 1}, {"puid", puid}, {"lm", account.lm}});
        }
        for (const auto& [key, app] : apps_) {
            entries.push_back(
                {{"type", 2}, {"agent_id", app.agentId}, {"corp_id", app.corpId}, {"lm", app.lm}});
        }
        const int64_t size = std::max<int64_t>(1, intOf(body, "page_size", 50));
        const int64_t page = std::max<int64_t>(1, intOf(body, "current_page", 1));
        json slice = json::array();
        const size_t begin = static_cast<size_t>((page - 1) * size);
        const size_t end = std::min(entries.size(), static_cast<size_t>(page * size));
        for (size_t i = begin; i < end; ++i)
            slice.push_back(entries[i]);
        // Code 210 says that entries remain after this page. With 120 entries and a size of 50,
        // pages 1 and 2 get 210, and page 3, holding entries 100 to 119, gets 200.
        const bool more = end < entries.size();
        return ok({{"code", more ? 210 : 200},
                   {"md5", md5_},
                   {"result_type", intOf(body, "result_type")},
                   {"page_size", size},
                   {"current_page", page},
                   {"apps", slice}});
    }
    if (path == "/gecs/public_account/get") {
        json list = json::array();
        if (body.contains("param") && body["param"].is_array()) {
            for (const auto& entry : body["param"]) {
                const int64_t puid = intOf(entry, "puid");
                auto it = accounts_.find(puid);
                if (it == accounts_.end()) {
                    // Each requested entry gets a line in the answer, an unknown one with
                    // data_code 404, so the client can tell a missing account from one it did not
                    // ask for.
                    list.push_back({{"puid", puid}, {"data_code", 404}});
                    continue;
                }
                json account = json::parse(accountJson(it->second));
                account["data_code"] = 200;
                list.push_back(account);
            }
        }
        return ok({{"code", 200}, {"public_accounts", list}});
    }
    if (path == "/gecs/app/get") {
        json list = json::array();
        if (body.contains("param") && body["param"].is_array()) {
            for (const auto& entry : body["param"]) {
                const int64_t agentId = intOf(entry, "agent_id");
                bool found = false;
                // The request names only the agent id while the map is keyed by agent and corp, so
                // all apps are scanned, and an agent present in two corps gives two entries.
                for (const auto& [key, app] : apps_) {
                    if (app.agentId != agentId)
                        continue;
                    found = true;
                    list.push_back(
                        {{"agent_id", app.agentId},
                         {"corp_id", app.corpId},
                         {"name", app.name},
                         {"type", 1},
                         {"order", app.order},
                         {"web_url", app.webUrl},
                         {"logo", "https://img.example/app" + std::to_string(app.agentId) + ".png"},
                         {"lm", app.lm},
                         {"data_code", 200}});
                }
                if (!found)
                    list.push_back({{"agent_id", agentId}, {"data_code", 404}});
            }
        }
        return ok({{"code", 200}, {"apps", list}});
    }
    return Answer{404, "application/json", R"({"code":404})"};
}

}  // namespace quenda::peer
