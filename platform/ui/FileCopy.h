#pragma once

#include <QString>
#include <optional>

namespace quenda::ui {

// Whether both paths name one existing file (links followed).
bool isSameFile(const QString& a, const QString& b);

// Copies the file at `source` to `destination`, written beside it and moved over it only once
// the copy is complete: a failed copy leaves whatever `destination` held. Never copies a file
// onto itself (callers decide whether that is a failure or nothing to do; here it is refused).
// Answers the failure's text, or nothing on success.
std::optional<QString> copyFileReplacing(const QString& source, const QString& destination);

}  // namespace quenda::ui
