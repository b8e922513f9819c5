// G.722.1 low-complexity transform codec (16 kHz) with its Annex C (32 kHz), 20 ms frames.
// Coded frames are packed most significant bit first into 16-bit words held in native order.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0, 1, 2: 32 kHz at 24, 32, 48 kbit/s; 3, 4, 5: 16 kHz at 16, 24, 32 kbit/s.
typedef enum G722_TYPE {
    G722_TYPE_C24K = 0,
    G722_TYPE_C32K = 1,
    G722_TYPE_C48K = 2,
    G722_TYPE_16K = 3,
    G722_TYPE_24K = 4,
    G722_TYPE_32K = 5
} G722_TYPE;

typedef struct G722EncHandle G722EncHandle;
typedef struct G722DecHandle G722DecHandle;

G722EncHandle* g722_enc_open(int type);
// Codes one frame; writes the frame size in samples and the coded byte count; returns the
// byte count.
int g722_enc_encode(G722EncHandle* handle, const int16_t* samples, int16_t* words,
                    int* consumedSamples, int* outputBytes);
void g722_enc_close(G722EncHandle* handle);

G722DecHandle* g722_dec_open(int type);
// good: 0 marks the frame lost. Writes the frame's byte length and sample count; returns the
// sample count.
int g722_dec_decode(G722DecHandle* handle, const int16_t* words, int16_t* samples,
                    int* consumedBytes, int* outputSamples, int good);
void g722_dec_close(G722DecHandle* handle);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <vector>

namespace quenda::audio::g7221 {

// One frame as a fresh decoder reads it, before synthesis: its transform coefficients, each
// region's category as the categorisation control set it and the region's standard deviation
// (both in output units), and whether the frame passed the damaged-frame checks. An unknown
// type reads as a refused, empty frame.
struct FrameReading {
    bool accepted = false;
    std::vector<float> coefficients;
    std::vector<int> categories;
    std::vector<float> deviations;
};
FrameReading readFrame(int type, const int16_t* words);

}  // namespace quenda::audio::g7221
#endif
