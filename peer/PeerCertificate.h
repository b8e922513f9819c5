#pragma once

#include <memory>
#include <string>
#include <vector>

struct x509_st;
struct evp_pkey_st;
namespace httplib {
class Server;
}

namespace quenda::peer {

// A throwaway self-signed certificate and its key, made in memory for the peer's TLS
// listeners. It is its own authority: a client trusts it by taking the PEM text as an extra
// CA file. The key never leaves the process.
class PeerCertificate {
  public:
    // The loopback names every listener on this machine answers to.
    static std::vector<std::string> loopbackNames() { return {"DNS:localhost", "IP:127.0.0.1"}; }

    // A fresh one-day certificate naming `names` (subjectAltName entries such as
    // "DNS:localhost" or "IP:127.0.0.1"); null when OpenSSL cannot make one.
    static std::shared_ptr<const PeerCertificate> make(
        const std::vector<std::string>& names = loopbackNames());

    ~PeerCertificate();
    PeerCertificate(const PeerCertificate&) = delete;
    PeerCertificate& operator=(const PeerCertificate&) = delete;

    // The certificate (never the key) as PEM text.
    std::string pem() const;
    // Writes pem() to that file; false when it cannot.
    bool writePem(const std::string& path) const;

    x509_st* x509() const { return certificate_; }
    evp_pkey_st* key() const { return key_; }

  private:
    PeerCertificate() = default;
    x509_st* certificate_ = nullptr;
    evp_pkey_st* key_ = nullptr;
};

// A cpp-httplib server over TLS with that certificate, or over plain HTTP when it is null;
// null when the TLS set-up fails.
std::unique_ptr<httplib::Server> makeHttpServer(
    const std::shared_ptr<const PeerCertificate>& certificate);

}  // namespace quenda::peer
