// G.711 companding (A-law and mu-law) and the library's time and random utilities.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

unsigned char linear2alaw(int16_t pcm);
int16_t alaw2linear(unsigned char alaw);
unsigned char linear2ulaw(int16_t pcm);
int16_t ulaw2linear(unsigned char ulaw);
unsigned char alaw2ulaw(unsigned char alaw);
unsigned char ulaw2alaw(unsigned char ulaw);

// The library keeps no running local clock: always 0, so that arrival-time jitter tracking
// never engages and converting a file gives the same result however fast it runs.
uint32_t CountTicks(void);
// The C library's next pseudo-random value; the generator is seeded with the time once.
int RandomTick(void);

#ifdef __cplusplus
}
#endif
