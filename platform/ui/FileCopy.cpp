/*
 * Copies a file through QSaveFile, whose temporary takes the destination's place only at commit,
 * so an early return leaves the old content untouched.
 */
#include "platform/ui/FileCopy.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace quenda::ui {

bool isSameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    // canonicalFilePath is empty for a missing file, so without the exists checks two missing
    // paths would count as the same.
    return first.exists() && second.exists() &&
           first.canonicalFilePath() == second.canonicalFilePath();
}

std::optional<QString> copyFileReplacing(const QString& source, const QString& destination) {
    if (!QFileInfo(source).isFile())
        return QStringLiteral("the source is not a file");
    if (isSameFile(source, destination))
        return QStringLiteral("a file cannot be copied onto itself");
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return in.errorString();
    QSaveFile out(destination);
    if (!out.open(QIODevice::WriteOnly))
        return out.errorString();
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk by itself may just mean the end; the error state tells a failed read
        // apart.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError) {
            out.cancelWriting();
            return in.errorString();
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return out.errorString();
        }
    }
    if (!out.commit())
        return out.errorString();
    return std::nullopt;
}

}  // namespace quenda::ui
