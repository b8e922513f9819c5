#include "peer/PeerTlsPage.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <thread>

namespace quenda::peer {

struct PeerTlsPage::Impl {
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<Request> requests;

    ~Impl() {
        X509_free(certificate);
        EVP_PKEY_free(key);
    }

    // A one-day self-signed certificate for "localhost" and 127.0.0.1.
    bool makeCertificate() {
        key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048));
        certificate = X509_new();
        if (key == nullptr || certificate == nullptr) {
            return false;
        }
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
        X509_EXTENSION* names = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name,
                                                    "DNS:localhost,IP:127.0.0.1");
        if (names == nullptr) {
            return false;
        }
        X509_add_ext(certificate, names, -1);
        X509_EXTENSION_free(names);
        return X509_sign(certificate, key, EVP_sha256()) > 0;
    }
};

PeerTlsPage::PeerTlsPage() : impl_(std::make_unique<Impl>()) {}

PeerTlsPage::~PeerTlsPage() {
    stop();
}

bool PeerTlsPage::start() {
    if (!impl_->makeCertificate()) {
        return false;
    }
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->certificate, impl_->key);
    if (!impl_->server->is_valid()) {
        return false;
    }
    impl_->server->Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Request recorded{req.path, {}};
        for (const auto& [name, value] : req.headers) {
            recorded.headers.emplace(name, value);
        }
        {
            std::lock_guard lock(impl_->mutex);
            impl_->requests.push_back(std::move(recorded));
        }
        res.set_content("<html><body><h1>authorise</h1></body></html>", "text/html");
    });
    impl_->port = impl_->server->bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) {
        return false;
    }
    impl_->thread = std::thread([this] { impl_->server->listen_after_bind(); });
    for (int i = 0; i < 500 && !impl_->server->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return impl_->server->is_running();
}

void PeerTlsPage::stop() {
    if (impl_->server) {
        impl_->server->stop();
    }
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

int PeerTlsPage::port() const {
    return impl_->port;
}

std::string PeerTlsPage::url(const std::string& path) const {
    return "https://localhost:" + std::to_string(impl_->port) + path;
}

std::vector<PeerTlsPage::Request> PeerTlsPage::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace quenda::peer
