// G.722.1 wrappers of one configuration: payload 0, coded length plus two, then the coded frame.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/AudioCodec.h"
#include "audio/AudioLog.h"
#include "audio/G7221.h"

namespace quenda::audio {

// Binds the C codec of audio/G7221.h to the audio codec interfaces, with the configuration fixed
// at compile time, so frame sizes follow from the template argument. Each object owns one codec
// handle, opened in the constructor, replaced by Reset and closed in the destructor. Encode and
// Decode handle exactly one 20 ms frame and refuse input of another size before the codec sees it.
// After a failed open the handle is null, and the coding calls return false.
inline constexpr const char* kG722File = "audio/G722Codec.cpp";

constexpr bool g722IsWideBand(int type) {
    return type <= 2;
}
constexpr unsigned g722FrameSamples(int type) {
    return g722IsWideBand(type) ? 640 : 320;
}
// The size is the bit rate over 20 ms: type 2 runs at 48 kbit/s, so 48000 * 0.02 / 8 = 120 bytes.
// The type indexes the table directly and must lie in 0 to 5.
constexpr unsigned g722FrameBytes(int type) {
    constexpr unsigned bytes[6] = {60, 80, 120, 40, 60, 80};
    return bytes[type];
}

template <int Type>
class CG722Encoder : public IAudioEncoder {
  public:
    CG722Encoder() : handle_(g722_enc_open(Type)) {
        if (handle_ == nullptr) {
            audioLog(kG722File, "CG722Encoder", "Open encoder failure.");
        }
    }
    ~CG722Encoder() override { g722_enc_close(handle_); }
    // A copy would share the handle, and both destructors would close it.
    CG722Encoder(const CG722Encoder&) = delete;
    CG722Encoder& operator=(const CG722Encoder&) = delete;

    // pcmLen counts bytes: 1280 for a 32 kHz type, 640 for a 16 kHz one. When the result is false,
    // payloadLen keeps the caller's value.
    bool Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                unsigned& info) override {
        info = 0;
        auto* out = static_cast<uint8_t*>(payload);
        out[0] = 0;
        if (handle_ == nullptr || pcmLen / 2 != g722FrameSamples(Type)) {
            return false;
        }
        int16_t samples[640];
        int16_t words[60];
        std::memcpy(samples, pcm, g722FrameSamples(Type) * 2);
        int consumed = 0;
        int bytes = 0;
        g722_enc_encode(handle_, samples, words, &consumed, &bytes);
        if (static_cast<unsigned>(consumed) != pcmLen / 2) {
            return false;
        }
        // The words go out in the machine's own byte order, and Decode copies them back the same
        // way. The length byte counts the header too; its largest value, 120 + 2 = 122, fits in a
        // byte.
        std::memcpy(out + 2, words, bytes);
        out[1] = static_cast<uint8_t>(bytes + 2);
        payloadLen = bytes + 2;
        return true;
    }
    // Sized for the largest configuration whatever Type is. The division drops a part frame: 50 ms
    // gives 2 * 122 = 244.
    unsigned GetMaxEncLen(unsigned ms) override { return ms / 20 * 122; }
    bool Reset() override {
        g722_enc_close(handle_);
        handle_ = g722_enc_open(Type);
        if (handle_ == nullptr) {
            audioLog(kG722File, "Reset", "Open encoder failure.");
            return false;
        }
        return true;
    }
    bool IsStereo() override { return false; }
    bool HasInternalDTX() override { return false; }
    unsigned GetSampleRateKHz() override { return g722IsWideBand(Type) ? 32 : 16; }

  private:
    G722EncHandle* handle_;
};

template <int Type>
class CG722Decoder : public IAudioDecoder {
  public:
    CG722Decoder() : handle_(g722_dec_open(Type)) {
        if (handle_ == nullptr) {
            audioLog(kG722File, "CG722Decoder", "Open decoder failure.");
        }
    }
    ~CG722Decoder() override { g722_dec_close(handle_); }
    CG722Decoder(const CG722Decoder&) = delete;
    CG722Decoder& operator=(const CG722Decoder&) = delete;

    bool Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) override {
        const auto* in = static_cast<const uint8_t*>(payload);
        // The core reads exactly one frame of its configuration: anything else is refused
        // before it is read.
        if (handle_ == nullptr || payloadLen < 2 || payloadLen != in[1] ||
            payloadLen - 2 != g722FrameBytes(Type)) {
            return false;
        }
        // Copying into an array also gives the codec aligned 16-bit words, which the address in +
        // 2 does not promise.
        int16_t words[60];
        std::memcpy(words, in + 2, payloadLen - 2);
        int16_t samples[640];
        int consumed = 0;
        int produced = 0;
        g722_dec_decode(handle_, words, samples, &consumed, &produced, 1);
        if (static_cast<unsigned>(consumed) != payloadLen - 2) {
            return false;
        }
        std::memcpy(pcm, samples, produced * 2);
        pcmLen = produced * 2;
        return true;
    }
    unsigned GetMaxEncLen(unsigned ms) override { return ms / 20 * 122; }
    bool QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) override {
        const auto* in = static_cast<const uint8_t*>(payload);
        info = in[0];
        payloadLen = in[1];
        return true;
    }
    // Runs the same handle as Decode with the good flag at 0, so the codec itself fills the gap.
    // The zero words only stand in for the absent frame.
    bool Conceal(void* pcm, unsigned& pcmLen, unsigned& info) override {
        if (handle_ == nullptr) {
            return false;
        }
        static const int16_t kNothing[60] = {};
        int16_t samples[640];
        int consumed = 0;
        int produced = 0;
        g722_dec_decode(handle_, kNothing, samples, &consumed, &produced, 0);
        std::memcpy(pcm, samples, produced * 2);
        pcmLen = produced * 2;
        info = kInfoConcealment;
        return true;
    }
    bool Reset() override {
        g722_dec_close(handle_);
        handle_ = g722_dec_open(Type);
        if (handle_ == nullptr) {
            audioLog(kG722File, "Reset", "Open decoder failure.");
            return false;
        }
        return true;
    }
    unsigned GetSampleRateKHz() override { return g722IsWideBand(Type) ? 32 : 16; }
    bool IsStereo() override { return false; }
    bool IsMDCodec() override { return false; }

  private:
    G722DecHandle* handle_;
};

}  // namespace quenda::audio
