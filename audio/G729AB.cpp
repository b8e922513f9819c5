/*
 * Runs the bcg729 encoder and decoder behind contexts whose memory the caller owns. A context
 * holds a pointer to a library channel and a magic word saying that the pointer is live: init
 * opens the channel, the frame calls convert between floats and 16-bit samples around it, and exit
 * closes it. The context calls return 0 for success, 1 or 2 for an encoder or decoder context that
 * is null or has no channel, 3 or 4 for a null argument, 5 for a channel that did not open and 6
 * for a bad option. Two helpers read bit-word test files and write samples.
 */
#include "audio/G729AB.h"

// The library's headers declare C functions without C linkage for C++.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kEncoderMagic = 0x47373945;  // "G79E"
constexpr uint32_t kDecoderMagic = 0x47373944;  // "G79D"
constexpr int kG729ABFrameSamples = 80;

struct EncoderContext {
    uint32_t magic;
    bcg729EncoderChannelContextStruct* channel;
    int16_t vadOption;
};

struct DecoderContext {
    uint32_t magic;
    bcg729DecoderChannelContextStruct* channel;
};

int16_t toPcm16(float sample) {
    // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes
    // 4. The range tests must precede the cast, as converting an out-of-range float to int16_t is
    // undefined.
    float rounded = std::nearbyint(sample);
    if (rounded > 32767.0f) {
        return 32767;
    }
    if (rounded < -32768.0f) {
        return -32768;
    }
    return static_cast<int16_t>(rounded);
}

