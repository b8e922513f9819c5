// The uniform face of every codec of the voice library: one frame of 16-bit PCM in, one coded
// payload with its codec prefix out, and back.
#pragma once

#include <cstdint>

namespace quenda::audio {

// Frame info bits, carried from the codecs through the jitter buffer.
constexpr unsigned kInfoNonSpeech = 1;      // comfort-noise parameters or nothing
constexpr unsigned kInfoTrivial = 2;        // no coded content
constexpr unsigned kInfoSilence = 4;        // silence put out by the jitter buffer
constexpr unsigned kInfoConcealed = 8;      // concealed output
constexpr unsigned kInfoComfortNoise = 16;  // a comfort-noise record
constexpr unsigned kInfoUntransmitted = kInfoNonSpeech | kInfoTrivial;
constexpr unsigned kInfoConcealment = kInfoConcealed | kInfoTrivial;

class IAudioEncoder {
  public:
    virtual bool Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                        unsigned& info) = 0;
    virtual unsigned GetMaxEncLen(unsigned ms) = 0;
    virtual bool Reset() = 0;
    virtual bool IsStereo() = 0;
    virtual bool HasInternalDTX() = 0;
    virtual unsigned GetSampleRateKHz() = 0;
    virtual ~IAudioEncoder() = default;
};

class IAudioDecoder {
  public:
    // Writes at most kMaxDecodedBytes bytes of PCM.
    virtual bool Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) = 0;
    virtual unsigned GetMaxEncLen(unsigned ms) = 0;
    virtual bool QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) = 0;
    virtual bool Conceal(void* pcm, unsigned& pcmLen, unsigned& info) = 0;
    virtual bool Reset() = 0;
    virtual unsigned GetSampleRateKHz() = 0;
    virtual bool IsStereo() = 0;
    virtual bool IsMDCodec() = 0;
    virtual ~IAudioDecoder() = default;
};

// Largest PCM output of one Decode or Conceal of any wrapper: a G.711 payload names up to
// 255 x 8 samples; two channels of 20 ms at 32 kHz are 2560 bytes.
constexpr unsigned kMaxDecodedBytes = 255 * 8 * 2;

}  // namespace quenda::audio
