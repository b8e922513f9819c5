// The codec terminal: PCM frames to voice records and back, and high-definition voice files to
// 16-bit PCM WAV files; with the library's C interface over one process-wide current terminal.
//
// A voice record is u32 type, u32 payload length L (at least 1), u32 tick (ms), the L payload
// bytes and 3 filler bytes, all little-endian; a high-definition voice file is a run of them.
#pragma once

#include <stdbool.h>
#include <stdint.h>

#include "audio/AudioTypes.h"

#ifdef __cplusplus
namespace quenda::audio {
class IAudioPacker;
class IAudioUnpacker;

class IAudioTerm {
  public:
    virtual void Release() = 0;
    // pcmLen must be a whole number of sending frames; out must hold, per frame, the packer's
    // largest payload plus 15 bytes.
    virtual bool EncodeFrame(const void* pcm, unsigned pcmLen, void* out, unsigned* outLen,
                             AUDIOTYPE type) = 0;
    // pcm must hold one receiving frame per record.
    virtual bool DecodeFrame(const void* records, unsigned recordsLen, void* pcm,
                             unsigned* pcmLen) = 0;
    virtual bool CovertEncodedWavFileToRawWavFile(const char* voicePath, const char* wavPath) = 0;
    virtual ~IAudioTerm() = default;
};

class CAudioTerm : public IAudioTerm {
  public:
    // Null when the initial packer or unpacker cannot be made.
    static CAudioTerm* Create();
    ~CAudioTerm() override;
    CAudioTerm(const CAudioTerm&) = delete;
    CAudioTerm& operator=(const CAudioTerm&) = delete;

    void Release() override;
    bool EncodeFrame(const void* pcm, unsigned pcmLen, void* out, unsigned* outLen,
                     AUDIOTYPE type) override;
    bool DecodeFrame(const void* records, unsigned recordsLen, void* pcm,
                     unsigned* pcmLen) override;
    bool CovertEncodedWavFileToRawWavFile(const char* voicePath, const char* wavPath) override;

    bool SetSndAudioType(AUDIOTYPE type);
    bool SetRevAudioType(AUDIOTYPE type);

    AUDIOTYPE RevAudioType() const { return nRevAudioType; }
    uint32_t RevSampleRate() const { return nRevSampleRate; }
    bool RevStereo() const { return bRevStereo; }

  private:
    CAudioTerm();

    uint32_t nTick;
    IAudioPacker* pPacker = nullptr;
    IAudioUnpacker* pUnpacker = nullptr;
    bool bSndStereo = false;
    bool bRevStereo = false;
    AUDIOTYPE nSndAudioType = AUDIOTYPE_G723;
    uint32_t nSndSampleRate = 8000;
    AUDIOTYPE nRevAudioType = AUDIOTYPE_G723;
    uint32_t nRevSampleRate = 8000;
};

// Sample rate (Hz) and channel rule of a configuration, for any value.
uint32_t audioTypeSampleRate(AUDIOTYPE type);
bool audioTypeStereo(AUDIOTYPE type);

}  // namespace quenda::audio

extern "C" {
quenda::audio::IAudioTerm* autmCoCreateInstance(void);
quenda::audio::IAudioPacker* CreateAudioPacker(AUDIOTYPE type);
quenda::audio::IAudioUnpacker* CreateAudioUnpacker(AUDIOTYPE type);
#endif

// The current terminal; creating, using and releasing it must be serialised by the caller.
bool CreateAudioTerm(void);
void ReleaseAudioTerm(void);
bool EncodeFrameAudioTerm(const void* pcm, unsigned pcmLen, void* out, unsigned* outLen,
                          AUDIOTYPE type);
bool DecodeFrameAudioTerm(const void* records, unsigned recordsLen, void* pcm, unsigned* pcmLen);
bool CovertEncodedWavFileToRawWavFileAudioTerm(const char* voicePath, const char* wavPath);

#ifdef __cplusplus
}
#endif
