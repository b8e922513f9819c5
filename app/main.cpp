#include <QApplication>
#include <QString>
#include <unistd.h>

#include "app/WindowsInstall.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/pagekit/PageProcesses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/shell/QuitSignals.h"
#include "app/shell/SingleInstance.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/HDVoiceCodec.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ProcessMemory.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Workspace.h"
#include "runtime/files/Environment.h"
#include "runtime/log/LogHelper.h"

namespace {

// A relaunch: the new instance must not hand itself over to this one, which is ending.
class RelaunchingWorkspace : public quenda::ui::DesktopWorkspace {
  public:
    explicit RelaunchingWorkspace(quenda::app::SingleInstance& instance) : instance_(instance) {}
    bool relaunch() override {
        instance_.setTerminating(true);
        const bool started = DesktopWorkspace::relaunch();
        if (!started)
            instance_.setTerminating(false);
        return started;
    }

  private:
    quenda::app::SingleInstance& instance_;
};

}  // namespace

// The application's entry: the Qt event loop on the main thread drains the main queue, so core
// callbacks that hop to the main thread run between UI events. The only argument is a link
// (the desktop entry starts "Quenda %u"); a second process hands it to the running one.
int main(int argc, char** argv) {
    // Before any thread starts: the allocator's settings hold for the whole process.
    const bool allocatorTuned = quenda::tuneProcessAllocator();
    // The web engine's sandbox cannot start for the superuser, and the engine then ends the whole
    // process as soon as the first chat page loads. Our pages never navigate and load nothing
    // remote, so for the superuser the engine runs without its sandbox, and the log says so.
    const bool unsandboxedWeb = ::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX");
    if (unsandboxedWeb)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // One renderer for the pages of one site, not one for each page.
    quenda::app::sharePageRenderersBySite();
    quenda::MainQueue::bindToCurrentThread();
    // The web engine takes its schemes before the application exists.
    quenda::app::registerStoredPictureScheme();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quenda"));
    QApplication::setApplicationVersion(QStringLiteral(QUENDA_VERSION));
    QApplication::setQuitOnLastWindowClosed(false);  // the tray item keeps the application
    quenda::Environment::setShortVersionString(std::string(QUENDA_VERSION));

    QString link = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    quenda::app::SingleInstance instance;
    if (!instance.claim(link)) {
        return 0;  // the running instance took the link (or refused it)
    }
    if (!quenda::app::SingleInstance::linkFits(link)) {
        quenda::LogHelper::logWithLevel(2, "main", "the link is too long to open: left alone");
        link.clear();
    }
    // The texts first: the crash window of the last run may be the first thing shown.
    quenda::app::installAppStrings();
    if (!allocatorTuned)
        quenda::LogHelper::logWithLevel(2, "main",
                                        "the allocator's settings were refused: its defaults stay");
    if (unsandboxedWeb)
        quenda::LogHelper::logWithLevel(2, "main", "running as the superuser: web pages run without the engine's sandbox");
    quenda::ui::installMainQueuePump();
    quenda::ui::setWorkspace(std::make_shared<RelaunchingWorkspace>(instance));

    quenda::app::installHDVoiceCodec();
    quenda::app::AppDelegate::Hooks hooks = quenda::app::coreHooks();
    hooks.quit = [] { QCoreApplication::quit(); };
    quenda::app::installWindows(hooks);
    for (const std::string& name : quenda::app::emptyHooks(hooks))
        quenda::LogHelper::logWithLevel(2, "AppDelegate", "empty hook at start-up: " + name);
    quenda::app::AppDelegate delegate(quenda::app::Facade::sharedInstance(), std::move(hooks));
    instance.setLinkHandler(
        [&delegate](const QString& handed) { delegate.handleURL(handed.toStdString()); });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&delegate, &instance] {
        instance.setTerminating();
        delegate.appWillTerminate();
    });
    quenda::app::quitOnTerminationSignals([] { QCoreApplication::quit(); });
    delegate.applicationDidFinishLaunching();
    if (!link.isEmpty()) {
        delegate.handleURL(link.toStdString());
    }
    const int code = QApplication::exec();
    quenda::ui::uninstallMainQueuePump();
    quenda::LogHelper::stopLog();
    return code;
}
