/*
 * Builds an OpenSSL verification from plain byte strings and answers one yes or no. The first
 * certificate becomes the leaf to verify. The others are handed over as untrusted helpers for
 * finding a path to a root, and the roots come from OpenSSL's default paths plus the optional
 * file. The purpose and host go into the context's parameters before the single verify call, and a
 * failure at an earlier step ends in false.
 */
#include "runtime/http/ServerCertificateCheck.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>

#include "runtime/http/URLRequestOperation.h"

namespace quenda {

namespace {

struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct ChainFree {
    // Frees the stack and the certificates in it, so a pushed certificate must have no other
    // owner.
    void operator()(STACK_OF(X509) * chain) const { sk_X509_pop_free(chain, X509_free); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct StoreContextFree {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};

// Null when the bytes do not parse. d2i_X509 moves `bytes` past what it consumed, which is why
// comparing it with the end of the input detects leftovers.
std::unique_ptr<X509, CertificateFree> readDer(const std::string& der) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(der.size()));
    // Trailing bytes make it no certificate.
    if (certificate != nullptr &&
        bytes != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        X509_free(certificate);
        return nullptr;
    }
    return std::unique_ptr<X509, CertificateFree>(certificate);
}

}  // namespace

bool ServerCertificateCheck::verifiesForHost(const std::vector<std::string>& derChain,
                                             const std::string& host,
                                             const std::string& extraCaFile) {
    if (derChain.empty() || host.empty())
        return false;
    auto leaf = readDer(derChain.front());
    if (!leaf)
        return false;
    std::unique_ptr<STACK_OF(X509), ChainFree> intermediates(sk_X509_new_null());
    if (!intermediates)
        return false;
    for (size_t i = 1; i < derChain.size(); ++i) {
        auto certificate = readDer(derChain[i]);
        if (!certificate || sk_X509_push(intermediates.get(), certificate.get()) == 0)
            return false;
        // The stack took the bare pointer without adding a reference. Releasing only after a
        // successful push leaves exactly one owner on both paths.
        certificate.release();
    }
    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_set_default_paths(store.get()) != 1)
        return false;
    if (!extraCaFile.empty() && X509_STORE_load_file(store.get(), extraCaFile.c_str()) != 1)
        return false;
    // Declared last and so destroyed first: the context refers to the store, leaf and
    // intermediates without owning them.
    std::unique_ptr<X509_STORE_CTX, StoreContextFree> context(X509_STORE_CTX_new());
    if (!context ||
        X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), intermediates.get()) != 1)
        return false;
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
    if (X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER) != 1)
        return false;
    // An address is matched against the certificate's IP entries, a name against its DNS ones.
    if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) {
        // Reached when the host does not parse as an address. The flag refuses a wildcard that
        // covers part of a label, such as "w*", while a whole "*" label still matches.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size()) != 1)
            return false;
    }
    // Zero and negative results both count as not verified.
    return X509_verify_cert(context.get()) == 1;
}

bool ServerCertificateCheck::verifiesForHost(const std::vector<std::string>& derChain,
                                             const std::string& host) {
    return verifiesForHost(derChain, host, URLRequestOperation::extraCaFile());
}

}  // namespace quenda
