// Decoding speed of the voice codecs, frames per second: our wrappers against the libraries
// they adapt (bcg729, libavcodec) on the same frames in the same run.
#include <benchmark/benchmark.h>

extern "C" {
#include <bcg729/decoder.h>
#include <libavcodec/avcodec.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/G711Codec.h"
#include "audio/G722Codec.h"
#include "audio/G723Codec.h"
#include "audio/G729AB.h"
#include "audio/G729Codec.h"

namespace {

using namespace quenda::audio;

// A voiced-sounding test tone: ten harmonics of a pitch that glides between 140 and 260 Hz,
// swelling and fading four times a second. It holds no random part, so each run encodes the same
// input.
std::vector<int16_t> speechLike(size_t samples, int rate) {
    std::vector<int16_t> out(samples);
    double phase = 0.0;
    for (size_t i = 0; i < samples; ++i) {
        double t = static_cast<double>(i) / rate;
        double f0 = 200.0 + 60.0 * std::sin(2 * M_PI * 0.7 * t);
        // The phase is accumulated rather than computed as f0 * t, so the waveform stays
        // continuous while the pitch moves.
        phase += 2 * M_PI * f0 / rate;
        double value = 0.0;
        // The tenth harmonic reaches at most 2600 Hz, below the 4000 Hz limit of the lowest rate
        // used here, 8000.
        for (int h = 1; h <= 10; ++h) {
            value += std::sin(h * phase) / h;
        }
        double envelope = 0.5 + 0.5 * std::sin(2 * M_PI * 4 * t);
        // The weights 1/h add up to about 2.93 and the envelope stays within 0 and 1, so the value
        // stays under 17600 and fits 16 bits.
        out[i] = static_cast<int16_t>(6000 * envelope * value);
    }
    return out;
}

// One second of coded frames (payloads with their prefixes) from an encoder wrapper.
template <class Encoder>
std::vector<std::vector<uint8_t>> encodeSecond(unsigned frameMs, unsigned rate) {
    // One encoder codes the whole second, so its state carries over from frame to frame as in a
    // real stream.
    Encoder encoder;
    unsigned samples = rate / 1000 * frameMs;
    std::vector<int16_t> pcm = speechLike(rate, static_cast<int>(rate));
    std::vector<std::vector<uint8_t>> frames;
    // Only whole frames are coded: 30 ms at 8000 Hz is 240 samples, giving 33 frames, and the last
    // 80 samples are dropped.
    for (size_t at = 0; at + samples <= pcm.size(); at += samples) {
        std::vector<uint8_t> payload(encoder.GetMaxEncLen(frameMs));
        unsigned len = 0;
        unsigned info = 0;
        // The input length is in bytes, hence two per sample; the buffer has the encoder's maximum
        // size and is then cut to the length reported in len.
        encoder.Encode(pcm.data() + at, samples * 2, payload.data(), len, info);
        payload.resize(len);
        frames.push_back(payload);
    }
    return frames;
}

// Times one Decode call per iteration, cycling through the frames with a single decoder whose
// state also runs on across the wrap. The list must not be empty: its first frame is read at once
// and its size is a divisor.
template <class Decoder>
void decodeWithWrapper(benchmark::State& state, const std::vector<std::vector<uint8_t>>& frames) {
    Decoder decoder;
    std::vector<int16_t> pcm(kMaxDecodedBytes / 2);
    size_t next = 0;
    for (auto _ : state) {
        const auto& frame = frames[next];
        unsigned len = 0;
        benchmark::DoNotOptimize(
            decoder.Decode(frame.data(), static_cast<unsigned>(frame.size()), pcm.data(), len));
        next = (next + 1) % frames.size();
    }
    // One item is one frame, so the reported items per second are frames per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_G711_Wrapper(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count; the coding is done once, outside the timed loop.
    static const auto frames = encodeSecond<CG711Encoder>(30, 8000);
    decodeWithWrapper<CG711Decoder>(state, frames);
}
BENCHMARK(BM_G711_Wrapper);

const std::vector<std::vector<uint8_t>>& g729Frames() {
    // Speech frames only (the coder's VAD is on, so take the 11-byte ones).
    static const auto frames = [] {
        auto all = encodeSecond<CG729Encoder>(10, 8000);
        std::vector<std::vector<uint8_t>> speech;
        for (auto& f : all) {
            // Eleven bytes are one prefix byte and the ten bytes of a coded speech frame.
            if (f.size() == 11) {
                speech.push_back(f);
            }
        }
        return speech;
    }();
    return frames;
}

void BM_G729_Wrapper(benchmark::State& state) {
    decodeWithWrapper<CG729Decoder>(state, g729Frames());
}
BENCHMARK(BM_G729_Wrapper);

void BM_G729_Bcg729(benchmark::State& state) {
    const auto& frames = g729Frames();
    bcg729DecoderChannelContextStruct* channel = initBcg729DecoderChannel();
    int16_t pcm[80];
    size_t next = 0;
    for (auto _ : state) {
        // Skips the prefix byte and passes the ten coded bytes, with the erasure, SID and
        // comfort-noise flags off; each call fills 80 samples, 10 ms at 8000 Hz.
        bcg729Decoder(channel, frames[next].data() + 1, 10, 0, 0, 0, pcm);
        benchmark::DoNotOptimize(pcm);
        next = (next + 1) % frames.size();
    }
    closeBcg729DecoderChannel(channel);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_G729_Bcg729);

// Shared by the wrapper and the libavcodec benchmark, which both get these payloads whole, prefix
// handling included.
const std::vector<std::vector<uint8_t>>& g723Frames() {
    static const auto frames = encodeSecond<CG723Encoder>(30, 8000);
    return frames;
}

void BM_G723_Wrapper(benchmark::State& state) {
    decodeWithWrapper<CG723Decoder>(state, g723Frames());
}
BENCHMARK(BM_G723_Wrapper);

// libavcodec on its own: one packet in, one frame out, as the core does per frame.
void decodeWithLibavcodec(benchmark::State& state, AVCodecID id, int rate,
                          const std::vector<std::vector<uint8_t>>& packets) {
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Rate and channel layout must be set before the codec is opened.
    ctx->sample_rate = rate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    avcodec_open2(ctx, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    size_t next = 0;
    for (auto _ : state) {
        const auto& data = packets[next];
        // Allocates the data with the padding libavcodec's readers require. This and the copy are
        // inside the timed loop, so they count in the figure.
        av_new_packet(packet, static_cast<int>(data.size()));
        std::memcpy(packet->data, data.data(), data.size());
        avcodec_send_packet(ctx, packet);
        // Drains the decoder until it has no more output, so that it accepts the next packet.
        while (avcodec_receive_frame(ctx, frame) == 0) {
            benchmark::DoNotOptimize(frame->data[0]);
            av_frame_unref(frame);
        }
        av_packet_unref(packet);
        next = (next + 1) % packets.size();
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    state.SetItemsProcessed(state.iterations());
}

void BM_G723_Libavcodec(benchmark::State& state) {
    decodeWithLibavcodec(state, AV_CODEC_ID_G723_1, 8000, g723Frames());
}
BENCHMARK(BM_G723_Libavcodec);

const std::vector<std::vector<uint8_t>>& g722Type3Frames() {
    static const auto frames = encodeSecond<CG722Encoder<3>>(20, 16000);
    return frames;
}

void BM_G7221_16k_Ours(benchmark::State& state) {
    decodeWithWrapper<CG722Decoder<3>>(state, g722Type3Frames());
}
BENCHMARK(BM_G7221_16k_Ours);

// libavcodec's Siren decoder reads the same 40-byte frames (bytes of each word swapped); it is
// an independent implementation of the transform codec, not what our wrapper adapts.
void BM_G7221_16k_LibavcodecSiren(benchmark::State& state) {
    std::vector<std::vector<uint8_t>> packets;
    for (const auto& f : g722Type3Frames()) {
        // Drops the two prefix bytes, so each payload must hold at least two. Bytes 1 2 3 4 after
        // them become 2 1 4 3, before timing starts.
        std::vector<uint8_t> p(f.begin() + 2, f.end());
        for (size_t i = 0; i + 1 < p.size(); i += 2) {
            std::swap(p[i], p[i + 1]);
        }
        packets.push_back(p);
    }
    decodeWithLibavcodec(state, AV_CODEC_ID_SIREN, 16000, packets);
}
BENCHMARK(BM_G7221_16k_LibavcodecSiren);

void BM_G7221C_32k_Ours(benchmark::State& state) {
    // Each frame covers 640 samples, 20 ms at 32000 Hz, so the second gives 50 frames.
    static const auto frames = encodeSecond<CG722Encoder<1>>(20, 32000);
    decodeWithWrapper<CG722Decoder<1>>(state, frames);
}
BENCHMARK(BM_G7221C_32k_Ours);

}  // namespace
