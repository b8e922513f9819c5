#pragma once

#include <gtest/gtest.h>

#include "model/runtime/http/URLRequestOperation.h"
#include "peer/PeerCertificate.h"
#include "tests/support/TempDir.h"

namespace quenda::test {

// Trusts a test server's own certificate in every HTTPS exchange of the process while in
// scope, as the application does with its configured CA file; the setting is cleared after.
class TrustedCertificate {
  public:
    explicit TrustedCertificate(const peer::PeerCertificate& certificate)
        : path_((folder_.path() / "peer-ca.pem").string()) {
        EXPECT_TRUE(certificate.writePem(path_));
        URLRequestOperation::setExtraCaFile(path_);
    }
    ~TrustedCertificate() { URLRequestOperation::setExtraCaFile({}); }
    TrustedCertificate(const TrustedCertificate&) = delete;
    TrustedCertificate& operator=(const TrustedCertificate&) = delete;

    const std::string& path() const { return path_; }

  private:
    TempDir folder_{"quenda-ca"};
    std::string path_;
};

}  // namespace quenda::test
