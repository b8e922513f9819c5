#pragma once

#include <string>

namespace quenda {

// Keys of the media tokens and where the media resources shipped with the application lie.
// Both ends of a token must hold the same values, so the key defaults are format constants; a
// deployment may replace them. Keys are never logged.
struct MediaSettings {
    // AES-128-CBC key and initialisation vector of the voice download token, as 32 hexadecimal
    // digits each.
    std::string voiceTokenKeyHex = "3fa07c91d2e45b8a60c7f1e2d934a5b0";
    std::string voiceTokenIvHex = "c4e17b09a2d85f36e0b91c7d4a28f653";
    // The folder of the bundled head pictures ("<name>.png") and the built-in emoticon lists.
    std::string resourceFolder = defaultResourceFolder();

    // "resources/media" beside the running program (the build tree), else the installed
    // "../share/quenda/media" next to its folder.
    static std::string defaultResourceFolder();
    static std::string defaultResourceFolder(const std::string& programFolder);

    // The values in force (the defaults until replaced). Thread-safe.
    static MediaSettings current();
    // Refuses (false, nothing changed) a key or vector that is not 32 hexadecimal digits.
    static bool setCurrent(const MediaSettings& settings);
};

}  // namespace quenda
