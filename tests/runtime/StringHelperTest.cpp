/*
 * Pins the text helpers with tables of inputs and expected results, from widths and codings to
 * sizes and log lines. Texts go in and out mostly as UTF-8, while lengths and positions are
 * counted in display width or UTF-16 units, so many tables mix ASCII, Chinese and characters that
 * need a surrogate pair. Where a helper cannot give a proper result, several tests expect an
 * absent value and keep it apart from an empty text. The later tests cover the UTF-16 conversion,
 * the trimming, the size format and the log pattern.
 */
#include "runtime/text/StringHelper.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <set>

#include "runtime/text/RegexHelper.h"
#include "runtime/text/StringFormatter.h"
#include "runtime/text/StringZu.h"
#include "runtime/base/Utf16Text.h"

namespace quenda {
namespace {

using namespace std::string_literals;

// "a中" makes 1 + 2 = 3. The emoji counts 4, which is 2 for each of its two UTF-16 units, and
// punctuation such as "." counts 2 as well.
TEST(StringHelperTest, DisplayWidthCountsAsciiAlnumAndBlankAsOneEverythingElseAsTwo) {
    struct Case {
        const char* text;
        size_t width;
    } cases[] = {
        {"", 0}, {"a中", 3}, {".", 2}, {" ", 1}, {"Ab9", 3}, {"中文", 4}, {"é", 2}, {"😀", 4},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringHelper::chineseStringLen(c.text), c.width) << c.text;
    }
}

// A character that would cross the limit is dropped whole. In "a😀b" the widths are 1, 4 and 1, so
// a limit of 4 leaves "a" and a limit of 5 leaves "a😀".
TEST(StringHelperTest, CutStringKeepsTheLongestPrefixWithinTheWidth) {
    struct Case {
        const char* text;
        size_t limit;
        const char* expected;
    } cases[] = {
        {"中文", 3, "中"},   {"中文", 4, "中文"},   {"中文", 1, ""},
        {"ab中cd", 3, "ab"}, {"ab中cd", 4, "ab中"}, {"abc", 10, "abc"},
        {"a😀b", 4, "a"},     {"a😀b", 5, "a😀"},      {"", 3, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringHelper::cutString(c.text, c.limit), c.expected)
            << c.text << " / " << c.limit;
    }
}

// Passwords need 6 to 14 units and may not contain Chinese characters. Names may, and are measured
// by display width: seven Chinese characters make 14 and pass, eight make 16 and fail, and six
// with "abc" make 15 and fail.
TEST(StringHelperTest, SignInNameAndPasswordCheck) {
    struct Case {
        std::string text;
        bool password;
        int32_t expected;
    } cases[] = {
        {"", false, StringHelper::kPassportEmpty},
        {"", true, StringHelper::kPassportEmpty},
        {"abcde", true, StringHelper::kPassportLengthOutOfRange},  // 5 units
        {"abc_12", true, StringHelper::kPassportLegal},            // 6 units
        {"abcdefghij1234", true, StringHelper::kPassportLegal},    // 14 units
        {"abcdefghij12345", true, StringHelper::kPassportLengthOutOfRange},
        {"abc中def", true, StringHelper::kPassportIllegalCharacter},
        {"abc def", false, StringHelper::kPassportIllegalCharacter},
        {"abc-def", true, StringHelper::kPassportIllegalCharacter},
        {"一二三四五六七", false, StringHelper::kPassportLegal},  // width 14
        {"一二三四五六七八", false, StringHelper::kPassportLengthOutOfRange},
        {"一二三四五六ab", false, StringHelper::kPassportLegal},  // width 14
        {"一二三四五六abc", false, StringHelper::kPassportLengthOutOfRange},
        {"Zhang_3", false, StringHelper::kPassportLegal},
        {"ab", false, StringHelper::kPassportLegal},  // names have no minimum
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringHelper::isIllegalPassport(c.text, c.password), c.expected)
            << c.text << (c.password ? " (password)" : " (name)");
    }
}

// Just the rough shape is tested: "a@" passes with nothing after the sign, while an empty front
// part, a missing sign or a Chinese character fails.
TEST(StringHelperTest, MailAddressCheck) {
    EXPECT_TRUE(StringHelper::isEmailFormat("a@b.com"));
    EXPECT_TRUE(StringHelper::isEmailFormat("a@"));
    EXPECT_FALSE(StringHelper::isEmailFormat("@b.com"));
    EXPECT_FALSE(StringHelper::isEmailFormat("a@中.com"));
    EXPECT_FALSE(StringHelper::isEmailFormat("ab.com"));
    EXPECT_FALSE(StringHelper::isEmailFormat(""));
}

