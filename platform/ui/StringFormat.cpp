/*
 * Fills placeholders in one left-to-right scan of a format, given directly or looked up by key.
 */
#include "platform/ui/StringFormat.h"

#include "platform/ui/StringTable.h"

namespace quenda::ui {

QString fillFormat(const QString& format, const QStringList& values) {
    QString out;
    out.reserve(format.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size();) {
        // A "%" that ends the format has no next character to test, so it is copied as is.
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() &&
            format.at(i + 1) == QLatin1Char('@')) {
            if (next < values.size())
                out += values.at(next++);
            // Skips both characters even once the values have run out.
            i += 2;
        } else {
            out += format.at(i++);
        }
    }
    return out;
}

QString localizedFormat(const QString& key, const QStringList& values) {
    return fillFormat(localized(key), values);
}

}  // namespace quenda::ui
