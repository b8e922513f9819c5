// G.723.1 wrappers: the payload is the packed frame itself, its length told by its first byte.
// The encoder codes 6.3 kbit/s speech; the decoder takes both rates and the silence frames.
#pragma once

#include "audio/AudioCodec.h"
#include "audio/G7231.h"

namespace quenda::audio {

class CG723Encoder : public IAudioEncoder {
  public:
    CG723Encoder();
    ~CG723Encoder() override;
    CG723Encoder(const CG723Encoder&) = delete;
    CG723Encoder& operator=(const CG723Encoder&) = delete;

    bool Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                unsigned& info) override;
    unsigned GetMaxEncLen(unsigned ms) override { return ms / 30 * 24; }
    bool Reset() override;
    bool IsStereo() override { return false; }
    // Every frame is coded as speech: the coder has no silence frames.
    bool HasInternalDTX() override { return false; }
    unsigned GetSampleRateKHz() override { return 8; }

  private:
    bool ready_ = false;
    G723_CODEC codec_{};
    G723_ENCSTATE state_{};
    G723_VADSTATE vad_{};
    G723_CNGENCSTATE cng_{};
};

class CG723Decoder : public IAudioDecoder {
  public:
    CG723Decoder();
    ~CG723Decoder() override;
    CG723Decoder(const CG723Decoder&) = delete;
    CG723Decoder& operator=(const CG723Decoder&) = delete;

    bool Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) override;
    unsigned GetMaxEncLen(unsigned ms) override { return ms / 30 * 24; }
    bool QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) override;
    bool Conceal(void* pcm, unsigned& pcmLen, unsigned& info) override;
    bool Reset() override;
    unsigned GetSampleRateKHz() override { return 8; }
    bool IsStereo() override { return false; }
    bool IsMDCodec() override { return false; }

  private:
    G723_CODEC codec_{};
    G723_DECSTATE state_{};
    G723_CNGDECSTATE cng_{};
};

}  // namespace quenda::audio