bool allZero(const unsigned char* bytes, int count) {
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" {

int G729AB_SizeofEncoderContext(void) {
    return sizeof(EncoderContext);
}
int G729AB_SizeofDecoderContext(void) {
    return sizeof(DecoderContext);
}

int G729AB_InitEncoderContext(void* context) {
    if (context == nullptr) {
        return 1;
    }
    // Closes the channel of an earlier initialisation, so init also serves as a reset. It has to
    // come before the memset, which would lose the pointer, and it reads the magic word, which is
    // why fresh memory must be zero-filled.
    G729AB_ExitEncoderContext(context);
    auto* ctx = static_cast<EncoderContext*>(context);
    std::memset(ctx, 0, sizeof *ctx);
    ctx->channel = initBcg729EncoderChannel(1);
    if (ctx->channel == nullptr) {
        return 5;
    }
    // Set only once the channel is open: after a failure the magic word stays 0 and exit passes
    // the context by.
    ctx->magic = kEncoderMagic;
    ctx->vadOption = 1;
    return 0;
}

int G729AB_InitDecoderContext(void* context) {
    if (context == nullptr) {
        return 2;
    }
    G729AB_ExitDecoderContext(context);
    auto* ctx = static_cast<DecoderContext*>(context);
    std::memset(ctx, 0, sizeof *ctx);
    ctx->channel = initBcg729DecoderChannel();
    if (ctx->channel == nullptr) {
        return 5;
    }
    ctx->magic = kDecoderMagic;
    return 0;
}

void G729AB_ExitEncoderContext(void* context) {
    auto* ctx = static_cast<EncoderContext*>(context);
    // The two magic words differ, so a decoder context handed in here is left alone. Clearing the
    // fields makes a second exit do nothing.
    if (ctx != nullptr && ctx->magic == kEncoderMagic && ctx->channel != nullptr) {
        closeBcg729EncoderChannel(ctx->channel);
        ctx->channel = nullptr;
        ctx->magic = 0;
    }
}

void G729AB_ExitDecoderContext(void* context) {
    auto* ctx = static_cast<DecoderContext*>(context);
    if (ctx != nullptr && ctx->magic == kDecoderMagic && ctx->channel != nullptr) {
        closeBcg729DecoderChannel(ctx->channel);
        ctx->channel = nullptr;
        ctx->magic = 0;
    }
}

int G729AB_SetVADOption(void* context, unsigned int option) {
    if (context == nullptr) {
        return 1;
    }
    if (option > 1) {
        return 6;
    }
    auto* ctx = static_cast<EncoderContext*>(context);
    // An unchanged option keeps the running channel and its history.
    if (ctx->vadOption != static_cast<int16_t>(option)) {
        // The detector is part of the channel's state: a new option starts a fresh channel.
        if (ctx->channel != nullptr) {
            closeBcg729EncoderChannel(ctx->channel);
        }
        ctx->channel = initBcg729EncoderChannel(static_cast<uint8_t>(option));
        ctx->magic = ctx->channel != nullptr ? kEncoderMagic : 0;
    }
    ctx->vadOption = static_cast<int16_t>(option);
    return 0;
}

int G729AB_GetVADOption(void* context, int* option) {
    if (context == nullptr) {
        return 1;
    }
    if (option == nullptr) {
        return 3;
    }
    *option = static_cast<EncoderContext*>(context)->vadOption;
    return 0;
}

int G729AB_EncodeFrame(void* context, const float* input, unsigned char* output,
                       int16_t* byteCount) {
    if (context == nullptr) {
        return 1;
    }
    if (input == nullptr || output == nullptr || byteCount == nullptr) {
        return 3;
    }
    auto* ctx = static_cast<EncoderContext*>(context);
    if (ctx->channel == nullptr) {
        return 1;
    }
    int16_t pcm[kG729ABFrameSamples];
    for (int i = 0; i < kG729ABFrameSamples; ++i) {
        pcm[i] = toPcm16(input[i]);
    }
    // Clears 10 bytes, so the buffer must hold that many even when the frame comes out as 2 or 0
    // bytes.
    std::memset(output, 0, 10);
    uint8_t length = 0;
    bcg729Encoder(ctx->channel, pcm, output, &length);
    *byteCount = length;
    return 0;
}

int G729AB_DecodeFrame(void* context, const unsigned char* coded, float* output, int16_t byteCount,
                       int lost) {
    if (context == nullptr) {
        return 2;
    }
    if (coded == nullptr || output == nullptr) {
        return 4;
    }
    auto* ctx = static_cast<DecoderContext*>(context);
    if (ctx->channel == nullptr) {
        return 2;
    }
    // Classify: 10 bytes speech, 2 bytes SID, anything else untransmitted; a lost frame, no
    // bytes or all-zero bytes are erased (concealed after speech, comfort noise otherwise).
    bool speech = byteCount == 10;
    bool sid = byteCount == 2;
    // allZero runs only for counts of 10 and 2, so it stays within the frame. Two zero bytes count
    // as erased, while a count of 5 with lost at 0 goes on as untransmitted and its bytes are not
    // looked at.
    bool erased = lost == 1 || byteCount == 0 || ((speech || sid) && allZero(coded, byteCount));
    int16_t pcm[kG729ABFrameSamples];
    // Erasure is tested first because a lost 10-byte frame has speech set as well.
    if (erased) {
        bcg729Decoder(ctx->channel, nullptr, 0, 1, 0, 0, pcm);
    } else if (speech) {
        bcg729Decoder(ctx->channel, coded, 10, 0, 0, 0, pcm);
    } else if (sid) {
        bcg729Decoder(ctx->channel, coded, 2, 0, 1, 0, pcm);
    } else {
        // An untransmitted frame is passed as a SID frame without bytes, not as an erasure.
        bcg729Decoder(ctx->channel, nullptr, 0, 0, 1, 0, pcm);
    }
    for (int i = 0; i < kG729ABFrameSamples; ++i) {
        output[i] = pcm[i];
    }
    return 0;
}

int read_frame(FILE* file, int16_t* parm) {
    // Bit widths of the parameters in stream order; the speech widths add up to 80 and the SID
    // widths to 15.
    static constexpr int kSpeechWidths[11] = {8, 10, 8, 1, 13, 4, 7, 5, 13, 4, 7};
    static constexpr int kSidWidths[4] = {1, 5, 4, 5};
    static constexpr uint16_t kSync = 0x6B21;
    static constexpr uint16_t kBitOne = 0x0081;
    uint16_t header[2];
    if (std::fread(header, sizeof(uint16_t), 2, file) != 2) {
        return 0;
    }
    uint16_t bits[80] = {};
    unsigned count = header[1] > 80 ? 80 : header[1];
    if (std::fread(bits, sizeof(uint16_t), count, file) != count) {
        return 0;
    }
    // parm must have room for 12 values: the erasure flag and up to 11 parameters. A SID frame
    // fills parm[1] to parm[4] and leaves the rest 0.
    std::memset(parm, 0, 12 * sizeof(int16_t));
    bool erased = count == 0 && header[0] != kSync;
    for (unsigned i = 0; i < count; ++i) {
        // One zero word marks the whole frame erased, so a 0 bit has to be stored as some other
        // word.
        erased = erased || bits[i] == 0;
    }
    parm[0] = erased ? 1 : 0;
    const int* widths = count == 80 ? kSpeechWidths : (count >= 15 ? kSidWidths : nullptr);
    int params = count == 80 ? 11 : (count >= 15 ? 4 : 0);
    unsigned bit = 0;
    for (int p = 0; p < params; ++p) {
        int value = 0;
        for (int b = 0; b < widths[p]; ++b) {
            // The first word is the most significant bit: words for 1, 0, 1 build up 1, 2, 5.
            value = (value << 1) | (bits[bit++] == kBitOne ? 1 : 0);
        }
        parm[1 + p] = static_cast<int16_t>(value);
    }
    if (count == 80) {
        // The parity bit covers the six most significant bits of the first pitch lag;
        // parm[4] becomes 1 when it does not match.
        int sum = 1 + parm[4];
        // Bits 0 and 1 of the lag are not covered. With parm[3] at 4 and a parity bit of 0 the sum
        // is 1 + 0 + 1 = 2, giving 0 for a match; a parity bit of 1 makes it 3, giving 1.
        for (int b = 2; b < 8; ++b) {
            sum += (parm[3] >> b) & 1;
        }
        parm[4] = static_cast<int16_t>(sum & 1);
    }
    return 1;
}

void g729a_fwrite16(const float* samples, int count, FILE* file) {
    if (count > kG729ABFrameSamples) {
        std::printf("error in g729a_fwrite16!\n");
        std::exit(16);
    }
    int16_t pcm[kG729ABFrameSamples];
    for (int i = 0; i < count; ++i) {
        float s = samples[i];
        // Halves go away from zero, unlike in toPcm16: 2.5 becomes 3 and -2.5 becomes -3.
        float r = s >= 0 ? std::floor(s + 0.5f) : std::ceil(s - 0.5f);
        pcm[i] = r > 32767.0f ? 32767 : (r < -32768.0f ? -32768 : static_cast<int16_t>(r));
    }
    std::fwrite(pcm, sizeof(int16_t), count, file);
}

}  // extern "C"
