#pragma once

// The sign-in as a user makes it, for the benchmark programs that run the application as
// main() puts it together against quenda-peer: a home of the run's own, the peer started, the
// application launched, demo's name and password typed into the sign-in window. The program
// defines QUENDA_PEER_BIN and QUENDA_APP_FOLDER (the application's build folder).
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/WindowsInstall.h"
#include "app/chatpage/StoredPictureScheme.h"
#include "app/kernel/WindowSlots.h"
#include "app/pagekit/PageProcesses.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/CoreHooks.h"
#include "app/shell/Facade.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "bench/BenchPage.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"
#include "platform/ui/Workspace.h"
#include "runtime/files/Environment.h"
#include "tests/model/messaging/ChildProcess.h"

namespace quenda::bench {

// First in main(): offscreen unless a display is set, and, as main() runs the engine for the
// superuser, without the engine's sandbox, which cannot start then.
inline void prepareProcess() {
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// A home of its own, as scripts/run gives each Quenda: a new folder /tmp/<name>-XXXXXX whose
// subfolders are the XDG folders, and the instance named after `name` and this process. Empty
// when the folder cannot be made.
inline std::filesystem::path makeRunHome(const std::string& name) {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    const char* made = ::mkdtemp(pattern.data());
    if (made == nullptr)
        return {};
    const std::filesystem::path home(made);
    for (const char* sub : {"config", "data", "cache", "downloads"})
        std::filesystem::create_directories(home / sub);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_DOWNLOAD_DIR", (home / "downloads").c_str(), 1);
    ::setenv("QUENDA_INSTANCE_NAME", (name + "-" + std::to_string(::getpid())).c_str(), 1);
    return home;
}

// quenda-peer started for the run with its configuration and state in `home` and these further
// arguments, the application pointed at that configuration; null (and said) when the peer did
// not start within `wait`.
inline std::unique_ptr<test::ChildProcess> startRunPeer(
    const std::filesystem::path& home, const std::vector<std::string>& more,
    std::chrono::milliseconds wait = std::chrono::seconds(20)) {
    const std::string config = (home / "zucore.cfg").string();
    std::vector<std::string> argv = {QUENDA_PEER_BIN, "0",       "--config",
                                     config,          "--state", (home / "peer.sqlite").string()};
    argv.insert(argv.end(), more.begin(), more.end());
    auto peer = std::make_unique<test::ChildProcess>(argv);
    if (!peer->waitLine("second demo account", wait)) {
        std::printf("quenda-peer did not start\n");
        return nullptr;
    }
    ::setenv("QUENDA_CORE_CONFIG", config.c_str(), 1);
    return peer;
}

// What main() does before it makes the QApplication.
inline void prepareApplication() {
    app::sharePageRenderersBySite();
    MainQueue::bindToCurrentThread();
    app::registerStoredPictureScheme();
}

// Once the QApplication is made: the application launched as main() launches it, with the
// windows main() installs, in its order.
inline std::unique_ptr<app::AppDelegate> launchApplication() {
    QApplication::setQuitOnLastWindowClosed(false);
    Environment::setApplicationResourceFolder(QUENDA_APP_FOLDER "/resources");
    app::installAppStrings(QStringLiteral("en"));
    ui::installMainQueuePump();
    ui::setWorkspace(std::make_shared<ui::DesktopWorkspace>());
    app::AppDelegate::Hooks hooks = app::coreHooks();
    hooks.quit = [] {};
    app::installWindows(hooks);
    auto delegate =
        std::make_unique<app::AppDelegate>(app::Facade::sharedInstance(), std::move(hooks));
    delegate->applicationDidFinishLaunching();
    return delegate;
}

// demo's name and password typed into the sign-in window once it is shown: its password field,
// or null when the window or its fields did not come within waitMs.
inline QLineEdit* typeDemoSignIn(app::Facade& facade, int waitMs) {
    QWidget* login = nullptr;
    if (!waitUntil(
            [&] {
                auto ui = facade.uiManager();
                login = ui ? ui->loginWindow() : nullptr;
                return login != nullptr && login->isVisible();
            },
            waitMs) ||
        !QTest::qWaitForWindowExposed(login))
        return nullptr;
    auto* name = login->findChild<QLineEdit*>(QStringLiteral("name"));
    auto* passwd = login->findChild<QLineEdit*>(QStringLiteral("passwd"));
    if (name == nullptr || passwd == nullptr)
        return nullptr;
    QTest::keyClicks(name, QStringLiteral("demo"));
    QTest::keyClicks(passwd, QStringLiteral("demo1234"));
    return passwd;
}

// The main chat window; null before it is made.
inline QWidget* mainChatWindow(app::Facade& facade) {
    auto ui = facade.uiManager();
    auto* controller = ui ? ui->windows().find(app::WindowKinds::kMainChat) : nullptr;
    return controller ? controller->window() : nullptr;
}

// The application ended as it ends, and the home removed.
inline void endApplication(std::unique_ptr<app::AppDelegate> delegate,
                           const std::filesystem::path& home) {
    delegate->appWillTerminate();
    delegate.reset();
    ui::uninstallMainQueuePump();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

// This program's path, for running itself as a child (/proc/self/exe when it cannot be read).
inline std::string ownProgram() {
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string("/proc/self/exe");
}

}  // namespace quenda::bench
