#include "model/media/MediaSettings.h"

#include <mutex>

#include "model/media/MediaFiles.h"

namespace quenda {

namespace {
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
MediaSettings& settingsInForce() {
    static MediaSettings settings;
    return settings;
}
}  // namespace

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
