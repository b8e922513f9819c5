#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QWidget>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Workspace.h"
#include "runtime/execution/ExecutionHelper.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::test {

// Runs the event loop until the background queue has no work left and what that work handed
// back to the main thread has run. False if that has not come within `ms`.
inline bool waitForBackgroundWork(int ms = 5000) {
    return QTest::qWaitFor(
               [] {
                   return ExecutionHelper::defaultQueue()->operationCount() == 0 &&
                          OperationQueue::mainQueue()->operationCount() == 0;
               },
               ms) &&
           waitForQueuedWork(ms);
}

// The temporary folder the test homes of this process lie in, removed when the process ends.
// The client keeps the data and cache folders it finds first for the life of the process, in
// the first test's home, and makes them again there when a later test signs in after that home
// went: inside this folder they go with it. A child forked from the process leaves it alone.
class ShellHomesFolder {
  public:
    static const std::filesystem::path& path() {
        static const ShellHomesFolder folder;
        return folder.path_;
    }
    ShellHomesFolder(const ShellHomesFolder&) = delete;
    ShellHomesFolder& operator=(const ShellHomesFolder&) = delete;

  private:
    ShellHomesFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "quenda-shell-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path_ = pattern;
    }
    ~ShellHomesFolder() {
        if (::getpid() != owner_)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    std::filesystem::path path_;
    pid_t owner_ = ::getpid();
};

// Points the XDG folders at a fresh temporary home for one test, removed with the test.
class ShellHome {
  public:
    ShellHome() {
        static std::atomic<int> made{0};
        path_ = ShellHomesFolder::path() / ("home-" + std::to_string(++made));
        std::filesystem::create_directories(path_);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const auto path = path_ / name;
            ::setenv(name, path.c_str(), 1);
        }
    }
    ~ShellHome() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ShellHome(const ShellHome&) = delete;
    ShellHome& operator=(const ShellHome&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// Records relaunches instead of starting a process; answers what the test says.
class RecordingWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl& url) override {
        std::lock_guard lock(urlsMutex_);
        urls_.push_back(url);
        ++opened;
        return true;
    }
    // The links opened so far, in order.
    std::vector<QUrl> openedURLs() const {
        std::lock_guard lock(urlsMutex_);
        return urls_;
    }
    bool openFile(const QString&) override { return true; }
    bool revealInFileManager(const QString&) override { return true; }
    bool relaunch() override {
        ++relaunches;
        return relaunchStarts;
    }
    std::atomic<int> relaunches{0};
    std::atomic<int> opened{0};
    bool relaunchStarts = true;

  private:
    mutable std::mutex urlsMutex_;
    std::vector<QUrl> urls_;
};

// The alert box that is showing now, after the main queue and Qt events have run; null when none
// shows within the wait.
inline QMessageBox* waitForAlert() {
    QMessageBox* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&found] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                    found = box;
                    return true;
                }
            }
            return false;
        },
        15000);
    return shown ? found : nullptr;
}

inline QStringList buttonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    return texts;
}

}  // namespace quenda::test
