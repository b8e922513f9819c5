/*
 * Turns dates into local-time texts, computes ages from birthday strings and checks typed input
 * against patterns. The functions keep no state besides their compiled patterns, and the current
 * moment comes in as a parameter, so a fixed one gives repeatable results. Day comparisons go
 * through localDay, which makes them depend on the calendar day and not on 24-hour spans.
 */
#include "app/toolkit/CommonUtilManager.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>

#include "platform/ui/StringTable.h"

namespace quenda::app {

namespace {

const QString kBirthdayFormatKey = QStringLiteral("commonUtilManager_DateFormat");

QDate localDay(Date date) {
    const auto ms = static_cast<qint64>(date.timeIntervalSince1970 * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

// The date pattern (birthdays, chat days) is the text of its key; without a translation, the
// calendar date.
QString birthdayFormat() {
    const QString format = ui::localized(kBirthdayFormatKey);
    // Getting the key itself back is taken to mean that there is no translation.
    return format == kBirthdayFormatKey ? QStringLiteral("yyyy-MM-dd") : format;
}

}  // namespace

QString CommonUtilManager::getTime(Date date) {
    const auto ms = static_cast<qint64>(date.timeIntervalSince1970 * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("HH:mm"));
}

std::optional<QString> CommonUtilManager::compareDate(std::optional<Date> date, Date now) {
    if (!date) {
        return std::nullopt;
    }
    const QDate day = localDay(*date);
    const QDate today = localDay(now);
    if (day == today) {
        return ui::localized(QStringLiteral("commonUtilManager_Today"));
    }
    // addDays crosses month and year ends, so on 1 March the last day of February is still
    // yesterday here, unlike in chatTimeLabel.
    if (day == today.addDays(-1)) {
        return ui::localized(QStringLiteral("commonUtilManager_Yestoday"));
    }
    if (day == today.addDays(1)) {
        return ui::localized(QStringLiteral("commonUtilManager_Tomorrow"));
    }
    return day.toString(QStringLiteral("yyyy-MM-dd"));
}

// The day numbers are compared within one month: on 15 May the 14th gets the word for yesterday,
// but on 1 May the 30th of April gets its date.
QString CommonUtilManager::chatTimeLabel(Date date, Date now) {
    const QDate day = localDay(date);
    const QDate today = localDay(now);
    QString shown;
    if (day == today) {
        shown = ui::localized(QStringLiteral("commonUtilManager_Today"));
    } else if (day.year() == today.year() && day.month() == today.month() &&
               today.day() == day.day() + 1) {
        shown = ui::localized(QStringLiteral("commonUtilManager_Yestoday"));
    } else {
        shown = day.toString(birthdayFormat());
    }
    return shown + QLatin1Char(' ') + getTime(date);
}

QString CommonUtilManager::computeAge(const QString& birthday, QDate today) {
    const QStringList parts = birthday.split(QLatin1Char('-'));
    if (parts.size() != 3) {
        return QStringLiteral("0");
    }
    // The year's leading digits, after leading blanks; no digits give 0.
    static const QRegularExpression leadingNumber(QStringLiteral("^\\s*([+-]?\\d+)"));
    // Trailing text is ignored, so "20 May" gives 20; a number too large for int gives 0.
    const auto numberOf = [](const QString& part) {
        const auto match = leadingNumber.match(part);
        return match.hasMatch() ? match.captured(1).toInt() : 0;
    };
    const int year = numberOf(parts[0]);
    if (year <= 1899 || today.year() < year) {
        return QStringLiteral("0");
    }
    int age = today.year() - year;
    const int month = numberOf(parts[1]);
    const int day = numberOf(parts[2]);
    // The year difference drops by one before the birthday: "1990-05-20" gives 33 on 2024-05-19
    // and 34 a day later. A month or day out of range skips this step, so "1990-0-0" gives 34
    // throughout 2024.
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        if (today.month() < month || (today.month() == month && today.day() < day)) {
            --age;
        }
    }
    // A birthday later in the current year makes the age -1, which is shown as "0".
    return age < 0 ? QStringLiteral("0") : QString::number(age);
}

std::optional<QDate> CommonUtilManager::getBrithdayWithStringToDate(const QString& text) {
    if (text == QLatin1String("0-0-0")) {
        return std::nullopt;
    }
    const QDate date = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

// Text that does not parse gives a null string, which also counts as empty.
QString CommonUtilManager::getBrithdayWithString(const QString& text) {
    const auto date = getBrithdayWithStringToDate(text);
    return date ? date->toString(birthdayFormat()) : QString();
}

QString CommonUtilManager::getBrithdayWithNSDate(std::optional<Date> date) {
    return date ? localDay(*date).toString(birthdayFormat()) : QString();
}

QString CommonUtilManager::formatDateWithNSDate(std::optional<Date> date) {
    return date ? localDay(*date).toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

bool CommonUtilManager::isEmail(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}$"));
    return !text.isNull() && pattern.match(text).hasMatch();
}

bool CommonUtilManager::isPureLongLong(const QString& text) {
    // At least one digit is required and blanks may stand only at the ends: " +5 " matches, "1 2"
    // and an empty text do not.
    static const QRegularExpression pattern(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    return pattern.match(text).hasMatch();
}

}  // namespace quenda::app
