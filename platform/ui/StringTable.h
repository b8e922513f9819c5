#pragma once

#include <QHash>
#include <QString>

class QByteArray;

namespace quenda::ui {

// The application's table of UI texts by key. A key without a text shows as the key itself, so
// a missing translation is visible but never empty. Main thread only.
class StringTable {
  public:
    // The table that every window reads.
    static StringTable& main();

    QString localizedString(const QString& key) const;
    void setString(const QString& key, const QString& text);
    // Adds the entries of a JSON object of key -> text; false (and nothing added) for anything
    // that is not such an object.
    bool loadJson(const QByteArray& json);
    void clear();

  private:
    QHash<QString, QString> texts_;
};

// The text of a key in the main table.
QString localized(const QString& key);

}  // namespace quenda::ui
