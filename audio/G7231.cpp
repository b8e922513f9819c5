/*
 * Provides a G.723.1 coder and decoder through a C interface, with libavcodec doing the signal
 * processing. Each state record holds a CodecSession behind its impl pointer: Init opens it, the
 * per-frame calls use it and Release frees it. Init first closes whatever impl points to, so a new
 * state record must start with a null impl. Around the library, the code tracks the previous
 * frame's type, handles runs of lost frames, and falls back to an untransmitted frame or silence
 * when the library yields nothing. The last functions read and write sample and frame files.
 */
#include "audio/G7231.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kG7231FrameSamples = 240;
constexpr int16_t kSpeech = 1;
constexpr int16_t kSid = 2;
constexpr int16_t kUntransmitted = 0;

// Owns the three libavcodec objects of one coder or decoder; frame and packet are reused for each
// call instead of being allocated anew.
struct CodecSession {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

// Takes the pointer by reference and clears it, so closing twice does no harm. The libav free
// functions accept null members, which lets openSession use this for a session that was only
// partly built.
void closeSession(void*& impl) {
    auto* session = static_cast<CodecSession*>(impl);
    if (session != nullptr) {
        avcodec_free_context(&session->context);
        av_frame_free(&session->frame);
        av_packet_free(&session->packet);
        delete session;
    }
    impl = nullptr;
}

// Returns null on any failure, with nothing left allocated; otherwise the caller owns the session.
// The rate, layout and post filter are set before avcodec_open2, because the codec reads its
// settings when it opens.
CodecSession* openSession(bool encoder, bool postFilter) {
    const AVCodec* codec = encoder ? avcodec_find_encoder(AV_CODEC_ID_G723_1)
                                   : avcodec_find_decoder(AV_CODEC_ID_G723_1);
    if (codec == nullptr) {
        return nullptr;
    }
    auto* session = new CodecSession;
    session->context = avcodec_alloc_context3(codec);
    session->frame = av_frame_alloc();
    session->packet = av_packet_alloc();
    bool ok =
        session->context != nullptr && session->frame != nullptr && session->packet != nullptr;
    if (ok) {
        AVCodecContext* ctx = session->context;
        ctx->sample_rate = 8000;
        av_channel_layout_default(&ctx->ch_layout, 1);
        if (encoder) {
            ctx->sample_fmt = AV_SAMPLE_FMT_S16;
            ctx->bit_rate = 6300;
        } else {
            av_opt_set_int(ctx->priv_data, "postfilter", postFilter ? 1 : 0, 0);
        }
        ok = avcodec_open2(ctx, codec, nullptr) == 0;
    }
    if (!ok) {
        void* impl = session;
        closeSession(impl);
        return nullptr;
    }
    return session;
}

int16_t frameTypeOf(unsigned char first) {
    switch (first & 3) {
        case 2:
            return kSid;
        case 3:
            return kUntransmitted;
        default:
            return kSpeech;
    }
}

// The pitch lag index of a 6.3 kbit/s speech frame is 7 bits from bit 26 on; 127 is a forbidden
// code, so this frame always decodes as erased.
constexpr unsigned char kErasedFrame[24] = {0xFC, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The kind is tested first because the shorter frames, of 4 and 1 bytes, have no byte 4 to read.
// The lag takes its low six bits from the top of byte 3 and its seventh from the lowest bit of
// byte 4: with 0xFF in both, 63 | 64 = 127, which is over 123 and so forbidden.
bool pitchLagForbidden(const unsigned char* frame) {
    if ((frame[0] & 3) > 1) {
        return false;
    }
    unsigned lag = ((frame[3] >> 2) | (frame[4] << 6)) & 0x7F;
    return lag > 123;
}

// Copies the options into a codec record; a flag is on when its low 16 bits are not zero.
void applyOptions(const G723_OPTIONS& options, G723_CODEC& codec) {
    // The numbering is reversed: rate 1 gives workRate 0, which is 6.3 kbit/s, and rate 0 gives
    // workRate 1. Any other value leaves workRate as the caller had it.
    if ((options.rate & 0xFFFF) == 1) {
        codec.workRate = 0;
    } else if ((options.rate & 0xFFFF) == 0) {
        codec.workRate = 1;
    }
    codec.highPass = (options.highPass & 0xFFFF) != 0;
    codec.vad = (options.vad & 0xFFFF) != 0;
    codec.postFilter = (options.postFilter & 0xFFFF) != 0;
}

}  // namespace

extern "C" {

// Coded length in bytes, indexed by the low two bits of a frame's first byte.
const int G723_FRAME_LENGTH[4] = {24, 20, 4, 1};

// The old session is closed before the options are judged, so after a refusal impl is null and
// Acodec_Encode yields one-byte untransmitted frames.
int g723enc_Init(const G723_OPTIONS* options, G723_CODEC* codec, G723_ENCSTATE* state,
                 G723_VADSTATE* vad, G723_CNGENCSTATE* cng) {
    applyOptions(*options, *codec);
    closeSession(state->impl);
    std::memset(vad, 0, sizeof *vad);
    cng->previousFrameType = kSpeech;
    cng->seed = 12345;
    // The coder codes 6.3 kbit/s speech and nothing else: asked for 5.3 kbit/s or for silence
    // frames, it refuses rather than hand out frames of another kind than asked.
    if (codec->workRate != 0 || codec->vad != 0) {
        return G723_REFUSED;
    }
    state->impl = openSession(true, false);
    return state->impl != nullptr ? 0 : G723_REFUSED;
}

int Acodec_Encode(unsigned char* output, const int16_t* input, G723_CODEC* codec,
                  G723_ENCSTATE* state, G723_VADSTATE* vad, G723_CNGENCSTATE* cng) {
    (void)codec;
    (void)vad;
    // The output buffer needs room for 24 bytes whatever the frame's final length, since all of
    // them are cleared here.
    std::memset(output, 0, 24);
    auto* session = static_cast<CodecSession*>(state->impl);
    int length = 0;
    if (session != nullptr) {
        AVFrame* frame = session->frame;
        // Unreferencing resets the frame's fields as well as its buffer, so the size, format, rate
        // and layout must be set again before av_frame_get_buffer.
        av_frame_unref(frame);
        frame->nb_samples = kG7231FrameSamples;
        frame->format = AV_SAMPLE_FMT_S16;
        frame->sample_rate = 8000;
        av_channel_layout_default(&frame->ch_layout, 1);
        if (av_frame_get_buffer(frame, 0) == 0) {
            std::memcpy(frame->data[0], input, kG7231FrameSamples * sizeof(int16_t));
            if (avcodec_send_frame(session->context, frame) == 0 &&
                avcodec_receive_packet(session->context, session->packet) == 0) {
                length = session->packet->size > 24 ? 24 : session->packet->size;
                std::memcpy(output, session->packet->data, length);
                av_packet_unref(session->packet);
            }
        }
    }
    if (length == 0) {
        // Without a working coder the frame goes out as untransmitted.
        output[0] = 3;
        length = 1;
    }
    if (length >= 20) {
        cng->previousFrameType = kSpeech;
        cng->seed = 12345;
    }
    return length;
}

int g723enc_Encode(unsigned char* output, int* outputCount, const int16_t* input, int inputCount,
                   G723_CODEC* codec, G723_ENCSTATE* state, G723_VADSTATE* vad,
                   G723_CNGENCSTATE* cng) {
    (void)inputCount;
    *outputCount = Acodec_Encode(output, input, codec, state, vad, cng);
    return *outputCount;
}

void g723enc_Exit(void) {}

void g723enc_Release(G723_ENCSTATE* state) {
    closeSession(state->impl);
}

// Returns 0 even when no session could be opened; Acodec_Decode then delivers silence. The options
// go in first because openSession needs the post filter flag.
int g723dec_Init(const G723_OPTIONS* options, G723_CODEC* codec, G723_DECSTATE* state,
                 G723_CNGDECSTATE* cng) {
    applyOptions(*options, *codec);
    closeSession(state->impl);
    state->impl = openSession(false, codec->postFilter != 0);
    state->erasedFrames = 0;
    cng->previousFrameType = kSpeech;
    cng->seed = 12345;
    return 0;
}

// Returns the coded length read from the first byte, even for a lost frame, so that byte must be
// readable in every case. The output always receives 240 samples.
int Acodec_Decode(int lost, int16_t* output, const unsigned char* frame, G723_CODEC* codec,
                  G723_DECSTATE* state, G723_CNGDECSTATE* cng) {
    int length = G723_FRAME_LENGTH[frame[0] & 3];
    bool erased = (lost & 0xFFFF) != 0 || pitchLagForbidden(frame);
    // An erased frame takes its kind from the one before: after speech it is concealed as speech,
    // after a silence or untransmitted frame it counts as untransmitted.
    int16_t type = erased ? (cng->previousFrameType == kSpeech ? kSpeech : kUntransmitted)
                          : frameTypeOf(frame[0]);
    if (!erased && type == kSpeech) {
        codec->workRate = (frame[0] & 3) == 1 ? 1 : 0;
    }
    // From the third erased speech frame in a row the output is silence until a good frame
    // arrives. The library's own muting leaves its synthesis running on the last frame's
    // samples, which grows louder with every further loss, so the decoder starts afresh
    // instead and sits out the rest of the run.
    bool concealing = erased && type == kSpeech;
    // The count stops at 3, so the session is reopened once per run. Losses one and two are
    // concealed by the library, the third reopens it and gives silence, and a fourth gives silence
    // without another reopening. The next good frame resets the count and goes to the fresh
    // session.
    if (!concealing) {
        state->erasedFrames = 0;
    } else if (state->erasedFrames < 3) {
        ++state->erasedFrames;
        if (state->erasedFrames == 3) {
            closeSession(state->impl);
            state->impl = openSession(false, codec->postFilter != 0);
        }
    }
    bool muted = concealing && state->erasedFrames == 3;
    auto* session = static_cast<CodecSession*>(state->impl);
    bool decoded = false;
    if (session != nullptr && !muted) {
        AVPacket* packet = session->packet;
        // An erased frame is replaced by the 24 bytes of kErasedFrame whatever its own length,
        // which makes the library conceal it.
        if (av_new_packet(packet, erased ? 24 : length) == 0) {
            std::memcpy(packet->data, erased ? kErasedFrame : frame, packet->size);
            if (avcodec_send_packet(session->context, packet) == 0 &&
                avcodec_receive_frame(session->context, session->frame) == 0 &&
                session->frame->nb_samples == kG7231FrameSamples) {
                std::memcpy(output, session->frame->data[0], kG7231FrameSamples * sizeof(int16_t));
                decoded = true;
            }
            av_packet_unref(packet);
            av_frame_unref(session->frame);
        }
    }
    // Covers a muted frame, an absent session and any library failure alike.
    if (!decoded) {
        std::memset(output, 0, kG7231FrameSamples * sizeof(int16_t));
    }
    // Stored after the decision above, which needs the kind of the frame before; an erased frame
    // stores the kind it was given.
    cng->previousFrameType = type;
    if (type == kSpeech) {
        cng->seed = 12345;
    }
    return length;
}

// The two sizes differ in unit: outputCount is in bytes, 480, while the return value is in
// samples, 240.
int g723dec_Decode(int lost, int16_t* output, int* outputCount, const unsigned char* frame,
                   int frameCount, int* consumed, G723_CODEC* codec, G723_DECSTATE* state,
                   G723_CNGDECSTATE* cng) {
    (void)frameCount;
    *consumed = Acodec_Decode(lost, output, frame, codec, state, cng);
    *outputCount = kG7231FrameSamples * 2;
    return kG7231FrameSamples;
}

void g723dec_Exit(void) {}

void g723dec_Release(G723_DECSTATE* state) {
    closeSession(state->impl);
}

// Pads a short read with zeros and returns the samples really read: with 100 left of 240 asked
// for, the last 140 are zero and the result is 100. At the end of the file it is 0.
int Read_lbc(int16_t* samples, int count, FILE* file) {
    size_t read = std::fread(samples, sizeof(int16_t), static_cast<size_t>(count), file);
    std::fill(samples + read, samples + count, int16_t{0});
    return static_cast<int>(read);
}

// Rounds halves away from zero, so 2.5 becomes 3 and -2.5 becomes -3. The limits are tested before
// the cast, because converting an out-of-range float to int16_t is undefined.
void Write_lbc(const float* samples, int count, FILE* file) {
    for (int i = 0; i < count; ++i) {
        float s = samples[i];
        int16_t value;
        if (s < -32767.5f) {
            value = -32768;
        } else if (s > 32766.5f) {
            value = 32767;
        } else {
            value = static_cast<int16_t>(s >= 0 ? std::floor(s + 0.5f) : std::ceil(s - 0.5f));
        }
        std::fwrite(&value, sizeof value, 1, file);
    }
}

void Line_Wr(const unsigned char* frame, FILE* file) {
    std::fwrite(frame, 1, static_cast<size_t>(G723_FRAME_LENGTH[frame[0] & 3]), file);
}

// The first byte decides how many more to read: 23, 19, 3 or 0. The buffer must hold 24 bytes, as
// the rest is cleared to keep an earlier, longer frame from showing through. Both the end of the
// file and a frame cut short give -1.
int Line_Rd(unsigned char* frame, FILE* file) {
    if (std::fread(frame, 1, 1, file) != 1) {
        return -1;
    }
    size_t rest = static_cast<size_t>(G723_FRAME_LENGTH[frame[0] & 3] - 1);
    std::memset(frame + 1, 0, 23);
    return std::fread(frame + 1, 1, rest, file) == rest ? 0 : -1;
}

}  // extern "C"
