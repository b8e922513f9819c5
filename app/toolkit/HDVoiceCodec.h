#pragma once

namespace quenda::app {

// Makes the voice codec library's terminal the converter of high-definition voice files to WAV
// (ui::setHDVoiceConverter): one terminal per conversion, always released. Called once at
// start-up.
void installHDVoiceCodec();

}  // namespace quenda::app
