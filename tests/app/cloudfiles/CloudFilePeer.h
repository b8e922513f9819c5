#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "app/cloudfiles/CloudFileAgent.h"
#include "peer/CloudFileTokens.h"
#include "peer/MessageAnswers.h"
#include "peer/PeerCertificate.h"
#include "peer/PeerCloudFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/TrustedCertificate.h"

namespace quenda::test {

// The peer's cloud-file services over TLS on loopback, trusted by this process, and an agent
// configured for them with the peer's passport.
class CloudFilePeer {
  public:
    static constexpr int32_t kAppId = 7654321;

    // `beforeStart` adds what the services must know before they listen (further routes);
    // `storage` names the folder of the stored bytes (a fresh one of the peer's own when empty).
    explicit CloudFilePeer(const std::function<void(peer::PeerCloudFiles&)>& beforeStart = {},
                           const std::string& storage = {})
        : storage_(storage.empty() ? storageDir_.path().string() : storage) {
        certificate_ = peer::PeerCertificate::make();
        EXPECT_TRUE(certificate_ != nullptr);
        if (beforeStart)
            beforeStart(peer_);
        EXPECT_TRUE(peer_.start(certificate_));
        trusted_ = std::make_unique<TrustedCertificate>(*certificate_);
        peer_.setDecoders(peer::coreUkDecoder(), peer::coreTokenDecoder());
    }

    app::CloudFileAgent::Links links() {
        app::CloudFileAgent::Links links;
        links.endpoints.fileShareBase = peer_.baseUrl() + "/fileshare";
        links.endpoints.velmBase = peer_.baseUrl();
        links.endpoints.velmDownloadBase = peer_.baseUrl() + "/velmdl";
        links.endpoints.traskHost = peer_.hostAndPort();
        links.endpoints.velmAppId = kAppId;
        links.endpoints.velmCookieDomain = ".quenda.test";
        auto krsid = krsid_;
        links.passportKrsid = [krsid] { return *krsid; };
        auto time = serverTime_;
        links.serverTime = [time] { return *time; };
        return links;
    }
    std::shared_ptr<app::CloudFileAgent> agent() {
        return std::make_shared<app::CloudFileAgent>(links());
    }

    peer::PeerCloudFiles& peer() { return peer_; }
    // The certificate this process trusts, for other listeners of the test.
    const std::shared_ptr<const peer::PeerCertificate>& certificate() const { return certificate_; }
    const std::shared_ptr<std::string>& krsid() { return krsid_; }
    const std::shared_ptr<std::optional<Date>>& serverTime() { return serverTime_; }
    const std::string& storage() const { return storage_; }

  private:
    TempDir storageDir_{"quenda-cloud-peer"};
    std::string storage_;
    std::shared_ptr<const peer::PeerCertificate> certificate_;
    peer::PeerCloudFiles peer_{storage_};
    std::unique_ptr<TrustedCertificate> trusted_;
    std::shared_ptr<std::string> krsid_ = std::make_shared<std::string>("peer-krsid");
    std::shared_ptr<std::optional<Date>> serverTime_ =
        std::make_shared<std::optional<Date>>(std::nullopt);
};

// Starts `cloud` under `certificate` (one the configuration already trusts), taking the passports
// `wire` gave out, and answers `config` with the cloud-file services pointed at it; `config` as it
// was when the services cannot start.
inline std::string withPeerCloudFiles(peer::PeerCloudFiles& cloud, peer::WirePeer& wire,
                                      std::shared_ptr<const peer::PeerCertificate> certificate,
                                      const std::string& config) {
    cloud.setDecoders(peer::coreUkDecoder(), peer::coreTokenDecoder());
    cloud.setPassportCheck([&wire](const std::string& krsid) {
        return peer::peerUserOfPassport(wire, krsid).has_value();
    });
    if (!cloud.start(std::move(certificate)))
        return config;
    nlohmann::json parsed = nlohmann::json::parse(config);
    parsed["app"]["fileshare_service"] = cloud.baseUrl() + "/fileshare";
    parsed["app"]["velm_service"] = cloud.baseUrl();
    parsed["app"]["velm_download_service"] = cloud.baseUrl() + "/velmdl";
    parsed["app"]["trask_host"] = cloud.hostAndPort();
    parsed["app"]["velm_app_id"] = CloudFilePeer::kAppId;
    parsed["app"]["velm_cookie_domain"] = ".quenda.test";
    return parsed.dump();
}

// Bytes with a pattern that differs per file (seed) and per offset.
inline std::string patternBytes(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<char>(x >> 24);
    }
    return out;
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The file's bytes in one read ("" when it cannot be read): the big transfers' files are over
// 100 MiB, which a read a character at a time takes half a minute of a loaded machine for.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : -1;
    if (size < 0)
        return {};
    std::string bytes(static_cast<size_t>(size), '\0');
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())))
        return {};
    return bytes;
}

inline std::string sha256Of(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace quenda::test