TEST(StringHelperTest, Md5DigestsUpToTheFirstZeroByteAndRefusesTheEmptyText) {
    EXPECT_EQ(StringHelper::md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // The s suffix keeps the zero byte and what follows it. A plain literal would end at the zero
    // when converted, and the case would merely repeat the one above.
    EXPECT_EQ(StringHelper::md5("abc\0def"s), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(StringHelper::md5(""), std::nullopt);
}

TEST(StringHelperTest, Base64RoundTripAndNonUtf8Result) {
    EXPECT_EQ(StringHelper::encodeBase64("中文abc"), "5Lit5paHYWJj");
    EXPECT_EQ(StringHelper::decodeBase64("5Lit5paHYWJj"), "中文abc");
    EXPECT_EQ(StringHelper::encodeBase64(""), "");
    // Well-formed Base64, but the decoded byte is not valid UTF-8, so there is no value instead of
    // a broken text.
    EXPECT_EQ(StringHelper::decodeBase64("/w=="), std::nullopt);  // the byte 0xFF
}

TEST(StringHelperTest, UrlFormatCoding) {
    EXPECT_EQ(StringHelper::stringByEncodingURLFormat("a b&c=d/é~-_."),
              "a%20b%26c%3Dd%2F%C3%A9~-_.");
    EXPECT_EQ(StringHelper::stringByEncodingURLFormat("!*'();:@&=+$,/?%#[]"),
              "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    // Decoding turns "+" into a blank, while encoding writes a blank as %20 and a plus as %2B.
    // That is why the round trip below keeps both characters of "y+" and the blank before them.
    EXPECT_EQ(StringHelper::stringByDecodingURLFormat("a+b%20c%E4%B8%AD"), "a b c中");
    EXPECT_EQ(StringHelper::stringByDecodingURLFormat("%FF"), std::nullopt);
    const std::string text = "k=v&x y+中";
    EXPECT_EQ(
        StringHelper::stringByDecodingURLFormat(StringHelper::stringByEncodingURLFormat(text)),
        text);
}

TEST(StringHelperTest, GuidsAreUpperCaseUuidsAndDiffer) {
    // The 4 opening the third group and the 8, 9, A or B opening the fourth are the version and
    // variant marks of a random UUID.
    const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto guid = StringHelper::generateGUID();
        EXPECT_TRUE(std::regex_match(guid, form)) << guid;
        seen.insert(guid);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Equal versions count as not earlier. 10 beats 9 as a number although it sorts before it as text,
// "02" equals "2" in both directions, and when one version continues the other, the longer one is
// later.
TEST(StringHelperTest, VersionCompareTreatsDigitRunsAsNumbers) {
    struct Case {
        const char* local;
        const char* server;
        bool notEarlier;
    } cases[] = {
        {"1.0.10", "1.0.9", true}, {"1.0.9", "1.0.10", false}, {"2.1", "2.1", true},
        {"2.1", "2.1.1", false},   {"2.1.1", "2.1", true},     {"10.0", "9.9.9", true},
        {"1.02", "1.2", true},     {"1.2", "1.02", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringHelper::versionCompare(c.local, c.server), c.notEarlier)
            << c.local << " vs " << c.server;
    }
}

// The text is decoded once, so "&amp;lt;" stops at "&lt;". Unknown or malformed references stay as
// written. 128512 is 0x1F600, the emoji, and 1114112 is 0x110000, one past the last code point,
// which becomes U+FFFD.
TEST(StringHelperTest, XmlEntityDecoding) {
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"plain", "plain"},
        {"&#65;&#x41;&#X41", "AAA"},
        {"a &lt;b&gt; &amp; &quot;c&quot; &apos;d&apos;", "a <b> & \"c\" 'd'"},
        {"&amp;lt;", "&lt;"},
        {"&foo; & bar", "&foo; & bar"},
        {"&#zz; x", "&#zz; x"},
        {"&#xq;", "&#xq;"},
        {"&#20013;&#x6587;", "中文"},
        {"&#128512;", "😀"},
        {"&#1114112;", "\xEF\xBF\xBD"},  // beyond Unicode
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringHelper::stringByDecodingXMLEntities(c.text), c.expected) << c.text;
    }
}

TEST(StringHelperTest, XmlAndHtmlEncodingOrder) {
    EXPECT_EQ(StringHelper::stringByEncodingXMLEntities("<a href=\"x\">'&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&apos;&amp;&apos;&lt;/a&gt;");
    EXPECT_EQ(StringHelper::stringByEncodingXMLEntities(""), "");
    // Undoing &amp; before the others would turn "&amp;lt;" into "&lt;" and then into "<".
    // Encoding has the mirrored rule: a "&" written as part of a new entity must not be encoded
    // again.
    EXPECT_EQ(StringHelper::stringByDecodeHtml("&amp;lt; &lt;b&gt; &quot;&apos;"), "&lt; <b> \"'");
    const std::string text = "<x a='1'>&amp;</x>";
    EXPECT_EQ(
        StringHelper::stringByDecodingXMLEntities(StringHelper::stringByEncodingXMLEntities(text)),
        text);
}

// Syllables are joined by one blank, ü is written as plain u, and accents on Latin letters are
// dropped too, as "Ãé" shows. Plain ASCII comes back unchanged.
TEST(StringHelperTest, PinyinOfHanCharactersIsToneless) {
    const std::pair<const char*, const char*> cases[] = {
        {"中国", "zhong guo"}, {"绿", "lu"},         {"Hello, World", "Hello, World"},
        {"", ""},             {"张三 Li", "zhang san Li"}, {"Ãé", "Ae"},
    };
    // The second round answers from the kept results; they equal the first.
    for (int round = 0; round < 2; ++round)
        for (const auto& [text, pinyin] : cases)
            EXPECT_EQ(StringHelper::stringToPinYin(text), pinyin) << text << " round " << round;
}

TEST(StringHelperTest, RemoveHtmlStripsEveryTag) {
    EXPECT_EQ(StringHelper::removeHtml("<b>bold</b> and <i class=\"x\">it</i><br/>"),
              "bold and it");
    // This "<" has no ">" after it, so the text stays whole. The next case shows that removed tags
    // leave no gap: "1" and "2" end up side by side.
    EXPECT_EQ(StringHelper::removeHtml("a < b"), "a < b");
    EXPECT_EQ(StringHelper::removeHtml("<p>1</p><p>2</p>"), "12");
}

// The direction marks spelled out: U+202A to U+202E, U+2066 to U+2069.
TEST(StringHelperTest, DirectionMarksAreDroppedOrIsolated) {
    const std::string lre = "\u202A", rle = "\u202B", pdf = "\u202C", lro = "\u202D",
                      rlo = "\u202E", lri = "\u2066", rli = "\u2067", fsi = "\u2068",
                      pdi = "\u2069";
    struct Case {
        std::string text;
        std::string without;
        std::string isolated;
    };
    // The isolated form puts the text between U+2068 and U+2069 and takes U+2066 to U+2069 out of
    // it, since an inner U+2069 could close the wrapper early. U+202A to U+202E may stay, because
    // the end of an isolate also ends embeddings and overrides opened inside it. An empty text
    // gets no wrapper.
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf", fsi + "report.pdf" + pdi},
        {"", "", ""},
        {"abc" + rlo + "fdp.exe", "abcfdp.exe", fsi + "abc" + rlo + "fdp.exe" + pdi},
        // Every mark of both ranges goes from a name on disk; the characters between them stay.
        {lre + "a" + rle + "b" + pdf + "c" + lro + "d" + rlo, "abcd",
         fsi + lre + "a" + rle + "b" + pdf + "c" + lro + "d" + rlo + pdi},
        {lri + "x" + rli + "y" + fsi + "z" + pdi, "xyz", fsi + "xyz" + pdi},
        // A name cannot end its isolate and turn what follows it.
        {"a" + pdi + rlo + "b", "ab", fsi + "a" + rlo + "b" + pdi},
        // The neighbours of the marks (U+2029, U+202F, U+2065, U+206A) and a cut sequence stay.
        {"\u2029\u202F\u2065\u206A\xE2\x80", "\u2029\u202F\u2065\u206A\xE2\x80",
         fsi + "\u2029\u202F\u2065\u206A\xE2\x80" + pdi},
        {"中文", "中文", fsi + "中文" + pdi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(StringHelper::withoutDirectionMarks(c.text), c.without);
        EXPECT_EQ(StringHelper::isolatedText(c.text), c.isolated);
    }
}

TEST(StringHelperTest, EmptinessAndNilTexts) {
    // The ideographic space U+3000 counts as blank too.
    EXPECT_TRUE(StringHelper::stringIsEmpty(" \t\r\n\u3000"));
    EXPECT_FALSE(StringHelper::stringIsEmpty(" x "));
    EXPECT_TRUE(StringHelper::stringIsEmpty(""));
    EXPECT_EQ(StringHelper::stringOrEmpty(std::nullopt), "");
    EXPECT_EQ(StringHelper::stringOrEmpty("a"s), "a");

    // The cast picks the C string form. "(NULL)" and "(null)" in brackets count as nil, the bare
    // word "null" does not, and a JSON 0 is a value although it is zero.
    EXPECT_TRUE(KRStringIsNil(static_cast<const char*>(nullptr)));
    EXPECT_TRUE(KRStringIsNil(""));
    EXPECT_TRUE(KRStringIsNil("(NULL)"));
    EXPECT_FALSE(KRStringIsNil("null"));
    EXPECT_TRUE(KRStringIsNil(std::optional<std::string>()));
    EXPECT_TRUE(KRStringIsNil(nlohmann::json()));
    EXPECT_TRUE(KRStringIsNil(nlohmann::json("(null)")));
    EXPECT_FALSE(KRStringIsNil(nlohmann::json(0)));
    EXPECT_FALSE(KRStringIsNil(nlohmann::json("x")));
}

// 中 takes one unit and 😀 two, so "ab" starts at 3. A range past the end, such as 2 + 2 in a text
// of 3 units, gives no value instead of a shortened text. An empty search text is not contained in
// anything here.
TEST(StringHelperTest, PositionsAreUtf16Units) {
    EXPECT_TRUE(StringHelper::contains("中文abc", "ab"));
    EXPECT_FALSE(StringHelper::contains("abc", ""));
    EXPECT_EQ(StringHelper::indexOf("中😀abc", "ab"), 3);
    EXPECT_EQ(StringHelper::indexOf("abc", "x"), -1);
    EXPECT_EQ(StringHelper::substring("中😀abc", 1, 2), "😀");
    EXPECT_EQ(StringHelper::substring("中😀abc", 3, 3), "abc");
    EXPECT_EQ(StringHelper::substring("abc", 2, 2), std::nullopt);
    EXPECT_EQ(StringHelper::substring("中😀abc", 2, 1), std::nullopt);  // half a character
}

// Every road from a code point or a UTF-16 unit to UTF-8 goes through one encoder: a lone
// surrogate, whichever way it arrives, becomes U+FFFD, and a real pair stays one character.
TEST(Utf8EncoderTest, LoneSurrogatesBecomeTheReplacementCharacterOnEveryRoad) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Literals such as u"a\xD800" u"b" are split because a hex escape takes in every hex digit
    // that follows and would swallow the b. In "two highs" the first unit is replaced alone and
    // must not use up the second, which belongs to a pair. The "edges" case takes the neighbours
    // of the surrogate range, U+D7FF and U+E000, which are ordinary characters.
    struct Case {
        const char* name;
        std::u16string units;  // UTF-16 input
        std::string entities;  // the same through numeric XML references
        std::string expected;
    } cases[] = {
        {"lone high", u"a\xD800" u"b", "a&#xD800;b", "a" + fffd + "b"},
        {"lone low", u"a\xDC00" u"b", "a&#56320;b", "a" + fffd + "b"},
        {"high at the end", u"a\xDBFF", "a&#xDBFF;", "a" + fffd},
        {"low before high", u"\xDC00\xD800", "&#xDC00;&#xD800;", fffd + fffd},
        {"two highs", u"\xD800\xD83D\xDE00", "&#xD800;&#x1F600;", fffd + "😀"},
        {"pair", u"\xD83D\xDE00", "&#x1F600;", "😀"},
        {"edges", u"\xD7FF\xE000", "&#xD7FF;&#xE000;", "\xED\x9F\xBF\xEE\x80\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Utf16Text::toUtf8(c.units), c.expected) << c.name;
        EXPECT_EQ(StringHelper::stringByDecodingXMLEntities(c.entities), c.expected) << c.name;
        EXPECT_TRUE(Utf16Text::isValidUtf8(c.expected)) << c.name;
    }
    // Both ends of the surrogate range and the first value beyond Unicode, passed straight to the
    // encoder.
    for (const char32_t cp : {U'\xD800', U'\xDFFF', char32_t{0x110000}}) {
        std::string out;
        Utf16Text::appendUtf8(out, cp);
        EXPECT_EQ(out, fffd) << static_cast<uint32_t>(cp);
    }
    // Surrogates and other malformed UTF-8 are refused by the check and read as U+FFFD.
    for (const std::string& bad : {"\xED\xA0\x80"s, "\xC0\x80"s, "\xF4\x90\x80\x80"s, "\xE4\xB8"s}) {
        // In turn: a surrogate written as UTF-8, an overlong zero, a value above U+10FFFF and a
        // three-byte sequence cut after two bytes.
        EXPECT_FALSE(Utf16Text::isValidUtf8(bad));
        // U+FFFD takes three bytes in UTF-8. Just the first one is compared, which leaves open how
        // many replacements a bad sequence yields.
        EXPECT_EQ(Utf16Text::toUtf8(Utf16Text::fromUtf8(bad)).substr(0, 3), fffd);
    }
}

// The bounded decoding writes exactly the first units the whole decoding gives, for every limit,
// across pairs, malformed bytes and Chinese text.
TEST(Utf16TextTest, ThePrefixIsTheWholeDecodingCut) {
    for (const std::string& text :
         {"plain ascii"s, "张三 zhang"s, "a😀b😃"s, "\xE4\xB8x\xC0\x80y"s, ""s, std::string(40, 'z')}) {
        const std::u16string whole = Utf16Text::fromUtf8(text);
        // Goes one past the full length, so an exact and an overlarge limit are both tried. A
        // limit of 2 in "a😀b" falls inside the pair, and the prefix then ends with the high half
        // alone, just as substr cuts it.
        for (size_t capacity = 0; capacity <= whole.size() + 1; ++capacity) {
            // Large enough for every text here: the longest has 40 units, so the limit reaches 41.
            char16_t out[64] = {};
            const size_t written = Utf16Text::fromUtf8Prefix(text, out, capacity);
            EXPECT_EQ(std::u16string(out, written), whole.substr(0, capacity))
                << text << " cut at " << capacity;
        }
    }
}

TEST(StringZuTest, TrimsAndRemovalsKeepSurrogatePairsWhole) {
    // The set is asked about whole code points. 😀 and 😃 share their high surrogate and differ in
    // the low one, so "a😃" must come back untouched.
    const auto isStar = [](char32_t c) { return c == U'*' || c == U'😀'; };
    EXPECT_EQ(StringZu::stringByTrimmingLeadingCharactersInSet("**a*b**", isStar), "a*b**");
    EXPECT_EQ(StringZu::stringByTrimmingTrailingCharactersInSet("**a*b**", isStar), "**a*b");
    EXPECT_EQ(StringZu::stringByTrimmingLeadingAndTrailingCharactersInSet("😀a😀", isStar), "a");
    EXPECT_EQ(StringZu::stringByTrimmingTrailingCharactersInSet("a😃", isStar), "a😃");
    EXPECT_EQ(StringZu::stringByTrimmingLeadingCharactersInSet("***", isStar), "");
    EXPECT_EQ(StringZu::stringByTrimmingTrailingCharactersInSet("***", isStar), "");
    // Unlike the trims, this also removes matches from the middle of the text.
    EXPECT_EQ(StringZu::stringByRemoveAllCharactersInSet("*a😀b*", isStar), "ab");
    // U+2028, the line separator, counts as a newline character.
    EXPECT_EQ(StringZu::stringByRemoveAllWhitespaceAndNewlineCharacters(" a\tb\nc\u2028 "), "abc");
    EXPECT_EQ(StringZu::stringByTrimmingLeadingAndTrailingWhitespaceAndNewlineCharacters(
                  "\n  中 文 \r\n"),
              "中 文");
}

// The unit changes above 1024, not at it: 1048576 bytes are exactly 1024 KB and stay in KB, while
// 1572864 become 1.50MB. GB is the largest unit used here, so 5 * 1024 GB read 5120.00GB. Zero is
// written without decimals.
TEST(StringFormatterTest, DataSizes) {
    struct Case {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0KB"},
        {512, "0.50KB"},
        {1048576, "1024.00KB"},
        {1572864, "1.50MB"},
        {1073741824, "1024.00MB"},
        {1610612736, "1.50GB"},
        {5ull * 1024 * 1024 * 1024 * 1024, "5120.00GB"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StringFormatter::stringForDataSize(c.bytes), c.text) << c.bytes;
    }
}

// The first bracket is split at its colon, so three brackets and the message give five parts. The
// message keeps its leading blank, its line break and any later brackets. A text that does not fit
// gives an empty list.
TEST(RegexHelperTest, SplitsLogLinesIntoTheirParts) {
    const auto parts = RegexHelper::handleRegexString(
        "[4242:logQueue][2024-03-01 10:00:00.123][INFO] first\nsecond [x][y]");
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0], "4242");
    EXPECT_EQ(parts[1], "logQueue");
    EXPECT_EQ(parts[2], "2024-03-01 10:00:00.123");
    EXPECT_EQ(parts[3], "INFO");
    EXPECT_EQ(parts[4], " first\nsecond [x][y]");
    EXPECT_TRUE(RegexHelper::handleRegexString("no log line here").empty());
}

}  // namespace
}  // namespace quenda
