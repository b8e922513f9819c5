/*
 * Tests a keyed scrambler from its building blocks upwards: the random generator, the checksums,
 * raw scrambling, the checksum trailer, hexadecimal records and the identifier tokens made from
 * them. The last two tests cover a separate code that packs a uid and a name into hexadecimal
 * digits. Several tests build their own schedule from a key, while DefaultScheduleFollowsInit uses
 * the calls without a schedule and so has to run fcrypt_init first. The generator test compares
 * against initstate_r and random_r, so it needs a C library that offers them.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/crypto/CipherSettings.h"
#include "runtime/crypto/Fcrypt.h"
#include "runtime/crypto/KrCryptUcryptUtil.h"
#include "runtime/crypto/UserUrlCode.h"

namespace quenda {
namespace {

// Lets unique_ptr free a schedule through fcrypt_destroy. unique_ptr skips the deleter for a null
// pointer, so a failed fcrypt_create does not reach it.
struct ScheduleDeleter {
    void operator()(fcrypt_t* s) const { fcrypt_destroy(s); }
};
using Schedule = std::unique_ptr<fcrypt_t, ScheduleDeleter>;

// The expected tokens for id 42 and 0xFFFFFFFF below belong to this key, so changing the default
// key breaks them.
const std::string kKey(CipherSettings::kDefaultFriendListKey);

TEST(IdentifierCipher, GeneratorMatchesGlibcRandom) {
    // Zero and seeds with the top bit set are included because the state words are signed 32-bit
    // values.
    for (uint32_t seed : {0u, 1u, 12345u, 0x7FFFFFFFu, 0x80000001u, 0xFFFFFFFFu}) {
        // glibc's own reentrant generator: 128 bytes of state select type 3 (31 words).
        char glibcState[128];
        ::random_data glibc{};
        // initstate_r requires the structure to be zeroed beforehand, hence the braces above and a
        // new one for each seed.
        ASSERT_EQ(initstate_r(seed, glibcState, sizeof glibcState, &glibc), 0);

        // glibc's 128 bytes are 32 words, one of which it keeps for its own bookkeeping, so 31
        // words are enough here.
        int32_t words[31];
        random_data ours;
        ours.state = words;
        ours.rand_type = 3;
        ours.rand_deg = 31;
        ours.rand_sep = 3;
        // One past the last word, the point at which the generator's pointers wrap to the start.
        ours.end_ptr = words + 31;
        ASSERT_EQ(fcrypt_srandom(seed, &ours), 0);
        // A thousand outputs go round the 31 words about 32 times, so wrapping is compared too.
        for (int i = 0; i < 1000; ++i) {
            int32_t expected = 0;
            int32_t actual = 0;
            random_r(&glibc, &expected);
            ASSERT_EQ(fcrypt_random(&ours, &actual), 0);
            ASSERT_EQ(actual, expected) << "seed " << seed << " output " << i;
        }
    }
    // The plain linear congruential type.
    char glibcState[8];
    ::random_data glibc{};
    // Eight bytes is the smallest state glibc accepts and selects its type 0, which needs a single
    // word.
    ASSERT_EQ(initstate_r(99, glibcState, sizeof glibcState, &glibc), 0);
    int32_t word = 0;
    random_data ours;
    ours.state = &word;
    ASSERT_EQ(fcrypt_srandom(99, &ours), 0);
    for (int i = 0; i < 100; ++i) {
        int32_t expected = 0;
        int32_t actual = 0;
        random_r(&glibc, &expected);
        fcrypt_random(&ours, &actual);
        ASSERT_EQ(actual, expected);
    }

    // glibc's types run from 0 to 4, so 5 is the first value out of range.
    ours.rand_type = 5;
    EXPECT_EQ(fcrypt_srandom(1, &ours), -1);
    EXPECT_EQ(fcrypt_srandom(1, nullptr), -1);
    EXPECT_EQ(fcrypt_random(nullptr, &word), -1);
}

TEST(IdentifierCipher, Checksums) {
    const uint8_t odd[] = {0x01, 0x02, 0x03};
    // Bytes are summed as little-endian 16-bit words and an odd last byte counts by itself: 01 02
    // gives 0x0201, 03 gives 0x0003, together 0x0204.
    EXPECT_EQ(fcrypt_checksum_int(odd, 3), 0x0201u + 0x03u);
    const uint8_t ones[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Four words of 0xFFFF add up to 0x3FFFC. The int form keeps the carries, while the short form
    // folds them back into 16 bits.
    EXPECT_EQ(fcrypt_checksum_int(ones, 8), 0x3FFFCu);
    EXPECT_EQ(fcrypt_checksum_short(ones, 8), 0xFFFFu);  // 0xFFFC + 3
    EXPECT_EQ(fcrypt_checksum_short(odd, 3), 0x0204u);
}

TEST(IdentifierCipher, ScramblingEdgesAndRoundTrips) {
    const Schedule schedule(fcrypt_create(kKey.c_str()));
    ASSERT_TRUE(schedule);

    // One byte is XORed with the low byte of K[1], the high half of the first word.
    const uint8_t one = 0x5A;
    uint8_t out = 0;
    ASSERT_EQ(fcrypt_encode(schedule.get(), &one, 1, &out, 1), 1);
    EXPECT_EQ(out, static_cast<uint8_t>(0x5A ^ ((schedule->words[0] >> 16) & 0xFF)));
    uint8_t untouched = 0x77;
    // Length zero succeeds with 0 even though there is no output room, unlike the -1 for a buffer
    // that is too small.
    EXPECT_EQ(fcrypt_encode(schedule.get(), &one, 0, &untouched, 0), 0);
    EXPECT_EQ(untouched, 0x77);

    std::mt19937 rng(7);
    // Lengths 0 to 41 take in the empty buffer and every possible tail after whole 4-byte or
    // 8-byte groups.
    for (int n = 0; n <= 41; ++n) {
        std::vector<uint8_t> plain(static_cast<size_t>(n));
        for (auto& b : plain) {
            b = static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> data = plain;
        ASSERT_EQ(fcrypt_encode(schedule.get(), data.data(), n, data.data(), n), n);  // in place
        // A very short buffer could come out unchanged by chance, so a difference is only demanded
        // from four bytes on.
        if (n >= 4) {
            EXPECT_NE(data, plain);
        }
        // The spare byte gives the decoder a real buffer when n is 0. It is cut off again before
        // the comparison, because vectors of different sizes are unequal.
        std::vector<uint8_t> back(static_cast<size_t>(n) + 1);
        ASSERT_EQ(fcrypt_decode(schedule.get(), data.data(), n, back.data(), n), n);
        back.resize(static_cast<size_t>(n));
        EXPECT_EQ(back, plain) << n;
    }
    uint8_t small[2];
    EXPECT_EQ(fcrypt_encode(schedule.get(), small, 2, small, 1), -1);
    EXPECT_EQ(fcrypt_encode(nullptr, small, 2, small, 2), -1);
}

TEST(IdentifierCipher, ChecksumTrailerCatchesTampering) {
    const Schedule schedule(fcrypt_create(kKey.c_str()));
    const uint8_t plain[] = {1, 2, 3, 4, 5};
    uint8_t sealed[9];
    // Five bytes plus a four-byte trailer need nine, so eight is one too few.
    ASSERT_EQ(fcrypt_encode_hmac(schedule.get(), plain, 5, sealed, 8), -1);  // no room
    ASSERT_EQ(fcrypt_encode_hmac(schedule.get(), plain, 5, sealed, 9), 9);

    uint8_t opened[9] = {};
    // Decoding wants room for the whole sealed length of nine, although only five bytes of plain
    // data come back.
    EXPECT_EQ(fcrypt_decode_hmac(schedule.get(), sealed, 9, opened, 8), -1);  // below m
    ASSERT_EQ(fcrypt_decode_hmac(schedule.get(), sealed, 9, opened, 9), 5);
    EXPECT_EQ(std::memcmp(opened, plain, 5), 0);

    // One flipped bit must give -2, the code for a checksum mismatch, as opposed to -1 for
    // unusable sizes.
    sealed[1] ^= 0x10;
    uint8_t target[9];
    std::memset(target, 0xEE, sizeof target);
    EXPECT_EQ(fcrypt_decode_hmac(schedule.get(), sealed, 9, target, 9), -2);
    EXPECT_EQ(target[0], 0xEE);  // nothing written on a mismatch
    // Three bytes cannot even hold the four-byte trailer.
    EXPECT_EQ(fcrypt_decode_hmac(schedule.get(), sealed, 3, target, 9), -1);
}

TEST(IdentifierCipher, HexadecimalRecords) {
    const Schedule schedule(fcrypt_create(kKey.c_str()));
    std::vector<uint8_t> data(1025, 0xAB);
    // Each data and trailer byte takes two digits, plus the NUL. The room therefore suffices for
    // 1025 bytes, and the refusal below comes from the length limit of 1024.
    std::vector<char> text(2 * (1025 + 4) + 1);
    EXPECT_EQ(fcrypt_data_2hstr(schedule.get(), data.data(), 1025, text.data(),
                                static_cast<int>(text.size())),
              -3);
    // Ten bytes make 2 * (10 + 4) = 28 digits, so 29 characters would be needed. Room for all the
    // digits but not the NUL gives -1; fewer than 28 gives -3.
    EXPECT_EQ(fcrypt_data_2hstr(schedule.get(), data.data(), 10, text.data(), 28), -1);  // no NUL
    EXPECT_EQ(fcrypt_data_2hstr(schedule.get(), data.data(), 10, text.data(), 27), -3);
    ASSERT_EQ(fcrypt_data_2hstr(schedule.get(), data.data(), 1024, text.data(),
                                static_cast<int>(text.size())),
              2056);
    EXPECT_EQ(std::strlen(text.data()), 2056u);

    std::vector<uint8_t> back(1040);
    EXPECT_EQ(fcrypt_hstr_2data(schedule.get(), text.data(), back.data(), 1040), 1024);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 1024, back.begin()));

    std::string longer(text.data());
    // One more byte brings the record to 1029, past the 1024 + 4 that the decoder accepts.
    longer += "00";
    EXPECT_EQ(fcrypt_hstr_2data(schedule.get(), longer.c_str(), back.data(), 1040), -3);
    EXPECT_EQ(fcrypt_hstr_2data(schedule.get(), "00zz0000", back.data(), 1040), -2);
    EXPECT_EQ(fcrypt_hstr_2data(schedule.get(), nullptr, back.data(), 1040), -1);
}

TEST(IdentifierCipher, GoldenTokens) {
    // Computed by an independent model of the format; guards it against accidental change.
    EXPECT_EQ(KrCryptUcryptUtil::fcryptIdToString(42, kKey), "cff058732e35a4d65fc83204");
    EXPECT_EQ(KrCryptUcryptUtil::fcryptIdToString(0xFFFFFFFF, kKey), "a31755e2570c8b56ec43de04");
    EXPECT_EQ(KrCryptUcryptUtil::fcryptIdToString(7, "k"), "0cc87266f8691a5aea9d073a");
}

TEST(IdentifierCipher, IdTokensRoundTripAndRejectTampering) {
    for (const std::string& key : {kKey, std::string("k"), std::string("another key text")}) {
        for (uint32_t id : {0u, 1u, 42u, 10086u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
            const std::string token = KrCryptUcryptUtil::fcryptIdToString(id, key);
            // Two four-byte ids and the four-byte trailer make 12 bytes, or 24 digits.
            ASSERT_EQ(token.size(), 24u);
            ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
            EXPECT_EQ(KrCryptUcryptUtil::fcryptStringToId(token, key), id);

            std::string upper = token;
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            // Tokens are written in lower case but read in either case.
            EXPECT_EQ(KrCryptUcryptUtil::fcryptStringToId(upper, key), id);

            // A refused token decodes to 0, so for id 0 a refusal could not be told from success.
            if (id != 0) {
                EXPECT_EQ(KrCryptUcryptUtil::fcryptStringToId(token, key + "x"), 0u);
                // Only the first 20 of the 24 digits are altered, so the test makes no claim about
                // the last four.
                for (size_t i = 0; i < 20; ++i) {
                    std::string tampered = token;
                    // Picks a digit that is sure to differ: '0' becomes '1' and anything else
                    // becomes '0'.
                    tampered[i] = tampered[i] == '0' ? '1' : '0';
                    EXPECT_EQ(KrCryptUcryptUtil::fcryptStringToId(tampered, key), 0u)
                        << key << " " << id << " digit " << i;
                }
            }
        }
    }
    EXPECT_EQ(KrCryptUcryptUtil::fcryptIdToString(42, ""), "");
    EXPECT_EQ(KrCryptUcryptUtil::fcryptStringToId("cff058732e35a4d65fc83204", ""), 0u);
    EXPECT_EQ(KrCryptUcryptUtil::fcryptStringToId("short", kKey), 0u);
}

TEST(IdentifierCipher, DefaultScheduleFollowsInit) {
    EXPECT_EQ(fcrypt_init(""), -1);
    EXPECT_EQ(fcrypt_init(nullptr), -1);
    ASSERT_EQ(fcrypt_init(kKey.c_str()), 0);
    char text[25];
    // The same text as the token fcryptIdToString gives for 42, which shows that the utility
    // stores 100 as the second id. The 25 characters are 24 digits and the NUL.
    ASSERT_EQ(fcrypt_id_2hstr(42, 100, text, sizeof text), 24);
    EXPECT_STREQ(text, "cff058732e35a4d65fc83204");
    uint32_t id1 = 1;
    uint32_t id2 = 1;
    EXPECT_EQ(fcrypt_hstr_2id(text, &id1, &id2), 8);
    EXPECT_EQ(id1, 42u);
    EXPECT_EQ(id2, 100u);
    // A record that is not 8 bytes long is refused, with both ids cleared.
    const uint8_t twelve[12] = {};
    char longer[64];
    // Twelve bytes plus the trailer give 2 * 16 = 32 digits, a valid record that just does not
    // hold two ids.
    ASSERT_EQ(fcrypt_data_2hstr(twelve, 12, longer, sizeof longer), 32);
    EXPECT_EQ(fcrypt_hstr_2id(longer, &id1, &id2), -1);
    EXPECT_EQ(id1, 0u);
    EXPECT_EQ(id2, 0u);
}

TEST(UserUrlCode, EncodesAndDecodes) {
    char text[13];
    ASSERT_EQ(user_url_encode(0x01020304, "ab", text, 12), -1);  // no room for the NUL
    // The uid is split around the name: its low two bytes come first, low byte first (04 03), then
    // "ab" (61 62), then its high two bytes (02 01).
    ASSERT_EQ(user_url_encode(0x01020304, "ab", text, sizeof text), 12);
    EXPECT_STREQ(text, "040361620201");

    uint32_t uid = 0;
    char name[3];
    ASSERT_EQ(user_url_decode("040361620201", &uid, name, sizeof name), 12);
    EXPECT_EQ(uid, 0x01020304u);
    EXPECT_STREQ(name, "ab");
    // "ab" needs three characters with its NUL.
    EXPECT_EQ(user_url_decode("040361620201", &uid, name, 2), -1);  // the name does not fit

    // Refused in turn for an upper-case digit, two odd lengths, a character that is not
    // hexadecimal and an empty code. Unlike identifier tokens, these codes must be in lower case.
    const char* refused[] = {"04036162020A", "0403616", "040361620", "04036x620201", ""};
    for (const char* code : refused) {
        EXPECT_EQ(user_url_decode(code, &uid, name, sizeof name), -1) << code;
    }
    // Eight digits are just the four uid bytes, the shortest code accepted.
    EXPECT_EQ(user_url_decode("04036162", &uid, name, sizeof name), 8);  // an empty name
    EXPECT_STREQ(name, "");
}

TEST(UserUrlCode, ThroughTheUtilityClass) {
    EXPECT_EQ(KrCryptUcryptUtil::encodeUidToSign(0x01020304, "ab"), "040361620201");
    EXPECT_EQ(KrCryptUcryptUtil::decodeUidToNumber("040361620201"), 0x01020304u);
    EXPECT_FALSE(KrCryptUcryptUtil::decodeUidToNumber("").has_value());
    EXPECT_FALSE(KrCryptUcryptUtil::decodeUidToNumber("0403616202XY").has_value());

    const auto sign95 = KrCryptUcryptUtil::encodeUidToSign(7, std::string(95, 'n'));
    ASSERT_TRUE(sign95.has_value());
    // 2 * (4 + 95) = 198 digits. One more name byte would need 200 and is refused.
    EXPECT_EQ(sign95->size(), 198u);
    EXPECT_FALSE(KrCryptUcryptUtil::encodeUidToSign(7, std::string(96, 'n')).has_value());

    const uint32_t high = 0x80000001u;
    const auto sign = KrCryptUcryptUtil::encodeUidToSign(high, "名字");  // UTF-8 bytes
    ASSERT_TRUE(sign.has_value());
    // The two characters take three UTF-8 bytes each, so the name adds 12 digits to the uid's 8.
    EXPECT_EQ(sign->size(), 2 * 6 + 8u);
    EXPECT_EQ(KrCryptUcryptUtil::decodeUidToNumber(*sign), high);
}

}  // namespace
}  // namespace quenda
