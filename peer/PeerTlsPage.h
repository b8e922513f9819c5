#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

class PeerCertificate;

// An HTTPS page on 127.0.0.1 for tests of what a client sends only over TLS: a fresh
// self-signed certificate for "localhost" and 127.0.0.1 (clients under test take it as an extra
// CA file) and any GET answered with a small page, its headers recorded.
class PeerTlsPage {
  public:
    PeerTlsPage();
    ~PeerTlsPage();  // stops
    PeerTlsPage(const PeerTlsPage&) = delete;
    PeerTlsPage& operator=(const PeerTlsPage&) = delete;

    bool start();
    void stop();
    int port() const;
    // The certificate served (null before start).
    std::shared_ptr<const PeerCertificate> certificate() const;
    // "https://localhost:<port>" followed by the path.
    std::string url(const std::string& path) const;

    struct Request {
        std::string path;
        std::multimap<std::string, std::string> headers;
    };
    std::vector<Request> requests() const;
    // The statuses the next requests are answered with, in order (then 200 again).
    void answerNext(std::vector<int> statuses);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::peer
