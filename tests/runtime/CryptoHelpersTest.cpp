/*
 * Checks digests, hex, base64, AES, percent coding and URL tokens against known values, round
 * trips and a direct OpenSSL decryption. The small converters at the top move between text, hex
 * and byte vectors, since the helpers under test take and return different forms. The AES tests
 * cover CBC without padding, CBC with padding and ECB filled up with zeros, which differ in the
 * lengths they accept and return. The last test changes cipher settings that the whole process
 * shares and has to put them back, because the token test relies on the built-in key.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "runtime/base/HexCoding.h"
#include "runtime/crypto/CipherSettings.h"
#include "runtime/crypto/DataAES.h"
#include "runtime/crypto/DataIMNET.h"
#include "runtime/crypto/Md5Stream.h"
#include "runtime/crypto/Md5Twin.h"
#include "runtime/crypto/SecurityHelper.h"
#include "runtime/crypto/StringEncodingAdditions.h"

namespace quenda {
namespace {

std::vector<uint8_t> bytes(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<uint8_t> fromHex(std::string_view hex) {
    return HexCoding::decode(hex).value();
}

std::string text(const std::vector<uint8_t>& data) {
    return {data.begin(), data.end()};
}

// NIST SP 800-38A, AES-128: key, IV and the first plain-text block.
const std::vector<uint8_t> kNistKey = fromHex("2b7e151628aed2a6abf7158809cf4f3c");
const std::vector<uint8_t> kNistIv = fromHex("000102030405060708090a0b0c0d0e0f");
const std::vector<uint8_t> kNistPlain = fromHex("6bc1bee22e409f96e93d7e117393172a");

TEST(CryptoHelpers, DigestsMatchKnownValues) {
    EXPECT_EQ(DataIMNET::md5({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(SecurityHelper::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The same digest as raw bytes: 16 of them, where the text form above has 32 hex characters.
    EXPECT_EQ(DataIMNET::md5Digest(bytes("abc")), fromHex("900150983cd24fb0d6963f7d28e17f72"));
    EXPECT_EQ(DataIMNET::sha1Digest(bytes("abc")),
              fromHex("a9993e364706816aba3e25717850c26c9cd0d89d"));
    // Every UTF-8 byte of a non-ASCII text is digested.
    EXPECT_EQ(SecurityHelper::sha1("héllo"), "35b5ea45c5e41f78b46a937cc74d41dfea920890");

    // Fed in pieces, the streaming form gives the one-shot digest; reset starts afresh.
    Md5Stream stream;
    stream.update("garbage", 7);
    stream.reset();
    stream.update("a", 1);
    stream.update("bc", 2);
    const auto digest = stream.finish();
    EXPECT_EQ(std::vector<uint8_t>(digest.begin(), digest.end()),
              DataIMNET::md5Digest(bytes("abc")));
}

// The whole digest and every section's are the one-shot digests of those bytes, for lengths
// around the padding's edges (55/56 bytes left, block ends), sections of one or more blocks
// and the last section short, the stream fed in pieces of every size.
TEST(CryptoHelpers, Md5TwinGivesWholeAndSectionDigests) {
    // The fixed seed makes both the data and the piece sizes below the same in each run, so a
    // failure can be repeated.
    std::mt19937 random(7);
    std::vector<uint8_t> data(300000);
    for (auto& b : data)
        b = static_cast<uint8_t>(random());
    // The reference value: a one-shot digest over a copy of just this range.
    auto md5 = [&](size_t from, size_t length) {
        return DataIMNET::md5Digest(
            std::vector<uint8_t>(data.begin() + static_cast<long>(from),
                                 data.begin() + static_cast<long>(from + length)));
    };
    auto bytesOf = [](const Md5Twin::Digest& d) {
        return std::vector<uint8_t>(d.begin(), d.end());
    };
    const size_t totals[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 4096, 299999};
    // These are multiples of 64, the MD5 block size, because a section that ends inside a block
    // can only be the last one.
    const size_t sections[] = {64, 128, 192, 4096, 65536};
    for (const size_t total : totals) {
        for (const size_t section : sections) {
            SCOPED_TRACE("total " + std::to_string(total) + ", section " + std::to_string(section));
            Md5Twin twin;
            size_t pos = 0;
            size_t start = 0;
            while (pos < total) {
                // A piece has at most 699 bytes and is cut at the end of the data and at the end
                // of the section, so no update crosses a section border. It can also be empty,
                // which makes the loop go round again and tests an update of no bytes.
                const size_t piece =
                    std::min<size_t>({random() % 700, total - pos, start + section - pos});
                twin.update(data.data() + pos, piece);
                pos += piece;
                // Closes a full section only when more data follows. The last section, full or
                // short, is left to the call after the loop: 128 bytes in sections of 64 close one
                // here and one there.
                if (pos - start == section && pos < total) {
                    EXPECT_EQ(bytesOf(twin.finishSection()), md5(start, section));
                    start = pos;
                }
            }
            // With a total of 0 the loop never runs, and both results are the digest of no bytes.
            EXPECT_EQ(bytesOf(twin.finishSection()), md5(start, total - start));
            EXPECT_EQ(bytesOf(twin.finishWhole()), md5(0, total));
        }
    }
    // A section may end mid-block only at the end of the stream.
    Md5Twin twin;
    // 100 bytes are one block of 64 and 36 more, so this section ends inside a block. After that
    // both another update and another section throw, but the whole digest can still be taken.
    twin.update(data.data(), 100);
    EXPECT_EQ(bytesOf(twin.finishSection()), md5(0, 100));
    EXPECT_THROW(twin.update(data.data() + 100, 1), std::logic_error);
    EXPECT_THROW(twin.finishSection(), std::logic_error);
    EXPECT_EQ(bytesOf(twin.finishWhole()), md5(0, 100));
}

TEST(CryptoHelpers, HexAndByteHelpers) {
    const uint8_t raw[] = {0x0A, 0xFF};
    EXPECT_EQ(DataIMNET::hexStringValue(raw), "0aff");
    EXPECT_EQ(SecurityHelper::charesToHexString(raw, 2), "0aff");
    // 0xFF is -1 as a signed byte and must still print as two digits, without its sign spreading
    // into more.
    EXPECT_EQ(SecurityHelper::scharesToHexString(reinterpret_cast<const int8_t*>(raw), 2), "0aff");
    EXPECT_EQ(SecurityHelper::hexStringToChar("0aff10"), (std::vector<uint8_t>{0x0A, 0xFF, 0x10}));
    // The lowest byte comes first, whatever the machine's own byte order.
    EXPECT_EQ(SecurityHelper::integerToChares(0x01020304), (std::array<uint8_t, 4>{4, 3, 2, 1}));
    // In bits, 11110000 xor 00111100 is 11001100, which is 0xCC.
    EXPECT_EQ(SecurityHelper::doCharXor(0xF0, 0x3C), 0xCC);
    EXPECT_EQ(SecurityHelper::toChar("0"), 0);
    EXPECT_EQ(SecurityHelper::toChar("f"), 15);
    // Zero is a valid digit value, so a character that is no hex digit is reported as -1.
    EXPECT_EQ(SecurityHelper::toChar("g"), -1);
}

TEST(CryptoHelpers, Base64EncodesAndDecodesLeniently) {
    // RFC 4648 test vectors.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(DataIMNET::base64Encoded(bytes(plain)), encoded);
        EXPECT_EQ(text(DataIMNET::base64Decoded(bytes(encoded))), plain);
    }
    const std::pair<const char*, const char*> lenient[] = {
        {"Zm9v\r\nYmFy", "foobar"},  // characters outside the alphabet are skipped
        {"Zm9vYg==Zm9v", "foob"},    // the first "=" ends decoding
        {"Zm9vYmE=", "fooba"},       // three characters before "=" give two bytes
        {"Zm9vY", "foo"},            // an unfinished group without "=" gives nothing
        {"*!", ""},
    };
    for (const auto& [encoded, plain] : lenient) {
        EXPECT_EQ(text(DataIMNET::base64Decoded(bytes(encoded))), plain) << encoded;
    }
}

TEST(CryptoHelpers, AesCbcWithoutPadding) {
    const std::string key(kNistKey.begin(), kNistKey.end());
    const std::string iv(kNistIv.begin(), kNistIv.end());
    // One full block without padding gives 16 cipher bytes, which base64 turns into 24 characters.
    // With padding there would be a second block and the text would differ.
    EXPECT_EQ(DataAES::aes128EncryptWithKey(kNistPlain, key, iv), "dkmrrIEZskbO6Y6bEukZfQ==");
    const auto cipher = DataIMNET::base64Decoded(bytes("dkmrrIEZskbO6Y6bEukZfQ=="));
    // Decryption here also answers in base64, not in plain bytes, so the expected value is encoded
    // too.
    EXPECT_EQ(DataAES::aes128DecryptWithKey(cipher, key, iv), DataIMNET::base64Encoded(kNistPlain));

    const std::vector<uint8_t> twenty(20, 'x');
    const std::vector<uint8_t> thirtyTwo(32, 'x');
    // Twenty bytes are not a whole number of 16-byte blocks, and without padding there is nothing
    // to fill the gap, so the call fails. Thirty-two bytes fit, and their cipher text takes 11
    // base64 groups of 4 characters, hence 44.
    EXPECT_FALSE(DataAES::aes128EncryptWithKey(twenty, "key", "iv").has_value());
    ASSERT_TRUE(DataAES::aes128EncryptWithKey(thirtyTwo, "key", "iv").has_value());
    EXPECT_EQ(DataAES::aes128EncryptWithKey(thirtyTwo, "key", "iv")->size(), 44u);
}

TEST(CryptoHelpers, AesCbcWithPadding) {
    const std::vector<uint8_t> sixteen(16, 'y');
    const auto cipher = DataAES::aes128NoBase64EncryptWithKey(sixteen, "key", "iv");
    ASSERT_TRUE(cipher.has_value());
    EXPECT_EQ(cipher->size(), 32u);  // a whole block of padding
    EXPECT_EQ(DataAES::aes128NoBase64DecryptWithKey(*cipher, "key", "iv"), sixteen);

    // Key and IV texts are zero-padded to 16 bytes.
    std::array<uint8_t, 16> key{'k', 'e', 'y'};
    std::array<uint8_t, 16> iv{'i', 'v'};
    EXPECT_EQ(DataAES::aes128NoBase64EncryptWithCharKey(sixteen, key, iv), cipher);
    EXPECT_EQ(
        DataAES::aes128NoBase64OperationChar(DataAES::AesOperation::Decrypt, *cipher, key, iv),
        sixteen);

    // Bad padding after decryption and a length that is not a whole number of blocks fail.
    EXPECT_FALSE(DataAES::aes128NoBase64DecryptWithKey(*cipher, "other key", "iv").has_value());
    EXPECT_FALSE(DataAES::aes128NoBase64DecryptWithKey(std::vector<uint8_t>(17, 1), "key", "iv"));
}

TEST(CryptoHelpers, AesEcbWithZeroPadding) {
    const std::string key(kNistKey.begin(), kNistKey.end());
    // The result is base64 held as bytes, which is why it goes through text() here. A block that
    // is already full gets no zeros added, so the cipher text is a single block.
    EXPECT_EQ(text(*DataAES::aes128EcbEncryptAndBase64(kNistPlain, key)),
              "Otd7tA16NmConsrzJGbvlw==");

    // Seventeen bytes are filled with zeros to 32, and decryption strips those zeros again.
    const auto encrypted17 = DataAES::aes128EcbEncryptAndBase64(bytes("seventeen bytes!!"), "k");
    ASSERT_TRUE(encrypted17.has_value());
    EXPECT_EQ(DataIMNET::base64Decoded(*encrypted17).size(), 32u);
    EXPECT_EQ(text(*DataAES::deBase64AndDecryptAes128Ecb(*encrypted17, "k")), "seventeen bytes!!");

    const auto encrypted16 = DataAES::aes128EcbEncryptAndBase64(bytes("sixteen bytes!!!"), "k");
    // A length that already fits gets no extra block, unlike the padded CBC form, where 16 bytes
    // grow to 32.
    EXPECT_EQ(DataIMNET::base64Decoded(*encrypted16).size(), 16u);

    // Zero characters are removed from both ends, not from the middle.
    const std::string padded("\0\0ab\0c\0", 7);
    const auto encrypted = DataAES::aes128EcbEncryptAndBase64(bytes(padded), "k");
    EXPECT_EQ(text(*DataAES::deBase64AndDecryptAes128Ecb(*encrypted, "k")),
              std::string("ab\0c", 4));

    // Plain bytes that are not UTF-8 give nothing.
    const auto binary = DataAES::aes128EcbEncryptAndBase64(std::vector<uint8_t>{0xFF, 0xFE}, "k");
    EXPECT_FALSE(DataAES::deBase64AndDecryptAes128Ecb(*binary, "k").has_value());
}

TEST(CryptoHelpers, PercentCoding) {
    using namespace StringEncodingAdditions;
    // The separators / ? = & and the parentheses stay as they are, while the space, quote, # and %
    // are encoded and é becomes its two UTF-8 bytes. Encoding % itself is what lets decoding
    // restore the original text.
    EXPECT_EQ(encodeString("a b'c/d?x=1&y=(2)#é%"), "a%20b%27c/d?x=1&y=(2)%23%C3%A9%25");
    EXPECT_EQ(decodeString("a%20b%27c%2fd%C3%A9"), "a b'c/dé");
    EXPECT_EQ(decodeString(encodeString("round 'trip' #1 ü")), "round 'trip' #1 ü");
    EXPECT_FALSE(decodeString("%C3").has_value());  // not UTF-8
    // A percent sign without two hex digits after it fails the whole text; no partly decoded
    // result is given.
    EXPECT_FALSE(decodeString("100%").has_value());
    EXPECT_FALSE(decodeString("%zz").has_value());

    const TextRange found = findSpecialChar("h\xC3\xA9llo\xF0\x9F\x98\x80/x", "/");
    // The five characters up to the emoji take one unit each and the emoji two, which puts the
    // slash at 7. Counted in UTF-8 bytes it would be at 10.
    EXPECT_EQ(found.location, 7u);  // UTF-16 code units: the emoji counts two
    EXPECT_EQ(found.length, 1u);
    EXPECT_EQ(findSpecialChar("abc", "/").location, TextRange::kNotFound);

    // Only the sequence named is decoded, and the list form below does the same for several at
    // once.
    EXPECT_EQ(decodeSomeCharInEncodeStringWithString("a%2Fb%2Fc", "%2F"), "a/b/c");
    EXPECT_EQ(decodeSomeCharInEncodeStringWithString("a%3Fb", "%3F"), "a%3Fb");  // "?" is not known
    EXPECT_EQ(decodeSomeCharInEncodeStringWithArray("x%40y%3Az%7E", {"%40", "%3A", "%7E"}),
              "x@y:z~");
}

// Decrypts a URL token with OpenSSL directly, as a receiver of the link would.
std::optional<std::string> openUrlToken(const std::string& token, const std::string& key,
                                        const std::string& iv) {
    const std::vector<uint8_t> cipher = fromHex(token);
    // The spare block gives EVP_DecryptUpdate the output room that OpenSSL asks for beyond the
    // input length.
    std::vector<uint8_t> plain(cipher.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n1 = 0;
    int n2 = 0;
    // The update step holds back the last block until the final step has checked its padding, so
    // the plain text has n1 + n2 bytes. A failed step skips the later ones, and the context is
    // freed below on either path.
    const bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr,
                                       reinterpret_cast<const unsigned char*>(key.data()),
                                       reinterpret_cast<const unsigned char*>(iv.data())) == 1 &&
                    EVP_DecryptUpdate(ctx, plain.data(), &n1, cipher.data(),
                                      static_cast<int>(cipher.size())) == 1 &&
                    EVP_DecryptFinal_ex(ctx, plain.data() + n1, &n2) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        return std::nullopt;
    }
    return std::string(plain.begin(), plain.begin() + n1 + n2);
}

TEST(CryptoHelpers, UrlTokenOpensWithTheBuiltInKey) {
    using namespace StringEncodingAdditions;
    const auto token = urlAesCbcAndBase64("abc", 1700000000123);
    ASSERT_TRUE(token.has_value());
    EXPECT_EQ(token->size(), 64u);  // "abc,1700000000123" is 17 bytes, padded to 32
    EXPECT_EQ(token->find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(openUrlToken(*token, "quillmoved@48213", "7305918264019573"), "abc,1700000000123");
    // The time is part of the encrypted text, so one millisecond is enough to change the token.
    EXPECT_NE(urlAesCbcAndBase64("abc", 1700000000124), token);

    // Without a time given, the current time in milliseconds is used.
    const auto now = urlAesCbcAndBase64("file-id");
    ASSERT_TRUE(now.has_value());
    const auto plain = openUrlToken(*now, "quillmoved@48213", "7305918264019573");
    ASSERT_TRUE(plain.has_value());
    ASSERT_EQ(plain->rfind("file-id,", 0), 0u);
    // Milliseconds since 1970 have 13 digits for current dates, so the length shows that the unit
    // is not seconds.
    EXPECT_EQ(plain->size(), std::string("file-id,").size() + 13);

    EXPECT_FALSE(urlAesCbcAndBase64("", 1).has_value());
    // With 1001 characters the text would still pad to 1024 bytes, so this refusal comes from a
    // limit on the characters, not from the space.
    EXPECT_FALSE(urlAesCbcAndBase64(std::string(1001, 'a'), 1700000000123).has_value());
    // 1000 characters, a comma and 13 digits are 1014 bytes, padded to 1024, and two hex digits
    // per byte make 2048.
    const auto longest = urlAesCbcAndBase64(std::string(1000, 'a'), 1700000000123);
    ASSERT_TRUE(longest.has_value());
    EXPECT_EQ(longest->size(), 2048u);
    // 1000 characters, but 2000 bytes: the token would not fit its 1024-byte area.
    std::string wide;
    for (int i = 0; i < 1000; ++i) {
        wide += "é";
    }
    EXPECT_FALSE(urlAesCbcAndBase64(wide, 1700000000123).has_value());
}

TEST(CryptoHelpers, UrlTokenKeyIsASetting) {
    // The settings are shared by the process, so the original is kept to be restored after the
    // token is made.
    const CipherSettings original = CipherSettings::current();
    CipherSettings changed = original;
    changed.urlTokenKey = "0123456789abcdef";
    ASSERT_TRUE(CipherSettings::setCurrent(changed));
    const auto token = StringEncodingAdditions::urlAesCbcAndBase64("abc", 5);
    // Restoring comes before the token is checked, because a failing ASSERT leaves the test at
    // once and would carry the changed key into later tests.
    ASSERT_TRUE(CipherSettings::setCurrent(original));
    ASSERT_TRUE(token.has_value());
    // Only the key was changed, so the token opens with the new key and the same IV as before.
    EXPECT_EQ(openUrlToken(*token, "0123456789abcdef", "7305918264019573"), "abc,5");

    // A five-character key is refused and the current settings stay as they were; the default key
    // found below also shows that the restore took effect.
    changed.urlTokenKey = "short";
    EXPECT_FALSE(CipherSettings::setCurrent(changed));
    EXPECT_EQ(CipherSettings::current().urlTokenKey, CipherSettings::kDefaultUrlTokenKey);
}

}  // namespace
}  // namespace quenda
