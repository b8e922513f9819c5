/*
 * Chooses the interface language from the locale variables and reads its texts from JSON
 * resources. tableText feeds both uses: installAppStrings passes the raw JSON to the main string
 * table, while the two lookup functions parse it anew on each call and leave that table untouched.
 */
#include "app/toolkit/AppStrings.h"

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>

#include "platform/ui/StringTable.h"

namespace quenda::app {
namespace {

const QString kEnglish = QStringLiteral("en");
const QString kChinese = QStringLiteral("zh_CN");

// An unknown language or unreadable file gives empty bytes, which table() turns into an empty
// object.
QByteArray tableText(const QString& language) {
    if (language != kEnglish && language != kChinese)
        return {};
    QFile file(QStringLiteral(":/strings/%1.json").arg(language));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject table(const QString& language) {
    const QJsonDocument doc = QJsonDocument::fromJson(tableText(language));
    return doc.isObject() ? doc.object() : QJsonObject();
}

}  // namespace

QString uiLanguageForLocale(const QString& locale) {
    // "zh", "zh_CN", "zh_CN.UTF-8", "zh_TW@euro": the language is what comes before '_', '.', '@'.
    const QString language = locale.section(QLatin1Char('_'), 0, 0)
                                 .section(QLatin1Char('.'), 0, 0)
                                 .section(QLatin1Char('@'), 0, 0);
    return language.compare(QLatin1String("zh"), Qt::CaseInsensitive) == 0 ? kChinese : kEnglish;
}

QString uiLanguageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // A variable set to nothing counts as unset: an empty LC_ALL with LANG "zh_CN.UTF-8" still
        // gives Chinese.
        if (value != nullptr && value[0] != '\0')
            return uiLanguageForLocale(QString::fromLocal8Bit(value));
    }
    return kEnglish;
}

bool installAppStrings(const QString& language) {
    auto& strings = ui::StringTable::main();
    bool loaded = strings.loadJson(tableText(kEnglish));
    // The load stands before "&& loaded", so the Chinese table is read even when the English one
    // failed.
    if (language == kChinese)
        loaded = strings.loadJson(tableText(language)) && loaded;
    return loaded;
}

QStringList appStringKeys(const QString& language) {
    return table(language).keys();
}

QString appStringIn(const QString& language, const QString& key) {
    return table(language).value(key).toString();
}

}  // namespace quenda::app
