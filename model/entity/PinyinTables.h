#pragma once

#include <cstdint>

// The reading tables of the pinyin matcher, generated at build time from the Mandarin readings
// of the Unicode Han database.
//
// `py_chars`: the toneless syllables ("v" for u with diaeresis), capital first letter, from
// the longest to the shortest; a syllable id is an index into it.
// `pycvt_data`, little-endian, three consecutive parts:
//  A  kPartAWords 32-bit words; character c = code point - 0x4E00 (U+4E00..U+9FA5) lives in
//     word c / 3, in the 10-bit field at bit 10 * (c mod 3): bits 0-8 the first syllable id
//     (511 = no reading), bit 9 set when further readings follow in part B.
//  B  kPartBRecords records of 6 bytes sorted by code point: a 16-bit code point, then 32-bit
//     flags: bits 0-9 an id; bits 10-18 a second id unless bit 19 is set; bits 20-28 a third id
//     unless bit 29 is set; with bit 31 set, bits 0-7 name a list of part C instead.
//  C  kPartCRecords records of 12 bytes: a 16-bit count (at most 5), then five 16-bit ids.
namespace quenda::pinyin {

extern const uint32_t kSyllableCount;
extern const uint32_t kPartAWords;
extern const uint32_t kPartBRecords;
extern const uint32_t kPartCRecords;
extern const char* const py_chars[];
extern const uint8_t pycvt_data[];
extern const uint32_t kPycvtDataSize;

}  // namespace quenda::pinyin
