#pragma once

#include <cstdint>

namespace quenda::app {

// The year of now in the Gregorian calendar of the local time zone.
int32_t getNowYearsInLocalTimeZone();
// The days of that month of that year (Gregorian, leap years included); 31 when the year or the
// month is 0.
int32_t getDaysInSomeYearsAndMonth(int32_t year, int32_t month);

}  // namespace quenda::app
