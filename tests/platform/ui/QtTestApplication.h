#pragma once

#include <QString>

class QWidget;

namespace quenda::test {

// Every widget test process has one QApplication (on Qt's offscreen platform), created before
// the first test on the gtest main thread, with the main queue drained by its event loop.

// Work the program needs done before its QApplication exists (a web scheme registration):
// added by a static object of the program, run in order at the environment's start.
void beforeApplication(void (*work)());

// Where screenshots of widget tests go: <build>/screenshots/<name>.png. Answers the path.
QString saveScreenshot(QWidget* widget, const QString& name);
// The same of a window with a popup (a window of its own) over it, as the user sees them, on a
// dark grey ground where the popup reaches past the window.
QString saveScreenshot(QWidget* window, QWidget* popup, const QString& name);

// Runs the event loop until the work queued before the call has run: the main queue's tasks and
// Qt's posted events (queued calls, zero timers, layout and paint requests). Work that this work
// queues in turn may still be waiting. False if it has not run within `ms`.
bool waitForQueuedWork(int ms = 5000);

// The widget's tool tip as Qt shows it: read as rich text when it looks like markup.
QString shownToolTip(const QWidget* widget);

}  // namespace quenda::test
