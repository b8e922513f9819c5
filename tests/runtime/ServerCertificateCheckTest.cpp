/*
 * Checks which certificate chains are accepted for a host, using certificates made on the spot
 * instead of a real server. The same certificate plays both parts: written as PEM it is the
 * configured authority, and encoded as DER it is the chain a server would send. A table varies
 * chain, host and CA file, and a second test covers the call that names no CA file.
 */
#include "runtime/http/ServerCertificateCheck.h"

#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <fstream>
#include <string>
#include <vector>

#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerCertificate.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda {
namespace {

// Given a null pointer, i2d_X509 allocates the buffer itself, so the bytes are copied and then
// released with OPENSSL_free. A size that is not above zero gives an empty string.
std::string derOf(const peer::PeerCertificate& certificate) {
    unsigned char* bytes = nullptr;
    const int size = i2d_X509(certificate.x509(), &bytes);
    std::string der(reinterpret_cast<const char*>(bytes), size > 0 ? size_t(size) : 0);
    OPENSSL_free(bytes);
    return der;
}

// A chain verifies only against the system's authorities and the configured CA file, and only
// for a host its certificate names.
TEST(ServerCertificateCheckTest, OnlyATrustedChainForItsOwnHostVerifies) {
    const auto loopback = peer::PeerCertificate::make();
    const auto elsewhere = peer::PeerCertificate::make({"DNS:elsewhere.invalid"});
    // Made like loopback but written to no file, so its refusal below comes from the missing
    // authority and not from its names.
    const auto stranger = peer::PeerCertificate::make();
    ASSERT_TRUE(loopback && elsewhere && stranger);
    test::TempDir dir("quenda-chain");
    const std::string trusted = (dir.path() / "trusted.pem").string();
    const std::string otherNames = (dir.path() / "other-names.pem").string();
    // Will hold loopback as the second entry, so its case passes only if reading goes on past the
    // first certificate.
    const std::string both = (dir.path() / "both.pem").string();
    ASSERT_TRUE(loopback->writePem(trusted));
    ASSERT_TRUE(elsewhere->writePem(otherNames));
    // Two authorities in one file.
    std::ofstream(both) << elsewhere->pem() << loopback->pem();
    const std::string missing = (dir.path() / "missing.pem").string();
    const std::string leaf = derOf(*loopback);
    struct Case {
        const char* name;
        std::vector<std::string> chain;
        std::string host;
        std::string caFile;
        bool verifies;
    };
    const std::vector<Case> cases = {
        {"trusted, by address", {leaf}, "127.0.0.1", trusted, true},
        {"trusted, by name", {leaf}, "localhost", trusted, true},
        {"trusted among others in the file", {leaf}, "127.0.0.1", both, true},
        {"another host", {leaf}, "elsewhere.invalid", trusted, false},
        {"another address", {leaf}, "127.0.0.2", trusted, false},
        {"a name below the certificate's", {leaf}, "a.localhost", trusted, false},
        {"an authority nobody configured", {derOf(*stranger)}, "127.0.0.1", trusted, false},
        {"no CA file: the system's authorities only", {leaf}, "127.0.0.1", "", false},
        {"a CA file that is not there", {leaf}, "127.0.0.1", missing, false},
        {"a trusted certificate of other names", {derOf(*elsewhere)}, "127.0.0.1", otherNames,
         false},
        {"the same, for its own name", {derOf(*elsewhere)}, "elsewhere.invalid", otherNames, true},
        {"no chain", {}, "127.0.0.1", trusted, false},
        {"no host", {leaf}, "", trusted, false},
        {"not a certificate", {"not DER"}, "127.0.0.1", trusted, false},
        {"a certificate with bytes after it", {leaf + "x"}, "127.0.0.1", trusted, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerCertificateCheck::verifiesForHost(c.chain, c.host, c.caFile), c.verifies)
            << c.name;
}

TEST(ServerCertificateCheckTest, TheCaFileInForceIsTheCoresOwn) {
    const auto certificate = peer::PeerCertificate::make();
    ASSERT_TRUE(certificate);
    const std::vector<std::string> chain = {derOf(*certificate)};
    EXPECT_FALSE(ServerCertificateCheck::verifiesForHost(chain, "127.0.0.1"));
    {
        // The certificate is trusted for as long as this object lives. The answers therefore go
        // false, true, false, and the last one shows that an earlier success is not remembered.
        test::TrustedCertificate trust(*certificate);
        EXPECT_TRUE(ServerCertificateCheck::verifiesForHost(chain, "127.0.0.1"));
    }
    EXPECT_FALSE(ServerCertificateCheck::verifiesForHost(chain, "127.0.0.1"));
}

}  // namespace
}  // namespace quenda
