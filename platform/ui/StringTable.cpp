/*
 * Looks up UI texts by key in an in-memory hash and answers the key where no usable text exists.
 * Later entries replace earlier ones, so loading a second JSON object overlays the first.
 */
#include "platform/ui/StringTable.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quenda::ui {

StringTable& StringTable::main() {
    static StringTable table;
    return table;
}

QString StringTable::localizedString(const QString& key) const {
    const auto it = texts_.constFind(key);
    // A key stored with an empty text counts as missing too.
    if (it == texts_.constEnd() || it->isEmpty()) {
        return key;
    }
    return *it;
}

void StringTable::setString(const QString& key, const QString& text) {
    texts_.insert(key, text);
}

bool StringTable::loadJson(const QByteArray& json) {
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject()) {
        return false;
    }
    const QJsonObject object = doc.object();
    // The values are all checked before the first insert, so one number or null among them leaves
    // the table as it was.
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (!it.value().isString()) {
            return false;
        }
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        texts_.insert(it.key(), it.value().toString());
    }
    return true;
}

void StringTable::clear() {
    texts_.clear();
}

QString localized(const QString& key) {
    return StringTable::main().localizedString(key);
}

}  // namespace quenda::ui
