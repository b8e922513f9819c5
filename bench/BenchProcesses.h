#pragma once

// The memory of this process and of the processes below it (the web engine's zygotes, renderers
// and helpers), read from /proc, for the benchmark programs that print their own figures.
#include <sys/types.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QString>
#include <QTest>

#include <cstdlib>
#include <functional>
#include <map>

namespace quenda::bench {

// A "VmRSS"-style field of /proc/<pid>/status in KiB (0 when unreadable).
inline long statusKiB(pid_t pid, const char* field) {
    QFile file(QStringLiteral("/proc/%1/status").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<int>(qstrlen(field))).trimmed().split(' ').front().toLong();
    }
    return 0;
}

// The processes below this one, each with its parent.
inline std::map<pid_t, pid_t> descendants() {
    std::map<pid_t, pid_t> found{{::getpid(), 0}};
    bool grew = true;
    while (grew) {
        grew = false;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            bool number = false;
            const pid_t pid = entry.toInt(&number);
            if (!number || found.contains(pid))
                continue;
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            if (!stat.open(QIODevice::ReadOnly))
                continue;
            const QByteArray text = stat.readAll();
            const int close = text.lastIndexOf(')');
            const QList<QByteArray> fields = text.mid(close + 2).split(' ');
            if (fields.size() > 1 && found.contains(fields[1].toInt())) {
                found[pid] = fields[1].toInt();
                grew = true;
            }
        }
    }
    found.erase(::getpid());
    return found;
}

// Runs the event loop until `residentKiB` stays within 1% over a second (at most 30 s): the
// page drew, the engine's work after it is done.
inline void settleResident(const std::function<long()>& residentKiB) {
    QElapsedTimer total;
    total.start();
    long last = 0;
    int steady = 0;
    while (total.elapsed() < 30000 && steady < 4) {
        // QTest's wait: deferred deletions run in it as in the event loop.
        QTest::qWait(250);
        const long now = residentKiB();
        steady = last > 0 && std::abs(now - last) * 100 <= last ? steady + 1 : 0;
        last = now;
    }
}

}  // namespace quenda::bench
