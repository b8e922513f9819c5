#include "model/session/CoreServiceHosts.h"

#include <nlohmann/json.hpp>

namespace quenda {

namespace {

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
    const auto config = nlohmann::json::parse(configText, nullptr, false);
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
    return hosts;
}

}  // namespace quenda
