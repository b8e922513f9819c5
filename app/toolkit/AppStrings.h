#pragma once

#include <QString>
#include <QStringList>

namespace quenda::app {

// The application's texts come in two tables, English and Simplified Chinese, built into the
// program. The language follows the user's locale (LC_ALL, else LC_MESSAGES, else LANG, as the C
// library reads them): "zh_CN" for any Chinese locale, "en" for everything else.
QString uiLanguageFromEnvironment();
// The language of a locale name such as "zh_CN.UTF-8" or "en_GB" ("en" when it names no
// language we have a table for).
QString uiLanguageForLocale(const QString& locale);
// Fills the main string table: the English texts, then those of `language` over them, so that a
// key without a text in `language` shows its English text, and a key in neither table shows
// itself; a language without a table of its own reads English. False when a table could not be
// read.
bool installAppStrings(const QString& language = uiLanguageFromEnvironment());
// The keys of one table ("en" or "zh_CN"); empty when there is no such table.
QStringList appStringKeys(const QString& language);
// The text of `key` in one table alone (empty when the table has none).
QString appStringIn(const QString& language, const QString& key);

}  // namespace quenda::app
