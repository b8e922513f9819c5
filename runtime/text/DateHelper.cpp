/*
 * Formats and reads date texts through ICU and builds the short Chinese day label for a recent
 * date. Each public call builds its own formatter or calendar from currentLocale(), so calls share
 * no ICU object. Dates hold seconds since 1970 while ICU counts milliseconds, and both directions
 * convert at the ICU boundary. ICU errors never reach the caller as codes: they end as an empty
 * string or an empty optional.
 */
#include "runtime/text/DateHelper.h"

#include <unicode/calendar.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cstdio>
#include <memory>

namespace quenda::DateHelper {

namespace {

constexpr char kTimestampFormat[] = "yyyy-MM-dd HH:mm:ss";

// The current locale with the Gregorian calendar and Latin digits: a locale whose default
// calendar or digits are others (Thai, Arabic) would otherwise write time stamps and database
// times that no other reader understands.
icu::Locale currentLocale() {
    icu::Locale locale = icu::Locale::getDefault();
    UErrorCode status = U_ZERO_ERROR;
    locale.setKeywordValue("calendar", "gregorian", status);
    // ICU calls do nothing when handed a status that already holds a failure, so it is reset here;
    // otherwise a failed calendar keyword would also stop the digits from being set.
    status = U_ZERO_ERROR;
    locale.setKeywordValue("numbers", "latn", status);
    return locale;
}

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

// Returns null when ICU rejects the pattern or cannot load locale data; callers must test for it
// before use.
std::unique_ptr<icu::SimpleDateFormat> makeFormatter(std::string_view format) {
    UErrorCode status = U_ZERO_ERROR;
    auto formatter =
        std::make_unique<icu::SimpleDateFormat>(toUnicode(format), currentLocale(), status);
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return formatter;
}

UDate toUDate(Date date) {
    return date.timeIntervalSince1970 * 1000.0;
}

struct CalendarFields {
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    int32_t hour = 0;
    int32_t minute = 0;
};

// Moves the caller's calendar to `date`, so a calendar reused for a second date must have its
// first fields copied out before. A single check at the end suffices, because a failure in one ICU
// call carries through the later ones.
std::optional<CalendarFields> fieldsOf(icu::Calendar& calendar, Date date) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(toUDate(date), status);
    CalendarFields fields;
    fields.year = calendar.get(UCAL_YEAR, status);
    // ICU months count from 0, so January arrives as 0 and is stored as 1.
    fields.month = calendar.get(UCAL_MONTH, status) + 1;
    fields.day = calendar.get(UCAL_DATE, status);
    fields.hour = calendar.get(UCAL_HOUR_OF_DAY, status);
    fields.minute = calendar.get(UCAL_MINUTE, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return fields;
}

}  // namespace

std::string timestampFormatString() {
    return kTimestampFormat;
}

std::string dbFormatString() {
    return kTimestampFormat;
}

std::string stringWithChineseLocalFormat(Date date) {
    return stringWithChineseLocalFormat(date, Date::now());
}

// Both dates go through one calendar, hence one time zone. With now at 2024-05-02 08:00,
// 2024-05-01 23:59 gives "昨天 23:59", since days are compared by calendar date, not by elapsed
// hours. A date later than today's takes the full form.
std::string stringWithChineseLocalFormat(Date date, Date now) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Calendar> calendar(icu::Calendar::createInstance(currentLocale(), status));
    if (U_FAILURE(status) || !calendar) {
        return {};
    }
    const auto then = fieldsOf(*calendar, date);
    const auto today = fieldsOf(*calendar, now);
    if (!then || !today) {
        return {};
    }
    std::string day;
    if (then->year == today->year && then->month == today->month && then->day == today->day) {
        day = "今天";
    } else if (then->year == today->year && then->month == today->month &&
               today->day == then->day + 1) {
        day = "昨天";
    } else {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%ld年%ld月%ld日", static_cast<long>(then->year),
                      static_cast<long>(then->month), static_cast<long>(then->day));
        day = buffer;
    }
    char time[32];
    // The precision pads to two digits, so 9 hours 5 minutes gives " 09:05"; the leading blank
    // separates it from the day.
    std::snprintf(time, sizeof time, " %.2ld:%.2ld", static_cast<long>(then->hour),
                  static_cast<long>(then->minute));
    return day + time;
}

std::string stringWithFormat(Date date, std::string_view format) {
    const auto formatter = makeFormatter(format);
    if (!formatter) {
        return {};
    }
    icu::UnicodeString formatted;
    formatter->format(toUDate(date), formatted);
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

std::string string(Date date) {
    return stringWithFormat(date, kTimestampFormat);
}

std::string stringFromDate(Date date) {
    return string(date);
}

std::optional<Date> dateFromString(std::string_view text) {
    return dateFromString(text, kTimestampFormat);
}

std::optional<Date> dateFromString(std::string_view text, std::string_view format) {
    const auto formatter = makeFormatter(format);
    if (!formatter) {
        return std::nullopt;
    }
    // Strict reading refuses fields out of range, such as month 13, instead of rolling them over
    // into the next year.
    formatter->setLenient(false);
    const icu::UnicodeString unicode = toUnicode(text);
    icu::ParsePosition position(0);
    const UDate parsed = formatter->parse(unicode, position);
    // The error index stays at -1 unless parsing fails. The end position must also match the
    // length, both in UTF-16 units: "2024-05-01 10:00:00x" stops at 19 of 20 and is refused.
    if (position.getErrorIndex() >= 0 || position.getIndex() != unicode.length() ||
        unicode.isEmpty()) {
        return std::nullopt;
    }
    return Date{parsed / 1000.0};
}

}  // namespace quenda::DateHelper
