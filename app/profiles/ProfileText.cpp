/*
 * Turns raw profile values into what the person cards show: a dash for missing text, age and
 * birthday from a date string, link and placeholder styling, a mail link and length-limited text.
 * makePersonInfoString relies on parseBirthday, which takes its digits from leadingNumber and the
 * current year from the calendar helper. A birthday that can't be used gives nullopt rather than
 * an error, and is then left out of the info text.
 */
#include "app/profiles/ProfileText.h"

#include <QStringList>
#include <QTextCharFormat>

#include "app/profiles/ProfileCalendar.h"
#include "platform/ui/StringTable.h"

namespace quenda::app::ProfileText {
namespace {

// The leading decimal digits of a part; 0 without any.
int32_t leadingNumber(const QString& part) {
    int64_t value = 0;
    for (const QChar c : part) {
        // isDigit also accepts digits of other scripts, which lie above '9' in Unicode;
        // subtracting '0' from those would give wrong values.
        if (!c.isDigit() || c.unicode() > '9')
            break;
        value = value * 10 + (c.unicode() - '0');
        // Stops past 100000000, so the largest result is 100000000 * 10 + 9 = 1000000009, which
        // fits int32_t.
        if (value > 100000000)
            break;
    }
    return static_cast<int32_t>(value);
}

}  // namespace

QString replaceEmptyString2ShowString(const std::optional<std::string>& text) {
    return text && !text->empty() ? QString::fromStdString(*text) : QStringLiteral("-");
}

std::optional<ParsedBirthday> parseBirthday(const std::optional<std::string>& birthday) {
    if (!birthday)
        return std::nullopt;
    const QStringList parts = QString::fromStdString(*birthday).split(QLatin1Char('-'));
    if (parts.size() != 3)
        return std::nullopt;
    ParsedBirthday parsed;
    parsed.year = leadingNumber(parts[0]);
    parsed.month = leadingNumber(parts[1]);
    parsed.day = leadingNumber(parts[2]);
    if (parsed.year < 1900)
        return std::nullopt;
    const int32_t now = getNowYearsInLocalTimeZone();
    if (now < parsed.year)
        return std::nullopt;
    // Counts calendar years only: for 2000-12-31 the age is 24 from the first day of 2024.
    parsed.age = now - parsed.year;
    return parsed;
}

QString makePersonInfoString(int32_t sex, const std::optional<std::string>& birthday) {
    std::optional<QString> b;
    if (const auto parsed = parseBirthday(birthday)) {
        b = ui::localized(QStringLiteral("v3UserInfoViewController_Birthday"))
                .arg(parsed->age)
                .arg(parsed->month)
                .arg(parsed->day);
    }
    std::optional<QString> s;
    if (sex == 1)
        s = ui::localized(QStringLiteral("v3UserInfoViewController_Male"));
    else if (sex == 2)
        s = ui::localized(QStringLiteral("v3UserInfoViewController_Female"));
    // Both values go in with one arg call, so a percent marker inside the first isn't replaced by
    // the second.
    if (s && b)
        return QStringLiteral("%1  %2").arg(*s, *b);
    if (s)
        return *s;
    if (b)
        return *b;
    return QStringLiteral("-");
}

std::optional<ui::StyledText> creatAttributedStringWithLinkText(const std::optional<QString>& text,
                                                                const QUrl& url) {
    if (!text)
        return std::nullopt;
    ui::StyledText styled(*text);
    QTextCharFormat format;
    format.setAnchor(true);
    format.setAnchorHref(url.toString(QUrl::FullyEncoded));
    format.setForeground(QColor(55, 137, 241));
    QFont font;
    font.setPixelSize(13);
    format.setFont(font);
    styled.addFormat(0, static_cast<int>(text->size()), format);
    return styled;
}

std::optional<ui::StyledText> creatplaceholderAttributedString(const std::optional<QString>& text,
                                                               const QFont& font) {
    if (!text)
        return std::nullopt;
    ui::StyledText styled(*text);
    QTextCharFormat format;
    format.setForeground(QColor::fromRgbF(1, 1, 1, 0.8f));
    format.setFont(font);
    // Centred: a one-line field draws its placeholder in the middle.
    format.setProperty(QTextFormat::UserProperty, static_cast<int>(Qt::AlignCenter));
    styled.addFormat(0, static_cast<int>(text->size()), format);
    return styled;
}

QUrl mailtoURL(const QString& address) {
    const QByteArray encoded = QUrl::toPercentEncoding(address, "@.-_+");
    // arg fills only the lowest-numbered marker, %1, so the %20 escapes stay; a second arg call
    // would take %20 for a marker.
    return QUrl(
        QStringLiteral("mailto:%1?subject=Mail%20from%20MacZu!").arg(QString::fromLatin1(encoded)),
        QUrl::StrictMode);
}

QString cutText(const QString& text, int limit) {
    if (text.size() <= limit)
        return text;
    int end = limit;
    // With limit 3, two letters and an emoji (units 2 and 3) would end on the emoji's high half,
    // so the cut moves back to 2.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

}  // namespace quenda::app::ProfileText
