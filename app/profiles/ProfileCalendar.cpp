/*
 * Answers year and month-length questions through QDate.
 */
#include "app/profiles/ProfileCalendar.h"

#include <QDate>

namespace quenda::app {

int32_t getNowYearsInLocalTimeZone() {
    return QDate::currentDate().year();
}

int32_t getDaysInSomeYearsAndMonth(int32_t year, int32_t month) {
    if (year == 0 || month == 0)
        return 31;
    // Month 13 makes no valid date, gives 0 days and falls back to 31.
    const int days = QDate(year, month, 1).daysInMonth();
    return days > 0 ? days : 31;
}

}  // namespace quenda::app
