/*
 * Checks that JsonReader parses ordinary JSON but refuses text nested deeper than kMaxDepth. A
 * table of inputs goes through read, and the last lines call the depth scan, withinDepth,
 * directly.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "runtime/base/JsonReader.h"

namespace quenda {
namespace {

std::string nested(size_t depth, const std::string& inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonReaderTest, ReadsWhatNestsWithinTheBoundAndNothingDeeper) {
    struct Case {
        const char* name;
        std::string text;
        bool read;
    };
    const size_t bound = JsonReader::kMaxDepth;
    // The object around nested(bound) adds one level and so goes over the limit. The cases of a
    // hundred thousand brackets must be refused without exhausting the stack.
    const Case cases[] = {
        {"object", R"({"a":1,"b":[true,null,"x"]})", true},
        {"number", "42", true},
        {"at the bound", nested(bound), true},
        {"one over", nested(bound + 1), false},
        {"objects one over", std::string("{\"a\":") + nested(bound, "") + "}", false},
        {"a hundred thousand deep", nested(100000), false},
        {"unclosed deep", std::string(100000, '{'), false},
        // Brackets inside strings, escaped quotes included, are text.
        {"brackets in a string", "[\"" + std::string(1000, '[') + "\"]", true},
        {"escaped quote then brackets", R"(["\"[[[[", "\\"])", true},
        {"escaped backslash ends the string", "[\"\\\\\"," + nested(bound) + "]", false},
        {"closers first", "]]]]" + nested(bound), false},
        {"not JSON", R"({"a": )", false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        const nlohmann::json value = JsonReader::read(c.text);
        // A discarded value is how the JSON library marks a parse that failed without throwing.
        EXPECT_EQ(!value.is_discarded(), c.read) << c.name;
    }
    // The scan alone: text that is not JSON is only scanned.
    EXPECT_TRUE(JsonReader::withinDepth("{{{", 3));
    EXPECT_FALSE(JsonReader::withinDepth("{{{{", 3));
    // Only the first brace counts, since the escaped quote keeps the other four inside the string.
    EXPECT_TRUE(JsonReader::withinDepth("{\"\\\"{{{{\"}", 1));
    // Each closer gives its level back, so siblings do not add up.
    EXPECT_TRUE(JsonReader::withinDepth("[][][][]", 1));
}

}  // namespace
}  // namespace quenda
