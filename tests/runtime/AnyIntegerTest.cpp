// The integer out of an event's or a record's value, whatever type its sender stored.

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "runtime/base/AnyInteger.h"

namespace quenda {
namespace {

// Each row runs through both text modes, so one table fixes what the two have in common and where
// they part: they differ only where whole text, plain or inside JSON, spells an integer that fits
// int64.
TEST(AnyIntegerTest, EveryStoredKindReadsAsItsIntegerAndTextOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::any value;
        std::optional<int64_t> refused;  // text refused
        std::optional<int64_t> read;     // text read
    };
    // The first uint64 row has its 64 bits all set, which as int64 is -1: a value past the range
    // wraps instead of being refused. The uint32 row stays at 4000000000, since it is widened and
    // not read as a negative int32.
    const std::vector<Case> cases = {
        {"int64", int64_t{-7}, -7, -7},
        {"int32", int32_t{42}, 42, 42},
        {"uint64 past int64", uint64_t{18446744073709551615ULL}, -1, -1},
        {"uint32", uint32_t{4000000000U}, 4000000000LL, 4000000000LL},
        {"long long", 1234567890123LL, 1234567890123LL, 1234567890123LL},
        {"int16", int16_t{-3}, -3, -3},
        {"double drops its fraction", 9.75, 9, 9},
        {"float", 2.5f, 2, 2},
        {"bool", true, 1, 1},
        {"JSON number", nlohmann::json(1765000000123), 1765000000123LL, 1765000000123LL},
        {"JSON unsigned", nlohmann::json(uint64_t{5}), 5, 5},
        {"JSON text", nlohmann::json("77"), std::nullopt, 77},
        {"JSON object", nlohmann::json::object(), std::nullopt, std::nullopt},
        {"decimal text", std::string("10002"), std::nullopt, 10002},
        {"signed text", std::string("-15"), std::nullopt, -15},
        {"text with a tail", std::string("12abc"), std::nullopt, std::nullopt},
        {"empty text", std::string(), std::nullopt, std::nullopt},
        {"text past int64", std::string("99999999999999999999"), std::nullopt, std::nullopt},
        {"nothing", std::any(), std::nullopt, std::nullopt},
        {"another kind", std::vector<int>{1}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Called without a mode, the function must refuse text, so a caller has to ask for
        // parsing.
        EXPECT_EQ(anyInteger(c.value), c.refused) << c.name;
        EXPECT_EQ(anyInteger(c.value, TextIntegers::Read), c.read) << c.name;
    }
}

// The lookup hands the same text choice on to the value found. A missing key gives nothing even
// when text is read, so the answer alone does not tell a missing key from an unreadable value.
TEST(AnyIntegerTest, ADictionaryGivesTheIntegerUnderItsKeyOrNothing) {
    const Dictionary data{{"personId", int64_t{10002}}, {"groupId", std::string("77")}};
    EXPECT_EQ(dictionaryInteger(data, "personId"), 10002);
    EXPECT_EQ(dictionaryInteger(data, "groupId"), std::nullopt);
    EXPECT_EQ(dictionaryInteger(data, "groupId", TextIntegers::Read), 77);
    EXPECT_EQ(dictionaryInteger(data, "missing", TextIntegers::Read), std::nullopt);
}

}  // namespace
}  // namespace quenda
