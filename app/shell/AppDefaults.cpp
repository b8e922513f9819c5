/*
 * Keeps small string settings in one JSON file in the user's configuration folder. Nothing is
 * cached: each read or change parses the file again under one process-wide lock, and a change
 * writes the whole object back through a temporary file.
 */
#include "app/shell/AppDefaults.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace quenda::app {
namespace {

std::mutex& fileMutex() {
    static std::mutex mutex;
    return mutex;
}

nlohmann::json readAll(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        return nlohmann::json::object();
    }
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object and
    // so reads as no settings.
    nlohmann::json value = nlohmann::json::parse(in, nullptr, false);
    return value.is_object() ? value : nlohmann::json::object();
}

}  // namespace

std::string AppDefaults::path() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path base;
    // A relative XDG_CONFIG_HOME is ignored, as is an empty one; with HOME=/home/u the folder is
    // then /home/u/.config/Quenda.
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
    // The lock covers reading, changing and writing together; otherwise two threads could each
    // write back a copy lacking the other's key.
    std::lock_guard lock(fileMutex());
    const std::string file = path();
    nlohmann::json all = readAll(file);
    if (value) {
        all[key] = *value;
    } else {
        all.erase(key);
    }
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    const std::string temporary = file + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << all.dump(2);
        // This also catches a folder that could not be created, as the stream then failed to open.
        // The previous file stays as it was.
        if (!out) {
            fs::remove(temporary, ec);
            return;
        }
    }
    // Both names are in the same folder, so the rename replaces the old file in one step and a
    // reader does not meet a half-written one.
    fs::rename(temporary, file, ec);
}

}  // namespace quenda::app
