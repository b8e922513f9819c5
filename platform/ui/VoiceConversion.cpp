/*
 * Holds one process-wide converter and runs conversions one at a time; installing, querying and
 * converting share a mutex, so replacing the converter waits for a running conversion.
 */
#include "platform/ui/VoiceConversion.h"

#include <filesystem>
#include <mutex>

#include "runtime/log/LogHelper.h"

namespace quenda::ui {

namespace {

std::mutex& audioLock() {
    static std::mutex lock;
    return lock;
}

HDVoiceConverter& converter() {
    static HDVoiceConverter current;
    return current;
}

}  // namespace

void setHDVoiceConverter(HDVoiceConverter next) {
    std::lock_guard lock(audioLock());
    converter() = std::move(next);
}

bool hasHDVoiceConverter() {
    std::lock_guard lock(audioLock());
    return static_cast<bool>(converter());
}

std::string convertHDVoiceToWav(const std::string& voicePath) {
    // Held while the converter runs, so the converter must not call back into these functions:
    // std::mutex is not recursive.
    std::lock_guard lock(audioLock());
    const std::string wavPath = voicePath + ".wav";
    // A failed existence check counts as no file.
    std::error_code ignored;
    if (std::filesystem::exists(wavPath, ignored)) {
        return wavPath;
    }
    if (!converter()) {
        LogHelper::logWithLevel(2, "HD voice conversion not available");
        return {};
    }
    return converter()(voicePath, wavPath) ? wavPath : std::string();
}

}  // namespace quenda::ui
