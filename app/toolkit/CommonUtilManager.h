#pragma once

#include <QDate>
#include <QString>
#include <optional>

#include "runtime/base/Date.h"

namespace quenda::app {

// Date, age and birthday texts of the profile and system-message views, and the input checks of
// the contact search. Days are local calendar days and years calendar years.
class CommonUtilManager {
  public:
    // The local time of day, "HH:mm".
    static QString getTime(Date date);
    // The localised word for today, yesterday or tomorrow (local calendar days, relative to
    // `now`), otherwise the local date as "yyyy-MM-dd"; nothing for no date.
    static std::optional<QString> compareDate(std::optional<Date> date, Date now = Date::now());
    // The time label of a chat line or notice: the localised word for today, or for yesterday
    // within the same month, or else the localised date, then " HH:mm" (local time).
    static QString chatTimeLabel(Date date, Date now = Date::now());
    // The age in whole years of someone born on "year-month-day" (month and day counted: the
    // year is complete only on the birthday), "0" when it cannot be computed.
    static QString computeAge(const QString& birthday, QDate today = QDate::currentDate());
    // The birthday "yyyy-MM-dd" in the localised birthday format; empty for "0-0-0" or text
    // that is no date.
    static QString getBrithdayWithString(const QString& text);
    static std::optional<QDate> getBrithdayWithStringToDate(const QString& text);
    // The local calendar day of the date, in the localised birthday format / as "yyyy-MM-dd".
    static QString getBrithdayWithNSDate(std::optional<Date> date);
    static QString formatDateWithNSDate(std::optional<Date> date);
    static bool isEmail(const QString& text);
    // The whole text (white space around it aside) is one signed 64-bit integer; values beyond
    // the range still count.
    static bool isPureLongLong(const QString& text);
};

}  // namespace quenda::app
