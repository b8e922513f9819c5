/*
 * Cuts 16-bit PCM into frames of 480 bytes and codes them into packed frames laid end to end, and
 * walks such a run of frames back into PCM. Each wrapper holds the codec's records itself and
 * hands them to every coding call, so the history carries from frame to frame until Reset
 * initialises them again.
 */
#include "audio/G723Codec.h"

#include <cstdint>

namespace quenda::audio {

namespace {
// 6.3 kbit/s, high-pass filter, postfilter. Voice-activity detection stays off: the coder makes
// no silence frames, and refuses to be asked for them.
constexpr G723_OPTIONS kOptions = {1, 1, 0, 1};
constexpr unsigned kFrameBytes = 480;
}  // namespace

CG723Encoder::CG723Encoder() {
    // The header's {} initialisers have zero-filled the records by now, as the first
    // initialisation requires. A refusal leaves ready_ false, and Encode then fails without
    // calling the coder.
    ready_ = g723enc_Init(&kOptions, &codec_, &state_, &vad_, &cng_) == 0;
}

CG723Encoder::~CG723Encoder() {
    g723enc_Exit();
    g723enc_Release(&state_);
}

bool CG723Encoder::Reset() {
    ready_ = g723enc_Init(&kOptions, &codec_, &state_, &vad_, &cng_) == 0;
    return ready_;
}

bool CG723Encoder::Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                          unsigned& info) {
    const auto* in = static_cast<const int16_t*>(pcm);
    auto* out = static_cast<unsigned char*>(payload);
    payloadLen = 0;
    if (!ready_) {
        return false;
    }
    // Only whole frames are coded: 1000 bytes give two frames and the last 40 are left out. offset
    // counts bytes while in points at 2-byte samples, hence the halving.
    for (unsigned offset = 0; offset + kFrameBytes <= pcmLen; offset += kFrameBytes) {
        int count = 0;
        g723enc_Encode(out + payloadLen, &count, in + offset / 2, kFrameBytes, &codec_, &state_,
                       &vad_, &cng_);
        payloadLen += count;
    }
    info = payloadLen == 1 ? kInfoUntransmitted : (payloadLen == 4 ? kInfoNonSpeech : 0);
    return true;
}

CG723Decoder::CG723Decoder() {
    g723dec_Init(&kOptions, &codec_, &state_, &cng_);
}

CG723Decoder::~CG723Decoder() {
    g723dec_Exit();
    g723dec_Release(&state_);
}

bool CG723Decoder::Reset() {
    g723dec_Init(&kOptions, &codec_, &state_, &cng_);
    return true;
}

bool CG723Decoder::QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) {
    // Reads the first payload byte, so the payload must not be empty; payloadLen is purely an
    // output here.
    payloadLen = G723_FRAME_LENGTH[static_cast<const unsigned char*>(payload)[0] & 3];
    info = payloadLen == 1 ? kInfoUntransmitted : (payloadLen == 4 ? kInfoNonSpeech : 0);
    return true;
}

bool CG723Decoder::Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) {
    const auto* in = static_cast<const unsigned char*>(payload);
    auto* out = static_cast<int16_t*>(pcm);
    pcmLen = 0;
    unsigned offset = 0;
    while (offset < payloadLen) {
        unsigned length = G723_FRAME_LENGTH[in[offset] & 3];
        // Checked before decoding, so that neither the read nor the write can pass its limit: with
        // 6 bytes left, a frame whose kind asks for 20 is refused.
        if (offset + length > payloadLen || pcmLen + kFrameBytes > kMaxDecodedBytes) {
            return false;
        }
        int outCount = 0;
        int consumed = 0;
        g723dec_Decode(0, out + pcmLen / 2, &outCount, in + offset, static_cast<int>(length),
                       &consumed, &codec_, &state_, &cng_);
        pcmLen += static_cast<unsigned>(outCount);
        offset += static_cast<unsigned>(consumed);
    }
    return true;
}

bool CG723Decoder::Conceal(void* pcm, unsigned& pcmLen, unsigned& info) {
    // Taken before the decode call, which is handed cng_ and may change it.
    bool afterNonSpeech = cng_.previousFrameType != 1;
    static const unsigned char kNothing[24] = {};
    int outCount = 0;
    int consumed = 0;
    g723dec_Decode(1, static_cast<int16_t*>(pcm), &outCount, kNothing, 0, &consumed, &codec_,
                   &state_, &cng_);
    pcmLen = static_cast<unsigned>(outCount);
    info = afterNonSpeech ? kInfoConcealment | kInfoNonSpeech : kInfoConcealment;
    return true;
}

}  // namespace quenda::audio
