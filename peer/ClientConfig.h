#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quenda::peer {

// The client's core configuration for a peer on 127.0.0.1: the wire port and root key, the
// server address list service and the application's version and crash-report services.
struct ClientConfigParts {
    uint16_t wirePort = 0;
    std::vector<uint8_t> rootKeyDer;
    std::string ipListUrl;    // the address list service, e.g. "http://127.0.0.1:N/zudns/"
    std::string appServices;  // base URL of /query.php and /dump.php
    std::string updateSalt = "quenda-peer-update-salt";
    // The public-account service root ("http://127.0.0.1:N/"); empty: left out.
    std::string publicServiceRoot;
    // The web service hosts ("http://127.0.0.1:N"), written as the "app" section's
    // passport_service, cloud_service, search_service, corp_service, corp_resource_service and
    // staff_service; empty ones stay "not configured".
    std::string passportService;
    std::string cloudService;
    std::string searchService;
    std::string corpService;
    std::string corpResourceService;
    std::string staffService;
    // The cloud-file services (the peer's PeerCloudFiles): "fileshare_service",
    // "velm_service", "velm_download_service", "trask_host", "velm_app_id" and
    // "velm_cookie_domain"; left out while fileshareService is empty.
    std::string fileshareService;
    std::string velmService;
    std::string velmDownloadService;
    std::string traskHost;
    int32_t velmAppId = 7654321;
    std::string velmCookieDomain = ".quenda.test";
    // A PEM file with the peer's own TLS certificate, which the client trusts beside the
    // system's authorities ("app"."tls_ca_file"); empty: left out.
    std::string tlsCaFile;
};

std::string clientConfig(const ClientConfigParts& parts);

// The account the peer offers for trying the client by hand (it accepts any password).
inline constexpr const char* kDemoAccount = "demo";
inline constexpr const char* kDemoPassword = "demo1234";

}  // namespace quenda::peer
