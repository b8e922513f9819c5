/*
 * Reads the service hosts from the "app" object of the configuration text and resolves the
 * authorities file against the configuration's folder. A value that is missing or of another type
 * leaves its field empty.
 */
#include "model/session/CoreServiceHosts.h"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "runtime/base/JsonReader.h"

namespace quenda {

namespace {

// Closing slashes are all cut: "host//" gives "host", and a value of slashes alone ends up empty,
// like a missing key.
std::string hostOf(const nlohmann::json& app, const char* key) {
    const auto value = app.find(key);
    if (value == app.end() || !value->is_string())
        return {};
    std::string text = value->get<std::string>();
    // Users of a base add their own paths after a slash.
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

}  // namespace

CoreServiceHosts CoreServiceHosts::fromCoreConfig(const std::string& configText) {
    CoreServiceHosts hosts;
    const auto config = JsonReader::read(configText);
    if (!config.is_object())
        return hosts;
    const auto app = config.find("app");
    if (app == config.end() || !app->is_object())
        return hosts;
    hosts.passportService = hostOf(*app, "passport_service");
    hosts.cloudService = hostOf(*app, "cloud_service");
    hosts.searchService = hostOf(*app, "search_service");
    hosts.corpService = hostOf(*app, "corp_service");
    hosts.corpResourceService = hostOf(*app, "corp_resource_service");
    hosts.staffService = hostOf(*app, "staff_service");
    if (const auto ca = app->find("tls_ca_file"); ca != app->end() && ca->is_string())
        hosts.tlsCaFile = ca->get<std::string>();
    return hosts;
}

std::string CoreServiceHosts::tlsCaFileFor(const std::string& configPath) const {
    // Checked first, because joining an empty name would give the folder itself. With
    // "/etc/q/core.json", "ca.pem" gives "/etc/q/ca.pem".
    if (tlsCaFile.empty())
        return {};
    // An absolute file stands as it is; a relative one lies beside the configuration.
    return (std::filesystem::path(configPath).parent_path() / tlsCaFile).string();
}

}  // namespace quenda
