#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

// A service account's side panel on 127.0.0.1, for the panel's tests: over HTTPS with a
// throwaway certificate (clients under test accept it) or over plain HTTP, a page at any path,
// answered 403 for the first `refusals` requests and 200 afterwards, and every request's host,
// path and Cookie header recorded. The tests reach it under any host name they map to
// 127.0.0.1.
class PanelTlsPage {
  public:
    explicit PanelTlsPage(int refusals = 0, bool tls = true);
    ~PanelTlsPage();  // stops
    PanelTlsPage(const PanelTlsPage&) = delete;
    PanelTlsPage& operator=(const PanelTlsPage&) = delete;

    bool start();
    void stop();
    int port() const;

    struct Request {
        std::string host;
        std::string path;
        std::string cookie;  // empty when none came
        int status = 0;
    };
    std::vector<Request> requests() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::peer
