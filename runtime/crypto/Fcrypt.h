#pragma once

#include <cstddef>
#include <cstdint>

// The identifier cipher: a keyed scrambler that turns a short binary record into lower-case
// hexadecimal text with a checksum trailer, and back. Plain functions with integer results:
// -1 bad argument or no room, -2 checksum mismatch or bad digit, -3 too long. Each function
// that takes a schedule also exists without it, working on the default schedule that
// fcrypt_init sets.
namespace quenda {

// A key schedule: 150 words derived from a key text. The cipher reads them as 300 16-bit
// little-endian words, of which the first 256 are used.
struct fcrypt_t {
    uint32_t words[150];
};

// The state of the additive feedback generator that derives schedules (the layout of glibc's
// reentrant random generator). `state` points at `rand_deg` words owned by the caller.
struct random_data {
    int32_t* fptr = nullptr;
    int32_t* rptr = nullptr;
    int32_t* state = nullptr;
    int rand_type = 0;
    int rand_deg = 0;
    int rand_sep = 0;
    int32_t* end_ptr = nullptr;
};

// Sum of the data read as 16-bit little-endian words, plus the last byte when the length is odd.
uint32_t fcrypt_checksum_int(const void* data, size_t length);
// The same sum folded to 16 bits.
uint16_t fcrypt_checksum_short(const void* data, size_t length);

// 0 and the next output; -1 when an argument is absent.
int fcrypt_random(random_data* buf, int32_t* result);
// 0 after seeding; -1 when the state is absent or its type is not 0 to 4.
int fcrypt_srandom(uint32_t seed, random_data* buf);

// Fills the schedule with the one derived from the key text.
void __fcrypt_init(fcrypt_t* schedule, const char* key);
// Derives the default schedule: 0, or -1 for an absent or empty key. The only function that is
// not reentrant: it replaces the schedule the schedule-less functions use.
int fcrypt_init(const char* key);
// A new schedule the caller owns (release with fcrypt_destroy); nullptr for an absent or empty
// key.
fcrypt_t* fcrypt_create(const char* key);
int fcrypt_destroy(fcrypt_t* schedule);

// Scrambles n bytes from source to target (they may be the same area): n, or -1 when the
// schedule is absent or the capacity is below n.
int fcrypt_encode(const fcrypt_t* schedule, const void* source, int n, void* target, int capacity);
int fcrypt_encode(const void* source, int n, void* target, int capacity);
int fcrypt_decode(const fcrypt_t* schedule, const void* source, int n, void* target, int capacity);
int fcrypt_decode(const void* source, int n, void* target, int capacity);

// The n bytes and their 4-byte checksum trailer, scrambled: n + 4, or -1.
int fcrypt_encode_hmac(const fcrypt_t* schedule, const void* source, int n, void* target,
                       int capacity);
int fcrypt_encode_hmac(const void* source, int n, void* target, int capacity);
// The inverse: m - 4 plain bytes when the trailer matches; -2 when it does not; -1 for a bad
// argument, m below 4 or a capacity below m. The target is written only on success.
int fcrypt_decode_hmac(const fcrypt_t* schedule, const void* source, int m, void* target,
                       int capacity);
int fcrypt_decode_hmac(const void* source, int m, void* target, int capacity);

// The lower-case hexadecimal text of the encoded record and a terminating zero: 2(n + 4);
// -3 when n is above 1024 or the capacity is below 2(n + 4); -1 for absent arguments or no
// room for the terminator.
int fcrypt_data_2hstr(const fcrypt_t* schedule, const void* data, int n, char* text, int capacity);
int fcrypt_data_2hstr(const void* data, int n, char* text, int capacity);
// The record back from its text (digits of either case): the result of fcrypt_decode_hmac;
// -1 for absent arguments, -3 for a text longer than 2056 characters, -2 for a non-digit.
int fcrypt_hstr_2data(const fcrypt_t* schedule, const char* text, void* data, int capacity);
int fcrypt_hstr_2data(const char* text, void* data, int capacity);
// The token of the 8-byte record id1, id2 (each 32-bit little-endian).
int fcrypt_id_2hstr(const fcrypt_t* schedule, uint32_t id1, uint32_t id2, char* text, int capacity);
int fcrypt_id_2hstr(uint32_t id1, uint32_t id2, char* text, int capacity);
// 8 with both ids set when the text decodes to exactly 8 bytes; -1 otherwise (ids set to 0).
int fcrypt_hstr_2id(const fcrypt_t* schedule, const char* text, uint32_t* id1, uint32_t* id2);
int fcrypt_hstr_2id(const char* text, uint32_t* id1, uint32_t* id2);

}  // namespace quenda
