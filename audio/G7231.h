// G.723.1 speech codec on caller-held records. Frames are 240 samples (30 ms at 8 kHz); packed
// frames are 24, 20, 4 or 1 bytes, told by the two low bits of the first byte. The decoder takes
// both rates (6.3 and 5.3 kbit/s) and the silence frames; the encoder codes 6.3 kbit/s speech
// only.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// Rate selector (1: 6.3 kbit/s, 0: 5.3 kbit/s), high-pass filter, VAD with comfort noise,
// postfilter; a flag is on when its low 16 bits are not zero.
typedef struct G723_OPTIONS {
    int32_t rate;
    int32_t highPass;
    int32_t vad;
    int32_t postFilter;
} G723_OPTIONS;

// Working rate (0: 6.3 kbit/s, 1: 5.3 kbit/s) and the three flags.
typedef struct G723_CODEC {
    int16_t workRate;
    int16_t highPass;
    int16_t vad;
    int16_t postFilter;
} G723_CODEC;

// The records below must be zero-filled before their first initialisation and released with
// g723enc_Release / g723dec_Release before their memory goes.
typedef struct G723_ENCSTATE {
    void* impl;
} G723_ENCSTATE;
typedef struct G723_VADSTATE {
    int32_t reserved;
} G723_VADSTATE;
typedef struct G723_CNGENCSTATE {
    int16_t previousFrameType;
    int16_t seed;
} G723_CNGENCSTATE;
typedef struct G723_DECSTATE {
    void* impl;
    int16_t erasedFrames;  // consecutive erased speech frames, up to 3
} G723_DECSTATE;
typedef struct G723_CNGDECSTATE {
    int16_t previousFrameType;  // 1 speech, 2 SID, 0 untransmitted
    int16_t seed;
} G723_CNGDECSTATE;

extern const int G723_FRAME_LENGTH[4];

// What g723enc_Init answers to a request the encoder cannot serve.
enum { G723_REFUSED = -1 };

// 0 when the encoder codes as asked. G723_REFUSED for 5.3 kbit/s, for voice-activity detection
// (silence frames) or without a working coder: the encoder then sends every frame as
// untransmitted (1 byte).
int g723enc_Init(const G723_OPTIONS* options, G723_CODEC* codec, G723_ENCSTATE* state,
                 G723_VADSTATE* vad, G723_CNGENCSTATE* cng);
int g723enc_Encode(unsigned char* output, int* outputCount, const int16_t* input, int inputCount,
                   G723_CODEC* codec, G723_ENCSTATE* state, G723_VADSTATE* vad,
                   G723_CNGENCSTATE* cng);
void g723enc_Exit(void);
void g723enc_Release(G723_ENCSTATE* state);

int g723dec_Init(const G723_OPTIONS* options, G723_CODEC* codec, G723_DECSTATE* state,
                 G723_CNGDECSTATE* cng);
// lost: nonzero low 16 bits conceal the frame. Returns the 240 samples written.
int g723dec_Decode(int lost, int16_t* output, int* outputCount, const unsigned char* frame,
                   int frameCount, int* consumed, G723_CODEC* codec, G723_DECSTATE* state,
                   G723_CNGDECSTATE* cng);
void g723dec_Exit(void);
void g723dec_Release(G723_DECSTATE* state);

// One frame each way: Acodec_Encode returns the packed length (24, 20, 4 or 1); Acodec_Decode
// writes 240 samples and returns the length the frame's kind bits give.
int Acodec_Encode(unsigned char* output, const int16_t* input, G723_CODEC* codec,
                  G723_ENCSTATE* state, G723_VADSTATE* vad, G723_CNGENCSTATE* cng);
int Acodec_Decode(int lost, int16_t* output, const unsigned char* frame, G723_CODEC* codec,
                  G723_DECSTATE* state, G723_CNGDECSTATE* cng);

// Test-format files: 16-bit samples in (missing ones read as 0; returns the count read) and
// out (rounded half away from zero, clamped); packed frames by their kind bits (Line_Rd gives
// -1 at the end of the file).
int Read_lbc(int16_t* samples, int count, FILE* file);
void Write_lbc(const float* samples, int count, FILE* file);
void Line_Wr(const unsigned char* frame, FILE* file);
int Line_Rd(unsigned char* frame, FILE* file);

#ifdef __cplusplus
}
#endif
