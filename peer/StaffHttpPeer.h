#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

class PeerCertificate;

// The staff directory's HTTP services for tests: the directory ("/gecs/employee/get"), the
// mail white list ("/gecs/permission/get"), the staff search ("/search/query"), the
// corporate home-page description ("/corporate/get/loadpageinfo") and pages under "/page/".
// Each route answers what the test scripted for it (any status, any body, optionally after a
// delay); a route without a script answers 404. Every request is recorded, and the peer
// tracks how many requests were being answered at once.
class StaffHttpPeer {
  public:
    struct Request {
        std::string method;
        std::string path;
        std::string target;  // the request target as sent, query undecoded
        std::multimap<std::string, std::string> headers;
        std::string body;
        std::string header(const std::string& name) const;
    };
    struct Reply {
        int status = 200;
        std::string body;
        int delayMs = 0;
        std::string contentType = "application/json";
    };
    using Script = std::function<Reply(const Request&)>;

    StaffHttpPeer();
    ~StaffHttpPeer();
    StaffHttpPeer(const StaffHttpPeer&) = delete;
    StaffHttpPeer& operator=(const StaffHttpPeer&) = delete;

    // Listens on 127.0.0.1 at `port` (0: a free one).
    bool start(int port = 0);
    void stop();
    int port() const;
    // "http://127.0.0.1:<port>" (over TLS "https://…") followed by the path.
    std::string url(const std::string& path) const;

    // Serves over TLS from start on, with that certificate or, when null, a fresh one for
    // 127.0.0.1 and "localhost". False once started or when no certificate can be made.
    bool useTls(std::shared_ptr<const PeerCertificate> certificate = nullptr);
    // The certificate served; null over plain HTTP.
    std::shared_ptr<const PeerCertificate> certificate() const;

    // Scripts a route by its path (for pages: "/page/<name>").
    void script(const std::string& path, Script answer);
    std::vector<Request> requests(const std::string& path) const;
    int maxInFlight() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::peer
