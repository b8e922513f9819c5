#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "runtime/base/Date.h"

// Date texts. Patterns are the usual date-format patterns ("yyyy-MM-dd HH:mm:ss"); formatting and
// reading use the current locale and time zone, always with the Gregorian calendar and Latin
// digits, so stored and exchanged texts read the same everywhere.
namespace quenda::DateHelper {

// "yyyy-MM-dd HH:mm:ss": the format of time stamps and of the local database.
std::string timestampFormatString();
std::string dbFormatString();

// Chat-list time: "今天 HH:mm" for today, "昨天 HH:mm" for yesterday within the same month, else
// "<y>年<m>月<d>日 HH:mm". The second form compares with the given "now".
std::string stringWithChineseLocalFormat(Date date);
std::string stringWithChineseLocalFormat(Date date, Date now);

// The date formatted with the pattern.
std::string stringWithFormat(Date date, std::string_view format);
// The date in "yyyy-MM-dd HH:mm:ss".
std::string string(Date date);
std::string stringFromDate(Date date);

// The date read from the whole text, or nothing.
std::optional<Date> dateFromString(std::string_view text);
std::optional<Date> dateFromString(std::string_view text, std::string_view format);

}  // namespace quenda::DateHelper
