/*
 * Scrambles short binary records by XOR with a keyed schedule, writes them as hexadecimal text,
 * and reverses both steps. The checksum of a key text seeds an additive feedback generator, whose
 * outputs are added to a table from the settings to form the schedule. The text functions build on
 * the ones with a checksum trailer, and those on one in-place scrambler. The forms without a
 * schedule work on a copy of the shared default, which a lock guards; fcrypt_init must run first
 * for that default to have an effect.
 */
#include "runtime/crypto/Fcrypt.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "runtime/crypto/CipherSettings.h"
#include "runtime/base/HexCoding.h"

namespace quenda {

namespace {

constexpr int kMaxRecord = 1024;   // plain bytes of a record in text form
constexpr int kWorkArea = 1040;    // room for the largest record with its trailer
// Two digits for each of the 1024 record bytes and 4 trailer bytes: 2 * 1028 = 2056.
constexpr size_t kMaxText = 2056;  // hexadecimal digits of the largest encoded record
constexpr int kTrailer = 4;
constexpr int kMaxRandomType = 4;

// The default schedule of the schedule-less forms. It starts out all zero, which scrambles
// nothing, until fcrypt_init derives one.
fcrypt_t _g_fcrypt{};
// Guards _g_fcrypt: calls that copy it share the lock, and fcrypt_init holds it alone while
// replacing it.
std::shared_mutex g_defaultMutex;

// Returns a copy, so the cipher runs without the lock and a concurrent fcrypt_init cannot change
// the schedule halfway through a record.
fcrypt_t defaultSchedule() {
    std::shared_lock lock(g_defaultMutex);
    return _g_fcrypt;
}

// The schedule read as 16-bit little-endian words; the index is taken modulo 256.
uint16_t keyWord(const fcrypt_t* schedule, uint32_t index) {
    // Even indexes take the low half of a word and odd ones the high half: index 257 becomes 1,
    // the high half of words[0]. The modulo keeps i / 2 at 127 or below, inside the 150 words.
    const uint32_t i = index % 256;
    const uint32_t word = schedule->words[i / 2];
    return static_cast<uint16_t>((i & 1) != 0 ? word >> 16 : word & 0xFFFF);
}

// Building the value from single bytes gives the same result on every host byte order and needs no
// alignment.
uint16_t load16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t load32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store32(uint8_t* p, uint32_t v) {
    store16(p, static_cast<uint16_t>(v));
    store16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The checksum trailer: the checksum rotated by 16 bits.
uint32_t trailerOf(const uint8_t* data, size_t length) {
    // A sum of 0x00001234 becomes 0x12340000. Stored little-endian, the low half of the sum is
    // then the last word of the record, the very word that picks where scrambleInPlace starts its
    // walk.
    const uint32_t s = fcrypt_checksum_int(data, length);
    return s << 16 | s >> 16;
}

// Scrambles or descrambles n bytes in place. The last word is XORed with K[n]; the rest of
// the walk starts at K[c + n], where c is the plain last word, so both directions take the
// same path.
void scrambleInPlace(const fcrypt_t* schedule, uint8_t* data, int n, bool decode) {
    // A single byte has no last word, so it skips the branch below and is XORed with the low byte
    // of K[1].
    uint32_t j = static_cast<uint32_t>(n);
    int rest = n;
    if (n >= 2) {
        const uint16_t last = load16(data + n - 2);
        const uint16_t k = keyWord(schedule, static_cast<uint32_t>(n));
        // When decoding, the stored word is still scrambled, so the plain one must be recovered
        // before it can set the start. With n = 4 and a plain last word of 0x0010, that word is
        // XORed with K[4] and the first word with K[20], in both directions.
        const uint16_t plainLast = decode ? static_cast<uint16_t>(last ^ k) : last;
        store16(data + n - 2, static_cast<uint16_t>(last ^ k));
        j = plainLast + static_cast<uint32_t>(n);
        rest = n - 2;
    }
    int i = 0;
    // The last word sits at n - 2 even when n is odd, so an odd length leaves one byte just before
    // it: for n = 5 the walk covers bytes 0 and 1, then byte 2 alone, while bytes 3 and 4 are
    // already done.
    for (; i + 1 < rest; i += 2, ++j) {
        store16(data + i, static_cast<uint16_t>(load16(data + i) ^ keyWord(schedule, j)));
    }
    if (i < rest) {
        data[i] = static_cast<uint8_t>(data[i] ^ (keyWord(schedule, j) & 0xFF));
    }
}

int scramble(const fcrypt_t* schedule, const void* source, int n, void* target, int capacity,
             bool decode) {
    if (schedule == nullptr || n < 0 || capacity < n) {
        return -1;
    }
    // Tested before the pointers, so an empty record succeeds even when source or target is null.
    if (n == 0) {
        return 0;  // nothing to read or write
    }
    if (source == nullptr || target == nullptr) {
        return -1;
    }
    // memmove lets source and target overlap; the scrambling then works on the target alone.
    std::memmove(target, source, static_cast<size_t>(n));
    scrambleInPlace(schedule, static_cast<uint8_t*>(target), n, decode);
    return n;
}

}  // namespace

uint32_t fcrypt_checksum_int(const void* data, size_t length) {
    // A null pointer counts as empty data whatever the length; __fcrypt_init relies on this for an
    // absent key. The sum wraps modulo 2^32.
    if (data == nullptr) {
        return 0;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        sum += load16(p + i);
    }
    if (i < length) {
        sum += p[i];
    }
    return sum;
}

uint16_t fcrypt_checksum_short(const void* data, size_t length) {
    uint32_t sum = fcrypt_checksum_int(data, length);
    // One fold can carry again, hence the loop: 0x1FFFF folds to 0x10000, which folds to 1.
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<uint16_t>(sum);
}

int fcrypt_random(random_data* buf, int32_t* result) {
    if (buf == nullptr || result == nullptr || buf->state == nullptr) {
        return -1;
    }
    int32_t* state = buf->state;
    // Type 0 is a linear congruential generator that uses only state[0]. The other types read fptr
    // and rptr, which fcrypt_srandom must have set before the first call.
    if (buf->rand_type == 0) {
        const uint32_t next = (static_cast<uint32_t>(state[0]) * 1103515245u + 12345u) & 0x7FFFFFFF;
        state[0] = static_cast<int32_t>(next);
        *result = static_cast<int32_t>(next);
        return 0;
    }
    int32_t* fptr = buf->fptr;
    int32_t* rptr = buf->rptr;
    // Added as unsigned so that overflow wraps instead of being undefined. The whole sum goes back
    // into the state, while the result drops its lowest bit and so is never negative.
    const uint32_t sum = static_cast<uint32_t>(*fptr) + static_cast<uint32_t>(*rptr);
    *fptr = static_cast<int32_t>(sum);
    *result = static_cast<int32_t>(sum >> 1);
    // Both pointers step through the state as a ring. They stay a fixed distance apart, so they
    // cannot reach the end in the same step, and rptr needs no test when fptr has just wrapped.
    ++fptr;
    if (fptr >= buf->end_ptr) {
        fptr = state;
        ++rptr;
    } else {
        ++rptr;
        if (rptr >= buf->end_ptr) {
            rptr = state;
        }
    }
    buf->fptr = fptr;
    buf->rptr = rptr;
    return 0;
}

int fcrypt_srandom(uint32_t seed, random_data* buf) {
    // The cast to unsigned turns a negative type into a large number, so one comparison rejects
    // both ends.
    if (buf == nullptr || buf->state == nullptr ||
        static_cast<unsigned>(buf->rand_type) > static_cast<unsigned>(kMaxRandomType)) {
        return -1;
    }
    int32_t* state = buf->state;
    // A zero seed would make every word of the recurrence below zero, so it is replaced by 1 and
    // gives the same sequence as seed 1.
    if (seed == 0) {
        seed = 1;
    }
    state[0] = static_cast<int32_t>(seed);
    if (buf->rand_type == 0) {
        return 0;
    }
    // state[i] = 16807 * state[i-1] mod (2^31 - 1), by Schrage's method to stay within 32 bits.
    int64_t word = static_cast<int32_t>(seed);
    for (int i = 1; i < buf->rand_deg; ++i) {
        // This works because 2147483647 = 16807 * 127773 + 2836. For a word of 127773, hi is 1 and
        // lo is 0, giving -2836, and adding the modulus gives 2147480811, which is 16807 * 127773.
        const int64_t hi = word / 127773;
        const int64_t lo = word % 127773;
        word = 16807 * lo - 2836 * hi;
        if (word < 0) {
            word += 2147483647;
        }
        state[i] = static_cast<int32_t>(word);
    }
    buf->fptr = &state[buf->rand_sep];
    buf->rptr = &state[0];
    // Ten outputs for each state word are thrown away to mix the seed through the state, 310 for
    // the 31 words used here. The pointers must be set first, and the number of rounds is part of
    // the result: changing it changes every schedule.
    for (int k = 0; k < buf->rand_deg * 10; ++k) {
        int32_t discard = 0;
        fcrypt_random(buf, &discard);
    }
    return 0;
}

void __fcrypt_init(fcrypt_t* schedule, const char* key) {
    if (schedule == nullptr) {
        return;
    }
    // A null key has length 0 and checksum 0, so it yields the schedule of seed 1. fcrypt_init and
    // fcrypt_create refuse such keys before they get here.
    const size_t keyLength = key == nullptr ? 0 : std::strlen(key);
    int32_t state[31];
    random_data generator;
    generator.state = state;
    generator.rand_type = 3;
    generator.rand_deg = 31;
    generator.rand_sep = 3;
    generator.end_ptr = state + 31;
    fcrypt_srandom(fcrypt_checksum_int(key, keyLength), &generator);

    // Taken once before the loop, so that all 150 words are built from the same table.
    const CipherSettings settings = CipherSettings::current();
    for (size_t i = 0; i < 150; ++i) {
        int32_t output = 0;
        fcrypt_random(&generator, &output);
        // The addition is unsigned and wraps modulo 2^32. Encoding and decoding sides need the
        // same key and the same table to arrive at equal schedules.
        schedule->words[i] = static_cast<uint32_t>(output) + settings.fcryptRawTable[i];
    }
}

int fcrypt_init(const char* key) {
    if (key == nullptr || key[0] == '\0') {
        return -1;
    }
    // Derived into a local first, so the exclusive lock is held only for the copy.
    fcrypt_t schedule;
    __fcrypt_init(&schedule, key);
    std::unique_lock lock(g_defaultMutex);
    _g_fcrypt = schedule;
    return 0;
}

fcrypt_t* fcrypt_create(const char* key) {
    if (key == nullptr || key[0] == '\0') {
        return nullptr;
    }
    // Running out of memory also gives nullptr, not an exception.
    auto* schedule = new (std::nothrow) fcrypt_t;
    if (schedule != nullptr) {
        __fcrypt_init(schedule, key);
    }
    return schedule;
}

int fcrypt_destroy(fcrypt_t* schedule) {
    if (schedule == nullptr) {
        return -1;
    }
    // The schedule must come from fcrypt_create, since it is released with delete.
    delete schedule;
    return 0;
}

int fcrypt_encode(const fcrypt_t* schedule, const void* source, int n, void* target, int capacity) {
    return scramble(schedule, source, n, target, capacity, false);
}

int fcrypt_encode(const void* source, int n, void* target, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_encode(&schedule, source, n, target, capacity);
}

int fcrypt_decode(const fcrypt_t* schedule, const void* source, int n, void* target, int capacity) {
    return scramble(schedule, source, n, target, capacity, true);
}

int fcrypt_decode(const void* source, int n, void* target, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_decode(&schedule, source, n, target, capacity);
}

int fcrypt_encode_hmac(const fcrypt_t* schedule, const void* source, int n, void* target,
                       int capacity) {
    // The test against INT_MAX - kTrailer comes before n + kTrailer is computed, because that sum
    // could otherwise overflow.
    if (schedule == nullptr || source == nullptr || target == nullptr || n < 0 ||
        n > INT_MAX - kTrailer || capacity < n + kTrailer) {
        return -1;
    }
    auto* out = static_cast<uint8_t*>(target);
    // The data is moved first and the checksum taken from the copy, because writing the trailer
    // may overwrite the source when the areas overlap. Data and trailer are then scrambled as one
    // record of n + 4 bytes.
    std::memmove(out, source, static_cast<size_t>(n));
    store32(out + n, trailerOf(out, static_cast<size_t>(n)));
    scrambleInPlace(schedule, out, n + kTrailer, false);
    return n + kTrailer;
}

int fcrypt_encode_hmac(const void* source, int n, void* target, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_encode_hmac(&schedule, source, n, target, capacity);
}

int fcrypt_decode_hmac(const fcrypt_t* schedule, const void* source, int m, void* target,
                       int capacity) {
    // The capacity must hold all m bytes although only m - 4 are written: a 12-byte record needs
    // room for 12 and yields 8.
    if (schedule == nullptr || source == nullptr || target == nullptr || m < kTrailer ||
        capacity < m) {
        return -1;
    }
    // Descramble aside, so that a record that fails its check leaves the target untouched.
    std::vector<uint8_t> work(static_cast<const uint8_t*>(source),
                              static_cast<const uint8_t*>(source) + m);
    scrambleInPlace(schedule, work.data(), m, true);
    const int n = m - kTrailer;
    if (load32(work.data() + n) != trailerOf(work.data(), static_cast<size_t>(n))) {
        return -2;
    }
    std::memcpy(target, work.data(), static_cast<size_t>(n));
    return n;
}

int fcrypt_decode_hmac(const void* source, int m, void* target, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_decode_hmac(&schedule, source, m, target, capacity);
}

int fcrypt_data_2hstr(const fcrypt_t* schedule, const void* data, int n, char* text, int capacity) {
    if (schedule == nullptr || data == nullptr || text == nullptr || n < 0) {
        return -1;
    }
    // The size limit is tested first, which keeps 2 * (n + kTrailer) far from overflow. For n = 8
    // a capacity of 23 gives -3, 24 gives -1 for the missing terminator, and 25 is enough.
    if (n > kMaxRecord || capacity < 2 * (n + kTrailer)) {
        return -3;
    }
    const int digits = 2 * (n + kTrailer);
    if (capacity < digits + 1) {
        return -1;
    }
    uint8_t work[kWorkArea];
    const int encoded = fcrypt_encode_hmac(schedule, data, n, work, kWorkArea);
    if (encoded < 0) {
        return -1;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < encoded; ++i) {
        text[2 * i] = kDigits[work[i] >> 4];
        text[2 * i + 1] = kDigits[work[i] & 0x0F];
    }
    text[digits] = '\0';
    return digits;
}

int fcrypt_data_2hstr(const void* data, int n, char* text, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_data_2hstr(&schedule, data, n, text, capacity);
}

int fcrypt_hstr_2data(const fcrypt_t* schedule, const char* text, void* data, int capacity) {
    if (schedule == nullptr || text == nullptr || data == nullptr) {
        return -1;
    }
    // Reads at most 2057 characters, just enough to tell that a text is too long without walking
    // to its end.
    const size_t length = strnlen(text, kMaxText + 1);
    if (length > kMaxText) {
        return -3;
    }
    // Digits pair up high digit first; a last odd digit is dropped.
    const auto bytes = HexCoding::decode(std::string_view(text, length));
    if (!bytes) {
        return -2;
    }
    // The caller's capacity is measured against the record with its trailer, so an 8-byte record
    // needs 12 bytes of room here too.
    return fcrypt_decode_hmac(schedule, bytes->data(), static_cast<int>(bytes->size()), data,
                              capacity);
}

int fcrypt_hstr_2data(const char* text, void* data, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_hstr_2data(&schedule, text, data, capacity);
}

int fcrypt_id_2hstr(const fcrypt_t* schedule, uint32_t id1, uint32_t id2, char* text,
                    int capacity) {
    if (schedule == nullptr || text == nullptr) {
        return -1;
    }
    // Both ids are stored little-endian, so a token is the same on every host. The 8 bytes become
    // 24 digits, and the text needs room for 25 characters.
    uint8_t record[8];
    store32(record, id1);
    store32(record + 4, id2);
    return fcrypt_data_2hstr(schedule, record, sizeof record, text, capacity);
}

int fcrypt_id_2hstr(uint32_t id1, uint32_t id2, char* text, int capacity) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_id_2hstr(&schedule, id1, id2, text, capacity);
}

int fcrypt_hstr_2id(const fcrypt_t* schedule, const char* text, uint32_t* id1, uint32_t* id2) {
    // Cleared before any check, so a failure leaves zeros even when only one of the two pointers
    // is present.
    if (id1 != nullptr) {
        *id1 = 0;
    }
    if (id2 != nullptr) {
        *id2 = 0;
    }
    if (id1 == nullptr || id2 == nullptr) {
        return -1;
    }
    // Sized for the largest record rather than 8 bytes, because decoding needs room for the
    // trailer as well. A longer valid record therefore decodes in full and is then refused by its
    // length.
    uint8_t record[kWorkArea];
    if (fcrypt_hstr_2data(schedule, text, record, sizeof record) != 8) {
        return -1;
    }
    *id1 = load32(record);
    *id2 = load32(record + 4);
    return 8;
}

int fcrypt_hstr_2id(const char* text, uint32_t* id1, uint32_t* id2) {
    const fcrypt_t schedule = defaultSchedule();
    return fcrypt_hstr_2id(&schedule, text, id1, id2);
}

}  // namespace quenda
