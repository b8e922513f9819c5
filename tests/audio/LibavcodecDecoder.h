// libavcodec's own decoder of a codec, as an independent reference for our coded frames.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>
#include <vector>

namespace quenda::audio::test {

// Wraps one libavcodec decoder for mono packets. The constructor looks up and opens the codec, and
// a failure at either step leaves the context null, which usable() reports. Check usable() before
// calling decode(), which passes the context straight to libavcodec. The packet and frame are
// allocated once and reused by each decode() call.
class LibavcodecDecoder {
  public:
    LibavcodecDecoder(AVCodecID id, int sampleRate) {
        const AVCodec* codec = avcodec_find_decoder(id);
        if (codec == nullptr) {
            return;
        }
        context_ = avcodec_alloc_context3(codec);
        context_->sample_rate = sampleRate;
        av_channel_layout_default(&context_->ch_layout, 1);
        if (avcodec_open2(context_, codec, nullptr) != 0) {
            avcodec_free_context(&context_);
        }
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    // These free functions accept a pointer to null, so a constructor that returned early needs no
    // special case.
    ~LibavcodecDecoder() {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&context_);
    }
    LibavcodecDecoder(const LibavcodecDecoder&) = delete;
    LibavcodecDecoder& operator=(const LibavcodecDecoder&) = delete;

    bool usable() const { return context_ != nullptr; }

    // Decodes one packet and appends its samples (16-bit or float, mono) to `out`; false when
    // the decoder refuses the packet.
    bool decode(const uint8_t* data, size_t size, std::vector<float>& out) {
        // Allocates the zeroed padding that libavcodec expects after the payload, which the
        // caller's buffer need not have.
        if (av_new_packet(packet_, static_cast<int>(size)) != 0) {
            return false;
        }
        std::memcpy(packet_->data, data, size);
        bool accepted = avcodec_send_packet(context_, packet_) == 0;
        av_packet_unref(packet_);
        // One packet may yield no frame or several, so this drains until the decoder has nothing
        // more to give.
        while (accepted && avcodec_receive_frame(context_, frame_) == 0) {
            for (int i = 0; i < frame_->nb_samples; ++i) {
                if (frame_->format == AV_SAMPLE_FMT_FLT || frame_->format == AV_SAMPLE_FMT_FLTP) {
                    out.push_back(reinterpret_cast<const float*>(frame_->data[0])[i]);
                } else {
                    // Integer samples are not scaled: 16-bit 1000 becomes 1000.0f.
                    out.push_back(reinterpret_cast<const int16_t*>(frame_->data[0])[i]);
                }
            }
            av_frame_unref(frame_);
        }
        return accepted;
    }

  private:
    AVCodecContext* context_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

}  // namespace quenda::audio::test
