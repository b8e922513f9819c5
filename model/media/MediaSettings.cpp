/*
 * Keeps one process-wide copy of the media settings and works out the default resource folder.
 * Reading and replacing both copy the whole struct under one mutex, so a reader gets the old set
 * or the new one, not a mixture.
 */
#include "model/media/MediaSettings.h"

#include <filesystem>
#include <mutex>

#include "model/media/MediaFiles.h"

namespace quenda {

namespace {
// Built on first use, so it is ready even when called during another file's static initialisation.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
MediaSettings& settingsInForce() {
    static MediaSettings settings;
    return settings;
}
}  // namespace

std::string MediaSettings::defaultResourceFolder(const std::string& programFolder) {
    const std::filesystem::path dir(programFolder);
    // With an error code the test answers false instead of throwing, and the installed path is
    // used.
    std::error_code ec;
    if (std::filesystem::is_directory(dir / "resources" / "media", ec))
        return (dir / "resources" / "media").string();
    return (dir.parent_path() / "share" / "quenda" / "media").string();
}

std::string MediaSettings::defaultResourceFolder() {
    // Worked out once per process. If the link cannot be read, "." stands for the program folder,
    // which gives "resources/media" or else "share/quenda/media".
    static const std::string folder = [] {
        std::error_code ec;
        const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
        return defaultResourceFolder(ec ? std::string(".") : program.parent_path().string());
    }();
    return folder;
}

MediaSettings MediaSettings::current() {
    std::lock_guard lock(settingsMutex());
    return settingsInForce();
}

bool MediaSettings::setCurrent(const MediaSettings& settings) {
    if (!MediaFiles::isMd5(settings.voiceTokenKeyHex) ||
        !MediaFiles::isMd5(settings.voiceTokenIvHex)) {
        return false;
    }
    std::lock_guard lock(settingsMutex());
    settingsInForce() = settings;
    return true;
}

}  // namespace quenda
