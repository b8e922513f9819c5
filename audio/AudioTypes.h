// Codec configurations of the voice library (AUDIOTYPE): the value of a voice record's type.
#pragma once

#include <stdint.h>

typedef uint32_t AUDIOTYPE;

enum {
    AUDIOTYPE_G711A = 0,              // G.711 A-law, 8 kHz, 30 ms
    AUDIOTYPE_G723 = 1,               // G.723.1 6.3 kbit/s with Annex A, 30 ms
    AUDIOTYPE_G729AB = 2,             // G.729 Annex A with Annex B, 10 ms
    AUDIOTYPE_G722_16K = 3,           // G.722.1 at 16 kbit/s, 16 kHz, 20 ms
    AUDIOTYPE_G722_24K = 4,           // G.722.1 at 24 kbit/s
    AUDIOTYPE_G722_32K = 5,           // G.722.1 at 32 kbit/s
    AUDIOTYPE_G722C_24K = 6,          // G.722.1 Annex C at 24 kbit/s, 32 kHz, 20 ms
    AUDIOTYPE_G722C_32K = 7,          // G.722.1 Annex C at 32 kbit/s
    AUDIOTYPE_G722C_48K = 8,          // G.722.1 Annex C at 48 kbit/s
    AUDIOTYPE_G711A_STEREO = 9,       // two channels of type 0
    AUDIOTYPE_G722_24K_STEREO = 10,   // two channels of type 4
    AUDIOTYPE_G722C_32K_STEREO = 11,  // two channels of type 7
    AUDIOTYPE_CNG = 12                // marks a comfort-noise record
};
