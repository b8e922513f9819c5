/*
 * Scores a typed text against a name by spelling the name's characters out as toneless syllables
 * and letting each take a prefix of one of them. The name becomes an array of nodes, with readings
 * looked up in the packed table. A backtracking search then spreads the text over the nodes from
 * left to right, and is repeated behind each hit to mark further occurrences. The resulting
 * per-character records give both the score and the flags. Working state lives on the stack or in
 * a table made for each search, so concurrent matches share just the read-only tables.
 */
#include "model/entity/PinyinMatcher.h"

#include <cstring>
#include <vector>

#include "model/entity/PinyinTables.h"

namespace quenda {

std::atomic<int> newNMaxPinyinLength{kPinyinMaxNameLength};

namespace {

constexpr uint32_t kFirstA = 0x4E00;
constexpr uint32_t kLastA = 0x9FA5;
constexpr uint32_t kNoReading = 511;

// Assembled byte by byte, so neither host byte order nor alignment matters: the flags of a part B
// record start at offset 2 of a 6-byte record.
uint32_t read16(const uint8_t* p) {
    return p[0] | (uint32_t{p[1]} << 8);
}
uint32_t read32(const uint8_t* p) {
    return read16(p) | (read16(p + 2) << 16);
}

// Touches A-Z alone. It is what lets lower-case input meet the table's syllables, which begin with
// a capital.
char16_t fold(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

// Remembers which (character, search position) continuations already failed, so that the
// backtracking never explores one twice; the result of a continuation depends on nothing else.
struct FitState {
    const char16_t* searchStart;
    size_t searchLength;
    const s_unichrs_node* firstNode;
    std::vector<uint8_t> failed;

    bool hasFailed(const s_unichrs_node* node, const char16_t* search) const {
        return failed[index(node, search)] != 0;
    }
    void markFailed(const s_unichrs_node* node, const char16_t* search) {
        failed[index(node, search)] = 1;
    }
    // One row per node, one column per search position. With a 4-unit text, node 2 at position 3
    // is entry 2 * 5 + 3 = 13. The extra column keeps the entry for position 0 valid when the text
    // is empty.
    size_t index(const s_unichrs_node* node, const char16_t* search) const {
        return static_cast<size_t>(node - firstNode) * (searchLength + 1) +
               static_cast<size_t>(search - searchStart);
    }
};

// Depth-first: the current character takes as much text as it can, then less, and is skipped last.
// The records are written while returning from a success, so a failed call leaves `matches`
// untouched. `nodesLeft` need not be part of the memo key because it is fixed by `node`.
int fit(FitState& state, const char16_t* search, const s_unichrs_node* node, int nodesLeft,
        s_unichrs_match* matches) {
    if (state.hasFailed(node, search)) {
        return 0;
    }
    s_unichrs_match candidates[kPinyinMaxReadings];
    const int count = internal_match_uniNode(*node, search, candidates);
    // Indexed by prefix length, not by reading. Readings with a common prefix offer the same
    // lengths, and what follows depends on the length alone, so the earlier reading gets the
    // credit. The size suffices because the table generator drops syllables over six letters.
    bool tried[kPinyinMaxReadings + 1] = {};
    for (int i = 0; i < count; ++i) {
        // Shorter prefixes matter when the next character needs the letters: for Fang + Gang and
        // "fangang", taking "fang" leaves "ang", which fails, while "fan" leaves "gang", which
        // fits.
        for (int length = candidates[i].length; length >= 1; --length) {
            if (tried[length]) {
                continue;
            }
            tried[length] = true;
            const s_unichrs_match match{static_cast<uint8_t>(length), candidates[i].kind,
                                        candidates[i].reading};
            if (search[length] == 0) {
                matches[0] = match;
                // The text is used up, so the remaining characters took no part; clearing them
                // makes every record valid whatever the array held before.
                for (int later = 1; later < nodesLeft; ++later) {
                    matches[later] = s_unichrs_match{};
                }
                return 1;
            }
            if (nodesLeft > 1 &&
                fit(state, search + length, node + 1, nodesLeft - 1, matches + 1)) {
                matches[0] = match;
                return 1;
            }
        }
    }
    if (nodesLeft > 1 && fit(state, search, node + 1, nodesLeft - 1, matches + 1)) {
        matches[0] = s_unichrs_match{};
        return 1;
    }
    state.markFailed(node, search);
    return 0;
}

int fitFrom(const char16_t* search, const s_unichrs_node* node, int nodesLeft,
            s_unichrs_match* matches) {
    if (nodesLeft <= 0) {
        return 0;
    }
    // The memo's indexes are relative to this node and this text, so each start gets a fresh
    // table.
    size_t length = 0;
    while (search[length] != 0) {
        ++length;
    }
    FitState state{search, length, node,
                   std::vector<uint8_t>(static_cast<size_t>(nodesLeft) * (length + 1), 0)};
    return fit(state, search, node, nodesLeft, matches);
}

}  // namespace

int get_pinyinId_ByUniChr(char16_t character, uint16_t* ids) {
    const uint32_t cp = character;
    int written = 0;
    // Characters outside part A's range can have readings in part B alone, so the search there is
    // the default.
    bool lookFurther = true;
    if (cp >= kFirstA && cp <= kLastA) {
        const uint32_t c = cp - kFirstA;
        // For example U+4E07 gives c = 7: word 2, field at bit 10.
        const uint32_t word = read32(pinyin::pycvt_data + 4 * (c / 3));
        const uint32_t field = (word >> (10 * (c % 3))) & 0x3FF;
        // The generator refuses 511 or more syllables, so the "no reading" id 511 fails this test
        // too.
        if ((field & 0x1FF) < pinyin::kSyllableCount) {
            ids[written++] = static_cast<uint16_t>(field & 0x1FF);
        }
        lookFurther = (field & 0x200) != 0;
    }
    if (!lookFurther) {
        return written;
    }
    const uint8_t* partB = pinyin::pycvt_data + 4 * pinyin::kPartAWords;
    const uint8_t* partC = partB + 6 * pinyin::kPartBRecords;
    uint32_t low = 0;
    uint32_t high = pinyin::kPartBRecords;
    // Halves the range [low, high); it relies on part B being sorted by code point. A character
    // without a record falls out with what part A gave.
    while (low < high) {
        const uint32_t mid = (low + high) / 2;
        const uint32_t key = read16(partB + 6 * mid);
        if (key < cp) {
            low = mid + 1;
        } else if (key > cp) {
            high = mid;
        } else {
            const uint32_t flags = read32(partB + 6 * mid + 2);
            auto append = [&](uint32_t id) {
                if (id < pinyin::kSyllableCount && id != kNoReading &&
                    written < kPinyinMaxReadings) {
                    ids[written++] = static_cast<uint16_t>(id);
                }
            };
            // Up to three ids sit in the flags themselves. A lone id 7 is stored as 7 with bits 19
            // and 29 set, and both further appends are skipped.
            if ((flags & 0x80000000u) == 0) {
                append(flags & 0x3FF);
                if ((flags & (1u << 19)) == 0)
                    append((flags >> 10) & 0x1FF);
                if ((flags & (1u << 29)) == 0)
                    append((flags >> 20) & 0x1FF);
            } else if ((flags & 0xFF) < pinyin::kPartCRecords) {
                const uint8_t* list = partC + 12 * (flags & 0xFF);
                const uint32_t count = read16(list);
                for (uint32_t i = 0; i < count && i < 5; ++i) {
                    append(read16(list + 2 + 2 * i));
                }
            }
            break;
        }
    }
    return written;
}

void get_pinyinChar_BypinyinId(int id, char* buffer) {
    buffer[0] = 0;
    if (id >= 0 && static_cast<uint32_t>(id) < pinyin::kSyllableCount) {
        // At most six letters plus the terminator, hence the 7 bytes the caller must provide.
        std::strcpy(buffer, pinyin::py_chars[id]);
    }
}

int init_pinyin_search_buffer_size(int size) {
    if (size < 30 || size > 256) {
        return -1;
    }
    newNMaxPinyinLength = size;
    return 0;
}

char16_t internal_get_enchar(char16_t unit) {
    if ((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z')) {
        return unit;
    }
    if (unit >= u'A' && unit <= u'Z') {
        return fold(unit);
    }
    return 0;
}

bool internal_basic_check(char16_t a, char16_t b) {
    return fold(a) == fold(b);
}

int internal_prepro_unichar(const char16_t* name, s_unichrs_node* nodes) {
    int count = 0;
    for (; count < kPinyinMaxNameLength && name[count] != 0; ++count) {
        s_unichrs_node& node = nodes[count];
        node = s_unichrs_node{};
        node.character = name[count];
        node.position = static_cast<uint8_t>(count);
        uint16_t ids[kPinyinMaxReadings];
        const int readings = get_pinyinId_ByUniChr(name[count], ids);
        // A literal node keeps null readings although its count is 1, so `literal` has to be
        // tested before the readings are walked.
        if (readings == 0) {
            node.literal = 1;
            node.readingCount = 1;
        } else {
            node.readingCount = static_cast<uint8_t>(readings);
            for (int i = 0; i < readings; ++i) {
                node.readings[i] = pinyin::py_chars[ids[i]];
            }
        }
    }
    return count;
}

int internal_match_uniNode(const s_unichrs_node& node, const char16_t* search,
                           s_unichrs_match* candidates) {
    int count = 0;
    // Latin input is compared with the readings, other input with the character itself. Each
    // reading yields its longest common prefix: for a character read Le and Yue, "yu" gives one
    // candidate, length 2 from reading 1. The shorter prefixes are left to `fit`.
    if (!node.literal && search[0] < 128) {
        for (int r = 0; r < node.readingCount; ++r) {
            const char* reading = node.readings[r];
            int length = 0;
            while (reading[length] != 0 && search[length] != 0 &&
                   internal_basic_check(static_cast<char16_t>(reading[length]), search[length])) {
                ++length;
            }
            if (length >= 1) {
                candidates[count++] =
                    s_unichrs_match{static_cast<uint8_t>(length), 2, static_cast<uint8_t>(r)};
            }
        }
        return count;
    }
    if (search[0] != 0 && internal_basic_check(node.character, search[0])) {
        candidates[count++] = s_unichrs_match{1, 1, 0};
    }
    return count;
}

int internal_recursion_uniNode(const char16_t* search, const s_unichrs_node* node, int nodesLeft,
                               s_unichrs_match* matches) {
    return fitFrom(search, node, nodesLeft, matches);
}

int internal_free_unichrs_node(s_unichrs_node* nodes, int count) {
    // The readings are the syllable table's own texts: nothing to release but the references.
    for (int i = 0; i < count; ++i) {
        for (const char*& reading : nodes[i].readings) {
            reading = nullptr;
        }
    }
    return 0;
}

int match_UniChr_BypinyinChar(const char16_t* name, const char16_t* search, uint8_t* flags) {
    s_unichrs_node nodes[kPinyinMaxNameLength];
    s_unichrs_match matches[kPinyinMaxNameLength];
    const int count = internal_prepro_unichar(name, nodes);
    // On each return of 0 `flags` is left unwritten, so callers may read it only after a nonzero
    // score.
    if (count == 0 || search[0] == 0) {
        internal_free_unichrs_node(nodes, count);
        return 0;
    }
    if (!internal_recursion_uniNode(search, nodes, count, matches)) {
        internal_free_unichrs_node(nodes, count);
        return 0;
    }
    // Every further non-overlapping occurrence, left to right.
    for (;;) {
        int last = -1;
        for (int i = count - 1; i >= 0; --i) {
            if (matches[i].length > 0) {
                last = i;
                break;
            }
        }
        // A successful fit uses at least one character, so `next` grows each round and the loop
        // ends. The separate `attempt` array keeps the earlier records intact when no further
        // occurrence is found.
        const int next = last + 1;
        if (next >= count) {
            break;
        }
        s_unichrs_match attempt[kPinyinMaxNameLength];
        if (!internal_recursion_uniNode(search, nodes + next, count - next, attempt)) {
            break;
        }
        for (int i = next; i < count; ++i) {
            matches[i] = attempt[i - next];
        }
    }

    // Rewards long prefixes, the first and last character, and neighbours matched together;
    // skipped characters cost 3. For Zhang San, "zs" scores 2 + (20 + 20) + (20 + 3 + 3) = 68,
    // while "s" scores 2 - 3 + (20 + 3) = 22.
    int score = 2;
    for (int i = 0; i < count; ++i) {
        const int length = matches[i].length;
        if (length == 0) {
            score -= 3;
            continue;
        }
        score += 15 + 5 * length;
        if (i == 0)
            score += 20;
        if (i == count - 1)
            score += 3;
        if (i > 0 && matches[i - 1].length > 0)
            score += 3;
    }
    internal_free_unichrs_node(nodes, count);
    for (int i = 0; i < kPinyinMaxNameLength; ++i) {
        flags[i] = i < count && matches[i].length > 0 ? 1 : 0;
    }
    // Many skipped characters can push the sum below zero; the floor keeps a weak match distinct
    // from 0, which means no match.
    return score < 2 ? 2 : score;
}

int match_UniChr_BypinyinChar_jni(const int32_t* name, const int32_t* search, uint8_t* flags) {
    // The zeroed extra element terminates a text cut at 30 units. Each input element becomes one
    // UTF-16 unit, keeping its low 16 bits.
    char16_t name16[kPinyinMaxNameLength + 1] = {};
    char16_t search16[kPinyinMaxNameLength + 1] = {};
    for (int i = 0; i < kPinyinMaxNameLength && name[i] != 0; ++i) {
        name16[i] = static_cast<char16_t>(name[i]);
    }
    for (int i = 0; i < kPinyinMaxNameLength && search[i] != 0; ++i) {
        search16[i] = static_cast<char16_t>(search[i]);
    }
    return match_UniChr_BypinyinChar(name16, search16, flags);
}

}  // namespace quenda
