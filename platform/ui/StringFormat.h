#pragma once

#include <QString>
#include <QStringList>

namespace quenda::ui {

// The format with each "%@" replaced by the next value, in one pass: a value that itself holds
// "%@" stays as it is; a "%@" without a value is left out.
QString fillFormat(const QString& format, const QStringList& values);

// The string table's text for the key, filled as by fillFormat.
QString localizedFormat(const QString& key, const QStringList& values);

}  // namespace quenda::ui
