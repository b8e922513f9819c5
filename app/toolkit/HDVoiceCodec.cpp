/*
 * Connects the audio terminal library to the voice conversion hook, creating a terminal for each
 * conversion.
 */
#include "app/toolkit/HDVoiceCodec.h"

#include <string>

#include "audio/AudioTerm.h"
#include "platform/ui/VoiceConversion.h"

namespace quenda::app {
namespace {

bool convertWithAudioTerm(const std::string& voicePath, const std::string& wavPath) {
    if (!CreateAudioTerm()) {
        return false;
    }
    const bool converted =
        CovertEncodedWavFileToRawWavFileAudioTerm(voicePath.c_str(), wavPath.c_str());
    // Released whether or not the conversion succeeded; a failed creation returns earlier.
    ReleaseAudioTerm();
    return converted;
}

}  // namespace

void installHDVoiceCodec() {
    ui::setHDVoiceConverter(convertWithAudioTerm);
}

}  // namespace quenda::app
