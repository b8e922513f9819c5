#include "peer/PeerCertificate.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>

namespace quenda::peer {

std::shared_ptr<const PeerCertificate> PeerCertificate::make(
    const std::vector<std::string>& names) {
    std::shared_ptr<PeerCertificate> made(new PeerCertificate());
    // An EC key: as good as RSA here and made in a fraction of the time, which matters when
    // every test starts a listener of its own.
    made->key_ = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    made->certificate_ = X509_new();
    X509* certificate = made->certificate_;
    if (made->key_ == nullptr || certificate == nullptr) {
        return nullptr;
    }
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 86400);
    X509_set_pubkey(certificate, made->key_);
    X509_NAME* subject = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("quenda-peer"), -1, -1, 0);
    // A name of its own: several of them in one CA file are told apart by their subjects.
    unsigned char unique[8];
    if (RAND_bytes(unique, sizeof unique) != 1) {
        return nullptr;
    }
    std::string tag;
    for (const unsigned char byte : unique) {
        static const char* const kHex = "0123456789abcdef";
        tag += kHex[byte >> 4];
        tag += kHex[byte & 0x0F];
    }
    X509_NAME_add_entry_by_txt(subject, "OU", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(tag.c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate, subject);

    std::string altNames;
    for (const auto& name : names) {
        altNames += (altNames.empty() ? "" : ",") + name;
    }
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    // Its own authority, so that a client may take it as a CA file.
    const std::pair<int, std::string> extensions[] = {
        {NID_basic_constraints, "critical,CA:TRUE"},
        {NID_key_usage, "critical,digitalSignature,keyCertSign"},
        {NID_subject_key_identifier, "hash"},
        {NID_subject_alt_name, altNames},
    };
    for (const auto& [nid, value] : extensions) {
        if (value.empty()) {
            continue;
        }
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
        if (extension == nullptr) {
            return nullptr;
        }
        X509_add_ext(certificate, extension, -1);
        X509_EXTENSION_free(extension);
    }
    if (X509_sign(certificate, made->key_, EVP_sha256()) <= 0) {
        return nullptr;
    }
    return made;
}

PeerCertificate::~PeerCertificate() {
    X509_free(certificate_);
    EVP_PKEY_free(key_);
}

std::string PeerCertificate::pem() const {
    BIO* memory = BIO_new(BIO_s_mem());
    if (memory == nullptr) {
        return {};
    }
    std::string text;
    if (PEM_write_bio_X509(memory, certificate_) == 1) {
        char* data = nullptr;
        const long size = BIO_get_mem_data(memory, &data);
        if (size > 0) {
            text.assign(data, static_cast<size_t>(size));
        }
    }
    BIO_free(memory);
    return text;
}

bool PeerCertificate::writePem(const std::string& path) const {
    const std::string text = pem();
    if (text.empty()) {
        return false;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

std::unique_ptr<httplib::Server> makeHttpServer(
    const std::shared_ptr<const PeerCertificate>& certificate) {
    std::unique_ptr<httplib::Server> server;
    if (certificate) {
        server = std::make_unique<httplib::SSLServer>(certificate->x509(), certificate->key());
    } else {
        server = std::make_unique<httplib::Server>();
    }
    if (!server->is_valid())
        return nullptr;
    // A stopping server waits until each kept connection has been idle for the keep-alive
    // time, and clients keep theirs open far longer: a second (the library's default is five)
    // keeps every stop short.
    server->set_keep_alive_timeout(1);
    // Address reuse alone: a peer started again takes its port back at once (past connections
    // still waiting out their close), while a port another socket listens on is refused. (The
    // library's own choice would let a second process of the same user listen on it as well.)
    server->set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    return server;
}

}  // namespace quenda::peer
