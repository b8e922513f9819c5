#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

class PeerCertificate;

// A service account's side panel on 127.0.0.1, for the panel's tests: over HTTPS with a
// throwaway certificate (clients under test take it as an extra CA file) or over plain HTTP, a
// page at any path, answered 403 for the first `refusals` requests and 200 afterwards, and
// every request's host, path and Cookie header recorded. The tests reach it under the host
// names they map to 127.0.0.1; the certificate names those of kPanelHosts.
class PanelTlsPage {
  public:
    // The names the certificate is made out to, besides 127.0.0.1 and "localhost".
    static std::vector<std::string> panelHosts() {
        return {"quenda.test", "panel.quenda.test", "a.b.quenda.test", "evilquenda.test"};
    }

    explicit PanelTlsPage(int refusals = 0, bool tls = true);
    ~PanelTlsPage();  // stops
    PanelTlsPage(const PanelTlsPage&) = delete;
    PanelTlsPage& operator=(const PanelTlsPage&) = delete;

    bool start();
    void stop();
    int port() const;
    // The certificate served over HTTPS (null over plain HTTP or before start).
    std::shared_ptr<const PeerCertificate> certificate() const;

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
