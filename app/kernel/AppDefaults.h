#pragma once

#include <optional>
#include <string>

namespace quenda::app {

// The application's own saved values (the pending link, the update-prompt days): text values
// by key in one JSON file, "$XDG_CONFIG_HOME/Quenda/app-defaults.json", replaced atomically on
// every change. The folder is looked up on every call, so a test can point it elsewhere.
class AppDefaults {
  public:
    AppDefaults() = delete;

    static std::optional<std::string> stringForKey(const std::string& key);
    // Storing nothing removes the key.
    static void setString(const std::string& key, const std::optional<std::string>& value);
    static std::string path();
};

}  // namespace quenda::app
