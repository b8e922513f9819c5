/*
 * Checks the matcher that compares a typed search text with a name, character by character,
 * through the pinyin readings of Chinese characters. Two helpers wrap its C-style buffers: one
 * returns the score with the indexes of the matched characters, the other the readings of a
 * character as text. The tests pin exact scores, the reading tables, the small helper functions
 * and the behaviour on long names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/entity/PinyinMatcher.h"

namespace quenda {
namespace {

// A score of 0 means no match, and flags is then left empty.
struct MatchResult {
    int score;
    std::vector<int> flags;  // indexes of the characters that matched
};

MatchResult matchOf(const std::u16string& name, const std::u16string& search) {
    uint8_t flags[kPinyinMaxNameLength];
    // The filler 7 is neither of the two legal flag values, so an entry the matcher failed to
    // write is caught below. The flags are checked only after a match; nothing is assumed about
    // them when the score is 0.
    std::fill(std::begin(flags), std::end(flags), 7);
    MatchResult result{match_UniChr_BypinyinChar(name.c_str(), search.c_str(), flags), {}};
    if (result.score != 0) {
        for (int i = 0; i < kPinyinMaxNameLength; ++i) {
            EXPECT_TRUE(flags[i] == 0 || flags[i] == 1) << "flag " << i;
            if (flags[i] == 1) {
                result.flags.push_back(i);
            }
        }
    }
    return result;
}

std::vector<std::string> readingsOf(char16_t character) {
    uint16_t ids[kPinyinMaxReadings];
    const int count = get_pinyinId_ByUniChr(character, ids);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        // Eight bytes hold the longest syllables, six letters as in "Zhuang", and the terminator.
        char text[8];
        get_pinyinChar_BypinyinId(ids[i], text);
        out.emplace_back(text);
    }
    return out;
}

TEST(PinyinMatcherTest, WorkedExamples) {
    struct Case {
        std::u16string name;
        std::u16string search;
        int score;
        std::vector<int> flags;
    };
    // For the same name the score rises with the letters typed: "zs" gives 68, "zhs" 73 and
    // "zhangsan" 98. Characters may be skipped, as "tm" matches positions 0 and 2 of "Tom". A
    // repeated name is flagged at both occurrences.
    const Case cases[] = {
        {u"张三", u"zs", 68, {0, 1}},
        {u"张三", u"ZS", 68, {0, 1}},
        {u"张三", u"zhs", 73, {0, 1}},
        {u"张三", u"zhangsan", 98, {0, 1}},
        {u"张三", u"zhan", 54, {0}},
        {u"张三", u"san", 32, {1}},
        {u"张三", u"张", 39, {0}},
        {u"张三张三", u"zs", 114, {0, 1, 2, 3}},
        {u"张三", u"zx", 0, {}},
        {u"Tom", u"tm", 2 + 40 - 3 + 23, {0, 2}},
        {u"吕", u"lv", 2 + 15 + 10 + 20 + 3, {0}},
        {u"吕", u"lu", 0, {}},
        {u"张三", u"", 0, {}},
        {u"", u"zs", 0, {}},
        {u"张三", u"zhangsanfeng", 0, {}},
        {u"张3", u"3", 2 - 3 + 15 + 5 + 3, {1}},
        {u"三", u"3", 0, {}},
    };
    for (const Case& c : cases) {
        const MatchResult result = matchOf(c.name, c.search);
        EXPECT_EQ(result.score, c.score) << std::string(c.search.begin(), c.search.end());
        EXPECT_EQ(result.flags, c.flags) << std::string(c.search.begin(), c.search.end());
    }
}

TEST(PinyinMatcherTest, ReadingsComeFromTheGeneratedTables) {
    EXPECT_EQ(readingsOf(u'一'), std::vector<std::string>{"Yi"});
    EXPECT_EQ(readingsOf(u'张'), std::vector<std::string>{"Zhang"});
    EXPECT_EQ(readingsOf(u'吕'), std::vector<std::string>{"Lv"});
    const std::vector<std::string> chang = readingsOf(u'长');
    // The tests look readings up with find because their order is not part of what is promised.
    EXPECT_EQ(chang.size(), 2u);
    EXPECT_NE(std::find(chang.begin(), chang.end(), "Chang"), chang.end());
    EXPECT_NE(std::find(chang.begin(), chang.end(), "Zhang"), chang.end());
    const std::vector<std::string> xing = readingsOf(u'行');
    for (const char* reading : {"Xing", "Hang", "Heng"}) {
        EXPECT_NE(std::find(xing.begin(), xing.end(), reading), xing.end()) << reading;
    }
    EXPECT_TRUE(readingsOf(u'a').empty());
    EXPECT_TRUE(readingsOf(u'，').empty());
    // Either reading of a character fits.
    EXPECT_GT(matchOf(u"长城", u"cc").score, 0);
    EXPECT_GT(matchOf(u"长城", u"zc").score, 0);
}

TEST(PinyinMatcherTest, SmallEntryPoints) {
    EXPECT_EQ(init_pinyin_search_buffer_size(29), -1);
    EXPECT_EQ(init_pinyin_search_buffer_size(257), -1);
    // The size is kept in a process-wide variable, so the 30 set by the last call is what later
    // tests in the same run see.
    EXPECT_EQ(init_pinyin_search_buffer_size(64), 0);
    EXPECT_EQ(newNMaxPinyinLength.load(), 64);
    EXPECT_EQ(init_pinyin_search_buffer_size(30), 0);
    EXPECT_EQ(internal_get_enchar(u'Q'), u'q');
    EXPECT_EQ(internal_get_enchar(u'7'), u'7');
    EXPECT_EQ(internal_get_enchar(u'-'), 0);
    // Starting from "x" proves that an id out of range makes the function write an empty string.
    char text[8] = "x";
    get_pinyinChar_BypinyinId(-1, text);
    EXPECT_STREQ(text, "");
    get_pinyinChar_BypinyinId(5000, text);
    EXPECT_STREQ(text, "");
    // The same 张三 and "zs" as zero-terminated 32-bit code points must give the same 68.
    const int32_t name[] = {0x5F20, 0x4E09, 0};
    const int32_t search[] = {'z', 's', 0};
    uint8_t flags[kPinyinMaxNameLength];
    EXPECT_EQ(match_UniChr_BypinyinChar_jni(name, search, flags), 68);
}

TEST(PinyinMatcherTest, LongNamesStayBoundedAndFast) {
    // Thirty characters that all share readings: the backtracking must not explode.
    const std::u16string name(30, u'长');
    // No reading of the character contains a q, so the final letter defeats every way of splitting
    // the text.
    EXPECT_EQ(matchOf(name, u"zhangchangzhangchangzhangchangq").score, 0);
    // Only the first thirty units of a name take part.
    std::u16string longName(40, u'a');
    longName += u"z";
    EXPECT_EQ(matchOf(longName, u"z").score, 0);
}

}  // namespace
}  // namespace quenda
