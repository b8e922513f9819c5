// G.729 Annex A speech codec with Annex B VAD, DTX and comfort noise, on caller-held contexts.
// Frames are 80 samples (10 ms at 8 kHz) of floats on the 16-bit scale; coded frames are
// 10 bytes (speech), 2 bytes (SID) or 0 bytes (untransmitted), bits most significant first.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

int G729AB_SizeofEncoderContext(void);
int G729AB_SizeofDecoderContext(void);

// The context must be zero-filled before its first initialisation.
int G729AB_InitEncoderContext(void* context);
int G729AB_InitDecoderContext(void* context);
// Releases what an initialised context holds; call before freeing its memory.
void G729AB_ExitEncoderContext(void* context);
void G729AB_ExitDecoderContext(void* context);

int G729AB_SetVADOption(void* context, unsigned int option);
int G729AB_GetVADOption(void* context, int* option);

int G729AB_EncodeFrame(void* context, const float* input, unsigned char* output,
                       int16_t* byteCount);
// lost: 1 marks the frame lost; every other value means present.
int G729AB_DecodeFrame(void* context, const unsigned char* coded, float* output, int16_t byteCount,
                       int lost);

// Serial test-format helpers: one frame of bit words into the 11 speech parameters (plus the
// erasure flag in parm[0]); returns 0 at the end of the file.
int read_frame(FILE* file, int16_t* parm);
void g729a_fwrite16(const float* samples, int count, FILE* file);

#ifdef __cplusplus
}
#endif
