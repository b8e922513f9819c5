/*
 * Builds the client's JSON configuration from the addresses and the key of a peer on the local
 * machine. The fixed sections are written in one literal, then optional entries are added to "app"
 * only when their part is set, so the client sees a missing key and not an empty one.
 */
#include "peer/ClientConfig.h"

#include <nlohmann/json.hpp>

#include "core/engine/Base64Code.h"

namespace quenda::peer {

std::string clientConfig(const ClientConfigParts& parts) {
    engine::Base64Code coder;
    int32_t length = static_cast<int32_t>(parts.rootKeyDer.size());
    // `length` goes in as the number of key bytes and is read back as the length of the encoded
    // text. A null result leaves the key empty.
    const char* text = coder.Base64Encode(parts.rootKeyDer.data(), length);
    std::string key = text != nullptr ? std::string(text, static_cast<size_t>(length)) : "";
    // Line breaks in the encoded text would otherwise end up inside the JSON string.
    std::erase(key, '\n');
    // The JSON library reads a brace list as an object when each element is a pair that starts
    // with a string, and otherwise as an array; so "interval" is an array and "debug" an object.
    nlohmann::json config = {
        {"debug", {{"fastlogin", 1}, {"enablepb", 1}}},
        {"host", {{"host_name", {"127.0.0.1"}}, {"host_port", {parts.wirePort}}}},
        {"security", {{"root_key0", key}, {"root_key6", key}}},
        // Reconnects after 1, 2, 4 and 8 s, then every 16 s (the engine's wait past the list):
        // a client finds a peer that was restarted on the same port.
        {"retry_login", {{"interval", {1, 2, 4, 8}}}},
        {"client",
         {{"imversion", "%IM_VERSION%"},
          {"client_type", "pc"},
          {"pc_code", "pc-1"},
          {"platform", "linux"}}},
        {"iplist", {{"url", parts.ipListUrl}}},
        {"app",
         {{"update_service", parts.appServices},
          {"update_salt", parts.updateSalt},
          {"crash_service", parts.appServices},
          {"passport_service", parts.passportService},
          {"cloud_service", parts.cloudService},
          {"search_service", parts.searchService},
          {"corp_service", parts.corpService},
          {"corp_resource_service", parts.corpResourceService},
          {"staff_service", parts.staffService}}}};
    if (!parts.publicServiceRoot.empty())
        config["app"]["public_service"] = parts.publicServiceRoot;
    if (!parts.tlsCaFile.empty())
        config["app"]["tls_ca_file"] = parts.tlsCaFile;
    // fileshareService alone decides for the whole group: without it the other cloud-file values
    // are ignored, even the ones with defaults such as velmAppId.
    if (!parts.fileshareService.empty()) {
        config["app"]["fileshare_service"] = parts.fileshareService;
        config["app"]["velm_service"] = parts.velmService;
        config["app"]["velm_download_service"] = parts.velmDownloadService;
        config["app"]["trask_host"] = parts.traskHost;
        config["app"]["velm_app_id"] = parts.velmAppId;
        config["app"]["velm_cookie_domain"] = parts.velmCookieDomain;
    }
    return config.dump(2);
}

}  // namespace quenda::peer
