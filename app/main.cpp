#include <QApplication>
#include <QWidget>

#include "app/StartWindow.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"

// The application's entry: the Qt event loop on the main thread drains the main queue, so core
// callbacks that hop to the main thread run between UI events.
int main(int argc, char** argv) {
    quenda::MainQueue::bindToCurrentThread();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenda"));
    quenda::ui::installMainQueuePump();
    auto window = quenda::app::makeStartWindow();
    window->show();
    const int code = QApplication::exec();
    quenda::ui::uninstallMainQueuePump();
    return code;
}
