#pragma once

// A page call for the benchmark programs that drive a web page.
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <cstdio>

namespace quenda::bench {

// The script's answer, waited for in an event loop of its own (no sleeping between checks,
// which would round every figure up to the waits' step); an invalid value after waitMs.
inline QVariant pageCall(QWebEnginePage* page, const QString& script, int waitMs = 120000) {
    bool done = false;
    QVariant value;
    QEventLoop loop;
    page->runJavaScript(script, [&](const QVariant& v) {
        value = v;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(waitMs, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    if (!done)
        std::printf("a page call did not answer\n");
    return value;
}

}  // namespace quenda::bench
