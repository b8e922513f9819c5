/*
 * Checks small helpers for arrays, JSON dictionaries and a point that remembers its previous
 * position. The cases lie mostly at the edges: positions outside an array, missing callbacks, null
 * arguments and locked axes. The array and dictionary tests work on fixed values, while the point
 * test builds up state, so the order of its calls matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "runtime/base/ArrayHelper.h"
#include "runtime/text/DictionaryHelper.h"
#include "runtime/base/KRPoint.h"

namespace quenda {
namespace {

TEST(ArrayHelperTest, PositionsAndCircularPositions) {
    const std::vector<std::string> three{"a", "b", "c"};
    EXPECT_EQ(ArrayHelper::objectAtPosition(three, 2), "c");
    EXPECT_EQ(ArrayHelper::objectAtPosition(three, 3), std::nullopt);
    EXPECT_EQ(ArrayHelper::objectAtPosition(three, -1), std::nullopt);

    // A position wraps by the array's length: with three elements -1 becomes 2, 7 becomes 1, and
    // -7 leaves -1 and so becomes 2. An empty array has nothing to wrap to and gives no value.
    EXPECT_EQ(ArrayHelper::objectAtCirclePosition(three, -1), "c");
    EXPECT_EQ(ArrayHelper::objectAtCirclePosition(three, 7), "b");
    EXPECT_EQ(ArrayHelper::objectAtCirclePosition(three, -7), "c");
    EXPECT_EQ(ArrayHelper::objectAtCirclePosition(std::vector<std::string>{"x"}, 5), "x");
    EXPECT_EQ(ArrayHelper::objectAtCirclePosition(std::vector<std::string>{}, 0), std::nullopt);
}

TEST(ArrayHelperTest, ConvertFindAndEmptiness) {
    const std::vector<int> numbers{1, 2, 3};
    const auto texts = ArrayHelper::arrayByConvertObjectsFromArray<int, std::string>(
        numbers, [](const int& n) { return std::to_string(n * 10); });
    EXPECT_EQ(texts, (std::vector<std::string>{"10", "20", "30"}));
    // Without a converter the elements come back unchanged, whereas a search without a condition,
    // below, finds nothing.
    EXPECT_EQ((ArrayHelper::arrayByConvertObjectsFromArray<int, int>(numbers, {})), numbers);

    // The first match wins: 3 also passes the condition, but 2 comes before it.
    EXPECT_EQ(ArrayHelper::findByCondition<int>(numbers, [](const int& n) { return n > 1; }), 2);
    EXPECT_EQ(ArrayHelper::findByCondition<int>(numbers, [](const int& n) { return n > 5; }),
              std::nullopt);
    EXPECT_EQ(ArrayHelper::findByCondition<int>(numbers, {}), std::nullopt);

    EXPECT_EQ(ArrayHelper::numberArrayWithSize(3), (std::vector<int64_t>{0, 0, 0}));
    // A null pointer counts as empty; the cast gives it the element type that a bare nullptr
    // lacks.
    EXPECT_TRUE(KRArrayIsEmpty(static_cast<const std::vector<int>*>(nullptr)));
    EXPECT_TRUE(KRArrayIsEmpty(std::vector<int>{}));
    EXPECT_FALSE(KRArrayIsEmpty(numbers));
}

TEST(DictionaryHelperTest, PairsEndAtTheFirstMissingArgumentAndSkipNonTextKeys) {
    using nlohmann::json;
    // The pairs are taken in order: a becomes 1, the number 2 is no text key so its pair is
    // dropped, b keeps a JSON null, and the second a replaces the first. The missing value for c
    // ends the list, so d is never reached.
    const auto dictionary = DictionaryHelper::dictionaryWithKeyValuePairs(
        {json("a"), json(1), json(2), json("skipped"), json("b"), json(nullptr), json("a"),
         json("again"), json("c"), std::nullopt, json("d"), json(4)});
    EXPECT_EQ(dictionary, (json{{"a", "again"}, {"b", nullptr}}));
    EXPECT_EQ(DictionaryHelper::dictionaryWithKeyValuePairs({std::nullopt, json(1)}),
              json::object());

    // A stored JSON null gives a null pointer just as an absent key does, so callers need a single
    // check before they dereference.
    EXPECT_EQ(DictionaryHelper::objectForKeyNotNull(dictionary, "b"), nullptr);
    EXPECT_EQ(DictionaryHelper::objectForKeyNotNull(dictionary, "zz"), nullptr);
    ASSERT_NE(DictionaryHelper::objectForKeyNotNull(dictionary, "a"), nullptr);
    EXPECT_EQ(*DictionaryHelper::objectForKeyNotNull(dictionary, "a"), "again");
    EXPECT_EQ(DictionaryHelper::objectForKeyNotNull(json::array(), "a"), nullptr);
}

TEST(KRPointTest, TracksHistoryPerCoordinateAndLocksAxes) {
    KRPoint point;
    EXPECT_TRUE(point.canMoveHorizontal());
    EXPECT_TRUE(point.canMoveVertical());
    point.setPoint({10, 20});
    point.setPoint({15, 26});
    // The second setPoint moves the first point into the history, and the offset is the
    // difference: 15 - 10 and 26 - 20.
    EXPECT_EQ(point.historyPoint(), (KRPoint::Point{10, 20}));
    EXPECT_EQ(point.moveOffset(), (KRPoint::Point{5, 6}));

    point.setX(30);  // only x of the history point changes
    EXPECT_EQ(point.historyPoint(), (KRPoint::Point{15, 20}));
    point.setCanMoveVertical(false);
    // The x offset is 30 - 15. In y the points still differ by 6, but a locked axis reports 0.
    EXPECT_EQ(point.moveOffset(), (KRPoint::Point{15, 0}));

    EXPECT_DOUBLE_EQ(KRRadiansFromDegrees(180), M_PI);
    EXPECT_DOUBLE_EQ(KRDegreesFromRadians(M_PI / 2), 90);
}

}  // namespace
}  // namespace quenda
