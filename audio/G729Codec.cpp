/*
 * Codes one 10 ms frame per call through the G729AB functions, converting PCM to floats on the way
 * in and back on the way out. A leading byte holds the whole payload's length, so even an
 * untransmitted frame is one byte long and a receiver can tell the frame kind without decoding.
 * Each wrapper owns a heap context; usable_ records whether it was set up and gates every coding
 * call.
 */
#include "audio/G729Codec.h"

#include <cstdlib>

#include "audio/AudioLog.h"
#include "audio/G729AB.h"

namespace quenda::audio {

namespace {
constexpr const char* kG729CodecFile = "audio/G729Codec.cpp";
constexpr unsigned kG729CodecFrameSamples = 80;

void toPcm(const float* samples, void* pcm) {
    auto* out = static_cast<int16_t*>(pcm);
    for (unsigned i = 0; i < kG729CodecFrameSamples; ++i) {
        // G729AB_DecodeFrame gives whole numbers in the 16-bit range, so the truncation loses
        // nothing here.
        out[i] = g729SampleToPcm(samples[i]);
    }
}
}  // namespace

int16_t g729SampleToPcm(float sample) {
    // The range tests come before the cast, which is undefined for a float outside int16_t. Values
    // in between lose their fraction: -1.9 becomes -1.
    if (sample > 32767.0f) {
        return 32767;
    }
    if (sample < -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(sample);
}

CG729Encoder::CG729Encoder() {
    // calloc, because initialisation reads the context's magic word and needs it to be zero on
    // fresh memory.
    context_ = std::calloc(1, G729AB_SizeofEncoderContext());
    if (context_ == nullptr) {
        audioLog(kG729CodecFile, "CG729Encoder", "Allocate encoder context failure.");
        return;
    }
    if (G729AB_InitEncoderContext(context_) != 0) {
        audioLog(kG729CodecFile, "CG729Encoder", "Initialize encoder context failure.");
        // The context is kept after a failed initialisation: the destructor frees it and Reset can
        // try again.
        return;
    }
    if (G729AB_SetVADOption(context_, 1) != 0) {
        audioLog(kG729CodecFile, "CG729Encoder", "Set VAD option failure.");
        return;
    }
    usable_ = true;
}

CG729Encoder::~CG729Encoder() {
    if (context_ != nullptr) {
        G729AB_ExitEncoderContext(context_);
        std::free(context_);
    }
}

bool CG729Encoder::Reset() {
    // Initialising closes the old channel and turns voice-activity detection on again, so the
    // option need not be set a second time. Without a context Reset keeps failing, since only the
    // constructor allocates one.
    usable_ = context_ != nullptr && G729AB_InitEncoderContext(context_) == 0;
    if (!usable_) {
        audioLog(kG729CodecFile, "Reset", "Initialize encoder context failure.");
    }
    return usable_;
}

bool CG729Encoder::Encode(const void* pcm, unsigned pcmLen, void* payload, unsigned& payloadLen,
                          unsigned& info) {
    // Exactly one frame of 80 samples, 160 bytes, is taken per call; longer input is refused, not
    // split.
    if (pcmLen / 2 != kG729CodecFrameSamples) {
        return false;
    }
    const auto* in = static_cast<const int16_t*>(pcm);
    float samples[kG729CodecFrameSamples];
    for (unsigned i = 0; i < kG729CodecFrameSamples; ++i) {
        samples[i] = in[i];
    }
    payloadLen = 0;
    auto* out = static_cast<unsigned char*>(payload);
    int16_t coded = 0;
    // Coding starts at out + 1 to leave room for the length byte. As the call clears 10 bytes
    // there, the payload buffer must hold 11 whatever the frame kind.
    if (!usable_ || G729AB_EncodeFrame(context_, samples, out + 1, &coded) != 0) {
        audioLog(kG729CodecFile, "Encode", "Encode one frame failure.");
        return false;
    }
    // The count includes this byte itself: 10 coded bytes give 11, a SID frame gives 3 and an
    // untransmitted one gives 1.
    out[0] = static_cast<unsigned char>(coded + 1);
    payloadLen = coded + 1;
    info = coded == 10 ? 0 : (coded == 2 ? kInfoNonSpeech : kInfoUntransmitted);
    return true;
}

CG729Decoder::CG729Decoder() {
    context_ = std::calloc(1, G729AB_SizeofDecoderContext());
    if (context_ == nullptr) {
        audioLog(kG729CodecFile, "CG729Decoder", "Allocate decoder context failure.");
        return;
    }
    if (G729AB_InitDecoderContext(context_) != 0) {
        audioLog(kG729CodecFile, "CG729Decoder", "Initialize decoder context failure.");
        return;
    }
    usable_ = true;
}

CG729Decoder::~CG729Decoder() {
    if (context_ != nullptr) {
        G729AB_ExitDecoderContext(context_);
        std::free(context_);
    }
}

bool CG729Decoder::Reset() {
    usable_ = context_ != nullptr && G729AB_InitDecoderContext(context_) == 0;
    if (!usable_) {
        audioLog(kG729CodecFile, "Reset", "Initialize decoder context failure.");
    }
    return usable_;
}

bool CG729Decoder::QueryInfo(const void* payload, unsigned& payloadLen, unsigned& info) {
    // Needs at least one payload byte but no context, so it answers even when the decoder is not
    // usable.
    unsigned first = static_cast<const unsigned char*>(payload)[0];
    payloadLen = first;
    info = first == 1 ? kInfoUntransmitted : (first == 3 ? kInfoNonSpeech : 0);
    return true;
}

bool CG729Decoder::Decode(const void* payload, unsigned payloadLen, void* pcm, unsigned& pcmLen) {
    const auto* in = static_cast<const unsigned char*>(payload);
    // The zero test must come first, as in[0] exists only in a payload that is not empty. It also
    // keeps in[0] at 1 or more, so the count passed on below cannot be negative.
    if (payloadLen == 0 || payloadLen != in[0]) {
        return false;
    }
    pcmLen = 0;
    float samples[kG729CodecFrameSamples];
    if (!usable_ ||
        G729AB_DecodeFrame(context_, in + 1, samples, static_cast<int16_t>(in[0] - 1), 0) != 0) {
        audioLog(kG729CodecFile, "Decode", "Decode one frame failure.");
        return false;
    }
    toPcm(samples, pcm);
    pcmLen = kG729CodecFrameSamples * 2;
    return true;
}

bool CG729Decoder::Conceal(void* pcm, unsigned& pcmLen, unsigned& info) {
    pcmLen = 0;
    static const unsigned char kNothing[10] = {};
    float samples[kG729CodecFrameSamples];
    // The lost flag alone makes the frame erased; kNothing is there to pass the null check and its
    // bytes are not read.
    if (!usable_ || G729AB_DecodeFrame(context_, kNothing, samples, 0, 1) != 0) {
        audioLog(kG729CodecFile, "Conceal", "Conceal one frame failure.");
        return false;
    }
    info = kInfoConcealment;
    toPcm(samples, pcm);
    pcmLen = kG729CodecFrameSamples * 2;
    return true;
}

}  // namespace quenda::audio
