#pragma once

#include <functional>
#include <string>

namespace quenda::ui {

// Converts a high-definition voice file into a WAV file and answers whether it succeeded. The
// application installs the voice codec library's terminal at start-up
// (app/toolkit/HDVoiceCodec.h); until a converter is set, conversions report "not available"
// and fail.
using HDVoiceConverter =
    std::function<bool(const std::string& voicePath, const std::string& wavPath)>;
void setHDVoiceConverter(HDVoiceConverter converter);
bool hasHDVoiceConverter();

// Runs one conversion under the process-wide "audioLock" (the codec keeps one audio terminal
// for the whole process). The WAV path is the voice path plus ".wav"; when something exists
// there already it is answered without converting. The empty text when the conversion fails or
// no converter is installed.
std::string convertHDVoiceToWav(const std::string& voicePath);

}  // namespace quenda::ui
