#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quenda::peer {

// The public-account service of the test peer, under "/client_service/" and "/gecs/": the
// followed-account list, account details, follow and unfollow, the message-block setting, the
// organisation's service list (paged, guarded by an md5) and the details of accounts and apps.
// Every request is recorded; answers can be scripted per path ahead of the normal ones.
class PeerPublicAccounts {
  public:
    struct Request {
        std::string path;   // "/gecs/app/list"
        std::string query;  // "v=1"
        std::multimap<std::string, std::string> headers;
        std::string body;
        std::string header(const std::string& name) const;
    };
    struct Answer {
        int status = 200;  // 0 in a scripted answer: answer as usual
        std::string contentType = "application/json";
        std::string body{};
    };
    struct Account {
        int64_t puid = 0;
        std::string name;
        bool followed = false;
        int64_t lm = 0;  // last change
        int64_t order = 0;
        int64_t agentId = 0;  // the enterprise app whose account this is, 0 for none
        int32_t block = 0;
        int64_t func = 0;  // function flags; bit 0: the account cannot be removed
    };
    struct App {
        int64_t agentId = 0;
        int64_t corpId = 0;
        std::string name;
        int64_t lm = 0;
        int64_t order = 0;
        std::string webUrl = "https://app.example/";
    };

    void putAccount(Account account);
    // Whether the catalogue holds the account.
    bool hasAccount(int64_t puid) const;
    void putApp(App app);
    // The service list's checksum; it changes with every change of the catalogue unless set.
    void setServiceListMd5(std::string md5);
    std::string serviceListMd5() const;
    // The next `times` requests to `path` ("/client_service/add_public_account") get `answer`.
    void scriptNext(const std::string& path, Answer answer, int times = 1);

    std::vector<Request> requests() const;
    std::vector<Request> requestsTo(const std::string& path) const;
    void clearRequests();

    // One exchange.
    Answer handle(Request request);

  private:
    Answer answer(const Request& request);
    std::string accountJson(const Account& account) const;

    mutable std::mutex mutex_;
    std::map<int64_t, Account> accounts_;
    std::map<std::pair<int64_t, int64_t>, App> apps_;
    std::string md5_ = "md5-0";
    int version_ = 0;
    bool md5Fixed_ = false;
    std::map<std::string, std::deque<Answer>> scripted_;
    std::vector<Request> requests_;
};

}  // namespace quenda::peer
