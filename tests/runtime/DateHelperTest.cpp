/*
 * Checks that dates become chat-list labels and pattern-based text, and that text is parsed back
 * into dates, all in the machine's local time zone. The expected dates come from mktime and not
 * from the helper, so a zone mistake in the helper cannot cancel itself out. The label table
 * passes in a fixed current time, while the parsing cases cover exact matches as well as text that
 * must yield nullopt.
 */
#include "runtime/text/DateHelper.h"

#include <gtest/gtest.h>

#include <ctime>

#include "runtime/text/StringHelper.h"

namespace quenda {
namespace {

// A local wall-clock time as a date, through the C library (an independent reading of the
// same time zone).
Date localDate(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm fields{};
    // tm counts years from 1900 and months from 0, so 2024 and 3 become 124 and 2.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    // A negative flag makes mktime work out whether daylight saving applies on that day; a fixed
    // value could shift the result by an hour.
    fields.tm_isdst = -1;
    return Date{static_cast<double>(std::mktime(&fields))};
}

TEST(DateHelperTest, ChatListTimeNamesTodayAndYesterdayWithinTheMonth) {
    const Date now = localDate(2024, 3, 15, 18, 30);
    struct Case {
        Date date;
        const char* expected;
    } cases[] = {
        {localDate(2024, 3, 15, 9, 5), "今天 09:05"},
        {localDate(2024, 3, 14, 23, 59), "昨天 23:59"},
        {localDate(2024, 3, 13, 0, 0), "2024年3月13日 00:00"},
        {localDate(2023, 3, 15, 9, 5), "2023年3月15日 09:05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DateHelper::stringWithChineseLocalFormat(c.date, now), c.expected);
    }
    // The last day of the previous month shows its full date on the 1st.
    EXPECT_EQ(DateHelper::stringWithChineseLocalFormat(localDate(2024, 2, 29, 12, 0),
                                                       localDate(2024, 3, 1, 8, 0)),
              "2024年2月29日 12:00");
    // With the real clock: a date of today.
    const std::time_t clock = std::time(nullptr);
    // The clock supplies just the calendar day. 09:05 may still lie ahead of the present moment
    // and must read as today all the same.
    std::tm today{};
    localtime_r(&clock, &today);
    EXPECT_EQ(DateHelper::stringWithChineseLocalFormat(
                  localDate(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, 9, 5)),
              "今天 09:05");
}

TEST(DateHelperTest, TimestampTextsRoundTrip) {
    EXPECT_EQ(DateHelper::timestampFormatString(), "yyyy-MM-dd HH:mm:ss");
    EXPECT_EQ(DateHelper::dbFormatString(), "yyyy-MM-dd HH:mm:ss");
    const Date date = localDate(2023, 12, 31, 23, 59, 58);
    EXPECT_EQ(DateHelper::string(date), "2023-12-31 23:59:58");
    EXPECT_EQ(DateHelper::stringFromDate(date), "2023-12-31 23:59:58");
    EXPECT_EQ(DateHelper::dateFromString("2023-12-31 23:59:58"), date);
    EXPECT_EQ(DateHelper::stringWithFormat(date, "yyyy/MM/dd"), "2023/12/31");
    EXPECT_EQ(DateHelper::dateFromString("31.12.2023", "dd.MM.yyyy"),
              localDate(2023, 12, 31, 0, 0));
    EXPECT_EQ(StringHelper::convertDateFromString("2023-12-31 23:59:58", "yyyy-MM-dd HH:mm:ss"),
              date);
}

TEST(DateHelperTest, TextsThatDoNotMatchTheWholePatternGiveNothing) {
    EXPECT_EQ(DateHelper::dateFromString(""), std::nullopt);
    EXPECT_EQ(DateHelper::dateFromString("yesterday"), std::nullopt);
    EXPECT_EQ(DateHelper::dateFromString("2023-12-31"), std::nullopt);
    EXPECT_EQ(DateHelper::dateFromString("2023-12-31 23:59:58 and more"), std::nullopt);
    // The shape is right but month 13, day 40 and hour 25 are out of range; they must not roll
    // over into a later date.
    EXPECT_EQ(DateHelper::dateFromString("2023-13-40 25:61:61"), std::nullopt);
}

}  // namespace
}  // namespace quenda
