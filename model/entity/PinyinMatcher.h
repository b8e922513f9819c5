#pragma once

#include <atomic>
#include <cstdint>

// Matching a search text typed in Latin letters (or Chinese characters) against a name written
// in Chinese characters, Latin letters or both. Each Chinese character of the name may be
// matched by any prefix of any of its toneless Mandarin readings; characters of the name may be
// skipped. Plain functions over the read-only reading tables: any number of threads may match
// at once.
namespace quenda {

// Names are matched over at most this many UTF-16 units.
inline constexpr int kPinyinMaxNameLength = 30;
// A character has at most this many readings.
inline constexpr int kPinyinMaxReadings = 6;

// One character of the name being matched.
struct s_unichrs_node {
    char16_t character = 0;
    uint8_t position = 0;
    uint8_t readingCount = 1;  // 1 for a literal character
    uint8_t literal = 0;       // 1: no reading, compared unchanged
    // The reading texts in table order (static texts of the syllable table); null for a literal.
    const char* readings[kPinyinMaxReadings] = {};
};

// How one character of the name took part in a match.
struct s_unichrs_match {
    uint8_t length = 0;   // search-text units consumed; 0 when it took no part
    uint8_t kind = 0;     // 1 = literally, 2 = by a reading prefix
    uint8_t reading = 0;  // index of the reading used
};

// The score of the search text against the name (0: no match, otherwise at least 2). On a match,
// flags[i] (i = 0..29) is 1 when character i of the name consumed part of the search text.
// Both texts are zero-terminated; `flags` holds at least 30 bytes.
int match_UniChr_BypinyinChar(const char16_t* name, const char16_t* search, uint8_t* flags);
// The same for zero-terminated 32-bit texts (at most 30 units of each are used).
int match_UniChr_BypinyinChar_jni(const int32_t* name, const int32_t* search, uint8_t* flags);

// The syllable ids of a character's readings, in table order, into `ids` (room for 6); answers
// how many were written (0-6).
int get_pinyinId_ByUniChr(char16_t character, uint16_t* ids);
// Copies the text of a syllable id into `buffer` (room for 7 bytes) and terminates it; an
// unknown id gives an empty text.
void get_pinyinChar_BypinyinId(int id, char* buffer);

// Accepts a size from 30 to 256 into newNMaxPinyinLength and answers 0; -1 otherwise.
int init_pinyin_search_buffer_size(int size);
extern std::atomic<int> newNMaxPinyinLength;

// A digit or lower-case letter unchanged, an upper-case letter in lower case, 0 otherwise.
char16_t internal_get_enchar(char16_t unit);
// Equality of two units after folding A-Z to lower case.
bool internal_basic_check(char16_t a, char16_t b);

// Fills one node per unit of the name (at most 30); answers the number filled.
int internal_prepro_unichar(const char16_t* name, s_unichrs_node* nodes);
// The candidate matches of one character with the search text at the current position (room
// for 6 records); answers their number.
int internal_match_uniNode(const s_unichrs_node& node, const char16_t* search,
                           s_unichrs_match* candidates);
// Nonzero when the rest of the search text fits the name from `node` on (`nodesLeft` nodes);
// records each character's part in `matches` (one record per node from `node` on).
int internal_recursion_uniNode(const char16_t* search, const s_unichrs_node* node, int nodesLeft,
                               s_unichrs_match* matches);
// Releases what the nodes hold; answers 0.
int internal_free_unichrs_node(s_unichrs_node* nodes, int count);

}  // namespace quenda
