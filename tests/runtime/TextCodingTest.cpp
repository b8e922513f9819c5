/*
 * Checks the text codecs with tables of input and expected output: percent escapes written from
 * raw bytes, and hexadecimal digits read back into numbers and byte strings. Each loop prints the
 * failing input, so one bad row can be found without a debugger. The rows sit on the edges of the
 * accepted ranges.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "runtime/base/HexCoding.h"
#include "runtime/base/PercentEncoding.h"

namespace quenda {
namespace {

TEST(PercentEncoding, KeepsOnlyTheUnreservedCharactersByDefault) {
    // Escaping works byte by byte: the one Chinese character is three UTF-8 bytes and gives three
    // escapes. The row with a NUL passes its length, because a plain literal would end at "a".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a&b", "a%26b"},
        {"x=y+z", "x%3Dy%2Bz"},
        {"two words", "two%20words"},
        {"-._~AZaz09", "-._~AZaz09"},
        {"/?:@!$'()*,;", "%2F%3F%3A%40%21%24%27%28%29%2A%2C%3B"},
        {"中", "%E4%B8%AD"},
        {"100%", "100%25"},
        {std::string("a\0b", 3), "a%00b"},
        {"\x7f\xff", "%7F%FF"},
        {"", ""},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(PercentEncoding::encode(plain), encoded) << plain;
    }
}

TEST(PercentEncoding, ACallerChoosesWhichBytesStay) {
    // The predicate replaces the default set instead of adding to it, so it has to ask
    // isUnreserved itself.
    const auto keepSlash = [](unsigned char c) {
        return c == '/' || PercentEncoding::isUnreserved(c);
    };
    EXPECT_EQ(PercentEncoding::encode("a/b c/ü", keepSlash), "a/b%20c/%C3%BC");
    EXPECT_EQ(PercentEncoding::encode("abc", [](unsigned char) { return false; }), "%61%62%63");
}

TEST(HexCoding, ReadsDigitsOfEitherCaseOrOnlyLowerCase) {
    struct Case {
        char c;
        int any;
        int lower;
    };
    // The rejected characters are mostly ASCII neighbours of the valid ranges: '/' and ':' enclose
    // the digits, '@' and 'G' enclose A to F.
    const std::vector<Case> cases = {
        {'0', 0, 0},   {'9', 9, 9},   {'a', 10, 10}, {'f', 15, 15}, {'A', 10, -1},
        {'F', 15, -1}, {'g', -1, -1}, {'G', -1, -1}, {'/', -1, -1}, {':', -1, -1},
        {'@', -1, -1}, {'`', -1, -1}, {' ', -1, -1}, {'\0', -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexCoding::digitValue(c.c), c.any) << c.c;
        EXPECT_EQ(HexCoding::digitValue(c.c, HexCoding::Digits::LowerOnly), c.lower) << c.c;
    }
}

TEST(HexCoding, DecodesPairsDropsALastOddDigitAndRefusesNonDigits) {
    using Bytes = std::vector<uint8_t>;
    struct Case {
        const char* text;
        std::optional<Bytes> any;
        std::optional<Bytes> lower;
    };
    // An empty result and a refusal differ: "" decodes to no bytes, while "zz" gives nullopt.
    const std::vector<Case> cases = {
        {"", Bytes{}, Bytes{}},
        {"00ff7F", Bytes{0x00, 0xff, 0x7f}, std::nullopt},
        {"0a1b2", Bytes{0x0a, 0x1b}, Bytes{0x0a, 0x1b}},
        {"0a1bz", Bytes{0x0a, 0x1b}, Bytes{0x0a, 0x1b}},  // the unpaired last one is not read
        {"zz", std::nullopt, std::nullopt},
        {"1 2", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HexCoding::decode(c.text), c.any) << c.text;
        EXPECT_EQ(HexCoding::decode(c.text, HexCoding::Digits::LowerOnly), c.lower) << c.text;
    }
}

}  // namespace
}  // namespace quenda
