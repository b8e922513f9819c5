/*
 * Reads and writes the saved values with no copy in memory: every call takes the lock, works out
 * the path and parses the whole file. A change rewrites the complete object under that same lock,
 * so threads of this process cannot lose each other's keys.
 */
#include "app/kernel/AppDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/foundation/PrivateFiles.h"
#include "runtime/base/JsonReader.h"

namespace fs = std::filesystem;

namespace quenda::app {
namespace {

std::mutex& fileMutex() {
    static std::mutex mutex;
    return mutex;
}

// A file that cannot be opened, or whose top value is not an object, such as [1], counts as having
// no keys.
nlohmann::json readAll(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return nlohmann::json::object();
    }
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json value = JsonReader::read(text.str());
    return value.is_object() ? value : nlohmann::json::object();
}

}  // namespace

std::string AppDefaults::path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // Only an absolute path is accepted; otherwise HOME=/home/a gives
    // /home/a/.config/Quenda/app-defaults.json.
    if (config != nullptr && config[0] == '/') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        base = fs::path(home != nullptr ? home : "/tmp") / ".config";
    }
    return (base / "Quenda" / "app-defaults.json").string();
}

std::optional<std::string> AppDefaults::stringForKey(const std::string& key) {
    std::lock_guard lock(fileMutex());
    const nlohmann::json all = readAll(path());
    auto it = all.find(key);
    // A value of another type, such as a number, reads as absent.
    if (it == all.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

void AppDefaults::setString(const std::string& key, const std::optional<std::string>& value) {
    std::lock_guard lock(fileMutex());
    const std::string file = path();
    nlohmann::json all = readAll(file);
    if (value) {
        all[key] = *value;
    } else {
        all.erase(key);
    }
    // The settings (and a link waiting to be opened) are the user's alone.
    PrivateFiles::makeFolder(fs::path(file).parent_path().string());
    (void)PrivateFiles::writeFile(file, all.dump(2));
}

}  // namespace quenda::app
