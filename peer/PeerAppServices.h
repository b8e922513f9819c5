#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quenda::peer {

class PeerCertificate;

// The operator's application services, served on 127.0.0.1 (port 0: any free port) over HTTP
// or, after useTls, over HTTPS:
//   POST /query.php   the version service: the form is recorded (queries) and answered with
//                     the offer set by setUpdateReply (default: no update)
//   POST /dump.php    the crash-report upload: the raw request is recorded (uploads) and
//                     answered with the status set by setUploadStatus (default 200)
class PeerAppServices {
  public:
    struct Upload {
        std::string contentType;
        std::string userAgent;
        std::string body;
    };

    PeerAppServices();
    ~PeerAppServices();  // stops
    PeerAppServices(const PeerAppServices&) = delete;
    PeerAppServices& operator=(const PeerAppServices&) = delete;

    // Serves over TLS from start on, with that certificate or, when null, a fresh one for
    // 127.0.0.1 and "localhost". False once started or when no certificate can be made.
    bool useTls(std::shared_ptr<const PeerCertificate> certificate = nullptr);
    // The certificate served; null over plain HTTP.
    std::shared_ptr<const PeerCertificate> certificate() const;
    bool start(const std::string& host = "127.0.0.1", int port = 0);
    void stop();
    int port() const;
    // "http(s)://<host>:<port>": the base URL of both services.
    std::string baseUrl() const;

    void setUpdateReply(std::string json);
    void setUploadStatus(int status);
    std::vector<std::map<std::string, std::string>> queries() const;
    std::vector<Upload> uploads() const;

    struct Impl;

  private:
    void routes();
    std::unique_ptr<Impl> impl_;
};

}  // namespace quenda::peer
