/*
 * Answers message search requests from messages put in directly and from an optional attached
 * store. handle logs a request, then returns the next scripted answer for its path or lets answer
 * work one out. A search gathers the messages that hold the word, then either lists those of one
 * chat or sums them up per chat, one page at a time. The public calls that touch shared state take
 * the mutex, and answer relies on handle already holding it.
 */
#include "peer/PeerMessageSearch.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

namespace quenda::peer {

namespace {

using nlohmann::json;

bool sameName(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has. The
    // casts matter too: std::tolower is undefined for negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether the text holds the word, ASCII letters matched in either case as the client's store
// matches them (other characters as they are).
bool holdsWord(const std::string& text, const std::string& word) {
    // Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters are compared byte for
    // byte.
    const auto folded = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? static_cast<char>(u - 'A' + 'a') : c;
    };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return folded(a) == folded(b); }) != text.end();
}

int64_t number(const std::string& text, int64_t fallback) {
    try {
        // std::stoll reads leading digits and ignores the rest, so "12abc" gives 12. Text without
        // a number, or one too large, throws and ends in the fallback.
        return text.empty() ? fallback : std::stoll(text);
    } catch (const std::exception&) {
        return fallback;
    }
}

// The value of one cookie of a Cookie header ("a=1; KRSID=x"), empty when it is missing.
std::string cookieValue(const std::string& header, const std::string& name) {
    // For "a=1; KRSID=x" the first part ends at 3, the next starts at 4 as " KRSID=x", and
    // dropping the space leaves the name before position 5. Only the first "=" splits, so a value
    // may hold more of them.
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos)
            end = header.size();
        std::string pair = header.substr(at, end - at);
        const size_t first = pair.find_first_not_of(' ');
        pair = first == std::string::npos ? std::string() : pair.substr(first);
        const size_t eq = pair.find('=');
        if (eq != std::string::npos && pair.compare(0, eq, name) == 0)
            return pair.substr(eq + 1);
        at = end + 1;
    }
    return {};
}

PeerMessageSearch::Answer jsonAnswer(const json& body, int status = 200) {
    return {status, "application/json", body.dump()};
}

}  // namespace

std::string PeerMessageSearch::Request::header(const std::string& name) const {
    // The first header of that name wins, in whatever case it was sent. A missing header and an
    // empty one look the same to callers.
    for (const auto& [key, value] : headers) {
        if (sameName(key, name))
            return value;
    }
    return {};
}

std::string PeerMessageSearch::Request::param(const std::string& name) const {
    // Unlike header names, parameter names must match in case.
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

void PeerMessageSearch::putMessage(Message message) {
    std::lock_guard lock(mutex_);
    messages_.push_back(std::move(message));
}

void PeerMessageSearch::attachStore(Store store) {
    std::lock_guard lock(mutex_);
    store_ = std::move(store);
}

void PeerMessageSearch::setLimits(int64_t searchtime, int64_t diffmsgtime) {
    std::lock_guard lock(mutex_);
    searchtime_ = searchtime;
    diffmsgtime_ = diffmsgtime;
}

// Queues the answer behind those already waiting for the path; each is used once, and a count of
// zero or less adds nothing.
void PeerMessageSearch::scriptNext(const std::string& path, Answer answer, int times) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < times; ++i)
        scripted_[path].push_back(answer);
}

std::vector<PeerMessageSearch::Request> PeerMessageSearch::requestsTo(
    const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<Request> out;
    for (const auto& request : requests_) {
        if (request.path == path)
            out.push_back(request);
    }
    return out;
}

PeerMessageSearch::Answer PeerMessageSearch::handle(Request request) {
    std::lock_guard lock(mutex_);
    // Logged before an answer is chosen, so scripted and refused requests also show up in
    // requestsTo.
    requests_.push_back(request);
    // Scripted answers come before the checks in answer, so they go out even for a request without
    // zusign.
    if (auto it = scripted_.find(request.path); it != scripted_.end() && !it->second.empty()) {
        auto scripted = it->second.front();
        it->second.pop_front();
        return scripted;
    }
    // The lock stays held, so an attached store is called under mutex_.
    return answer(request);
}

