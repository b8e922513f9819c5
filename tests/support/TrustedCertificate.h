#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "runtime/http/URLRequestOperation.h"
#include "peer/PeerCertificate.h"
#include "tests/support/TempDir.h"

namespace quenda::test {

// Trusts a test server's own certificate in every HTTPS exchange of the process while in
// scope, as the application does with its configured CA file (with `besidesCurrent`, together
// with the authorities of the CA file in force); the file in force before comes back after.
class TrustedCertificate {
  public:
    explicit TrustedCertificate(const peer::PeerCertificate& certificate,
                                bool besidesCurrent = false)
        : path_((folder_.path() / "peer-ca.pem").string()),
          previous_(URLRequestOperation::extraCaFile()) {
        std::string pem;
        if (besidesCurrent && !previous_.empty()) {
            std::ifstream in(previous_, std::ios::binary);
            pem.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            EXPECT_FALSE(pem.empty()) << previous_;
        }
        pem += certificate.pem();
        std::ofstream(path_, std::ios::binary) << pem;
        URLRequestOperation::setExtraCaFile(path_);
    }
    ~TrustedCertificate() { URLRequestOperation::setExtraCaFile(previous_); }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

    const std::string& path() const { return path_; }

  private:
    TempDir folder_{"quenda-ca"};
    std::string path_;
    std::string previous_;
};

}  // namespace quenda::test
