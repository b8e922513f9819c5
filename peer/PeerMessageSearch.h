#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quenda::peer {

// The cloud-history search service of the test peer, under "/search/":
//   GET /search/limit    {"code": 0, "searchtime": days, "diffmsgtime": days}
//   GET /search/message  q, mode, page, pageSize, sort; without "chatId" the chats whose
//                        history holds q: {"code": 0, "total": chats, "data": [{"chatId",
//                        "chatType" (wire), "count"}]}; with "chatId" and "chatType" the
//                        matching messages of that chat, newest first: {"code": 0, "total":
//                        matches, "data": [{"sBaseMsgId" (text), "from", "account", "name",
//                        "msgBody"}]}
// A message holds q when its text does, ASCII letters in either case (as the client's own
// store searches). Requests without a "zusign" header are refused with 403. The messages searched are those put
// here and, once a store is attached, those the store holds for the user the request's passport
// cookie ("KRSID") names; a passport that names nobody is answered {"code": 18000}, as an expired
// one. Every request is recorded; the next answers of a path can be scripted (a passport that
// expired, no allowance).
class PeerMessageSearch {
  public:
    struct Request {
        std::string path;  // "/search/message"
        std::map<std::string, std::string> params;
        std::multimap<std::string, std::string> headers;
        std::string header(const std::string& name) const;
        std::string param(const std::string& name) const;
    };
    struct Answer {
        int status = 200;
        std::string contentType = "application/json";
        std::string body;
    };
    // One stored message of a chat (wire chat type: 1 person, 2 group, 6 topic).
    struct Message {
        int64_t chatId = 0;
        int32_t chatType = 1;
        uint64_t sBaseMsgId = 0;
        int64_t from = 0;
        std::string account;
        std::string name;
        std::string text;
    };

    // The messages of the user a passport token names, each with the chat as that user sees it
    // (a person chat is the other person); nothing when the token names nobody.
    using Store = std::function<std::optional<std::vector<Message>>(const std::string& krsid)>;

    void putMessage(Message message);
    void attachStore(Store store);
    void setLimits(int64_t searchtime, int64_t diffmsgtime);
    // The next `times` requests to `path` get `answer`.
    void scriptNext(const std::string& path, Answer answer, int times = 1);

    std::vector<Request> requestsTo(const std::string& path) const;

    Answer handle(Request request);

  private:
    Answer answer(const Request& request) const;

    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    Store store_;
    int64_t searchtime_ = 30;
    int64_t diffmsgtime_ = 30;
    std::map<std::string, std::deque<Answer>> scripted_;
    std::vector<Request> requests_;
};

}  // namespace quenda::peer