PeerMessageSearch::Answer PeerMessageSearch::answer(const Request& request) const {
    if (request.header("zusign").empty())
        return jsonAnswer({{"code", 403}, {"msg", "unsigned"}}, 403);
    if (request.path == "/search/limit")
        return jsonAnswer(
            {{"code", 0}, {"searchtime", searchtime_}, {"diffmsgtime", diffmsgtime_}});
    if (request.path != "/search/message")
        return jsonAnswer({{"code", 404}}, 404);

    std::vector<Message> stored;
    if (store_) {
        // The store gets the KRSID cookie, empty when there is none. Returning no list means the
        // login is refused, which is reported as code 18000 in the body under HTTP status 200.
        auto held = store_(cookieValue(request.header("Cookie"), "KRSID"));
        if (!held)
            return jsonAnswer({{"code", 18000}, {"msg", "passport not valid"}});
        stored = std::move(*held);
    }
    const std::string word = request.param("q");
    // Missing or unreadable values fall back to page 1 and 20 entries, and zero or negative ones
    // are raised to 1, so a page is never empty by its size.
    const int64_t page = std::max<int64_t>(1, number(request.param("page"), 1));
    const int64_t pageSize = std::max<int64_t>(1, number(request.param("pageSize"), 20));
    // These pointers lead into messages_ and stored, so neither may change until the answer is
    // built.
    std::vector<const Message*> hits;
    const std::vector<Message>* lists[] = {&messages_, &stored};
    for (const auto* list : lists) {
        for (const auto& message : *list) {
            // An empty word is caught here because std::search would find it in every non-empty
            // text.
            if (!word.empty() && holdsWord(message.text, word))
                hits.push_back(&message);
        }
    }
    // With 45 entries at 20 a page, page 3 covers 40 to 45. Page 4 would start at 60, is cut back
    // to 45 and comes out empty.
    auto pageOf = [page, pageSize](size_t size) {
        const auto from = std::min<size_t>(size, static_cast<size_t>((page - 1) * pageSize));
        return std::make_pair(from, std::min<size_t>(size, from + static_cast<size_t>(pageSize)));
    };
    json data = json::array();
    if (!request.param("chatId").empty()) {
        const int64_t chatId = number(request.param("chatId"), 0);
        const auto chatType = static_cast<int32_t>(number(request.param("chatType"), 0));
        std::vector<const Message*> chat;
        for (const auto* hit : hits) {
            if (hit->chatId == chatId && hit->chatType == chatType)
                chat.push_back(hit);
        }
        // Newest first, taking a higher sBaseMsgId as newer.
        std::sort(chat.begin(), chat.end(),
                  [](const Message* a, const Message* b) { return a->sBaseMsgId > b->sBaseMsgId; });
        const auto [from, to] = pageOf(chat.size());
        for (size_t i = from; i < to; ++i) {
            // Sent as a string, since JSON readers that keep numbers as doubles lose digits above
            // 2^53.
            data.push_back({{"sBaseMsgId", std::to_string(chat[i]->sBaseMsgId)},
                            {"from", chat[i]->from},
                            {"account", chat[i]->account},
                            {"name", chat[i]->name},
                            {"msgBody", chat[i]->text}});
        }
        // The total counts the chat's matches before paging, so a client can work out how many
        // pages there are.
        return jsonAnswer({{"code", 0}, {"total", chat.size()}, {"data", data}});
    }
    struct Chat {
        int64_t chatId;
        int32_t chatType;
        int64_t count = 0;
        uint64_t newest = 0;
    };
    std::vector<Chat> chats;
    for (const auto* hit : hits) {
        auto it = std::find_if(chats.begin(), chats.end(), [hit](const Chat& c) {
            return c.chatId == hit->chatId && c.chatType == hit->chatType;
        });
        // insert may move the vector's elements, so its returned iterator replaces the old one
        // before the counting below.
        if (it == chats.end())
            it = chats.insert(chats.end(), Chat{hit->chatId, hit->chatType});
        ++it->count;
        it->newest = std::max(it->newest, hit->sBaseMsgId);
    }
    const bool byCount = request.param("sort") == "count";
    // Stable, so chats that tie keep the order in which their first hit was met: counts 2, 5, 2
    // become 5, 2, 2 with the earlier 2 still ahead.
    std::stable_sort(chats.begin(), chats.end(), [byCount](const Chat& a, const Chat& b) {
        return byCount ? a.count > b.count : a.newest > b.newest;
    });
    const auto [from, to] = pageOf(chats.size());
    for (size_t i = from; i < to; ++i) {
        data.push_back({{"chatId", chats[i].chatId},
                        {"chatType", chats[i].chatType},
                        {"count", chats[i].count}});
    }
    // Here the total is the number of chats with a hit, not of messages.
    return jsonAnswer({{"code", 0}, {"total", chats.size()}, {"data", data}});
}

}  // namespace quenda::peer
