#pragma once

#include <QFont>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

#include "platform/ui/StyledText.h"

namespace quenda::app {

// A birthday read from "year-month-day": the age in calendar years and the three numbers.
struct ParsedBirthday {
    int32_t age = 0;
    int32_t year = 0;
    int32_t month = 0;
    int32_t day = 0;
    bool operator==(const ParsedBirthday&) const = default;
};

// The texts the person cards show the same way (the own card's class-level operations).
namespace ProfileText {
// The text itself when it has a character, else "-".
QString replaceEmptyString2ShowString(const std::optional<std::string>& text);
// Nothing for anything but three parts, a year below 1900 or after this year.
std::optional<ParsedBirthday> parseBirthday(const std::optional<std::string>& birthday);
// "<sex>  <birthday>", either alone, or "-".
QString makePersonInfoString(int32_t sex, const std::optional<std::string>& birthday);
// The whole text as a link to the URL in (55, 137, 241) at 13 points; nothing for no text.
std::optional<ui::StyledText> creatAttributedStringWithLinkText(const std::optional<QString>& text,
                                                                const QUrl& url);
// The whole text in white at 0.8, the font, centred (the placeholder of a one-line field).
std::optional<ui::StyledText> creatplaceholderAttributedString(const std::optional<QString>& text,
                                                               const QFont& font);
// The colleague's mail link: the address percent-encoded (no header rides in through "?" or
// "&"), with the fixed subject.
QUrl mailtoURL(const QString& address);
// The first `limit` UTF-16 units of the text, one less when that would split a surrogate pair.
QString cutText(const QString& text, int limit);
}  // namespace ProfileText

}  // namespace quenda::app
