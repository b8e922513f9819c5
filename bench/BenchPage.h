#pragma once

// A page call for the benchmark programs that drive a web page.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QVariant>
#include <QWebEnginePage>

#include <cstdio>
#include <functional>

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

// Waits until the page drew what it was given: a task after its next animation frame (the
// frame's rendering done). A run that starts before then is charged with the last one's
// drawing.
inline bool settlePage(QWebEnginePage* page, int waitMs = 120000) {
    pageCall(page,
             QStringLiteral("window.__benchSettled = false; requestAnimationFrame(function () {"
                            " setTimeout(function () { window.__benchSettled = true; }, 0); }); 0"),
             waitMs);
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pageCall(page, QStringLiteral("window.__benchSettled === true"), waitMs).toBool()) {
        if (elapsed.elapsed() > waitMs)
            return false;
        QCoreApplication::processEvents();
    }
    return true;
}

// Runs the event loop until `done` holds, waking for each event as the application's own loop
// does; false after waitMs. (QTest::qWaitFor sleeps up to 10 ms between its checks, which adds
// those sleeps to every trip that needs the GUI thread: a page event, a hop back from the core.)
inline bool waitUntil(const std::function<bool()>& done, int waitMs = 120000) {
    QElapsedTimer elapsed;
    elapsed.start();
    // Wakes the wait now and then, so that the time-out is seen without an event.
    QTimer wake;
    wake.start(50);
    while (!done()) {
        if (elapsed.elapsed() > waitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

}  // namespace quenda::bench
