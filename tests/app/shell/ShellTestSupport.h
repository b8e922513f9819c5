#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/ui/Workspace.h"
#include "tests/support/TempDir.h"

namespace quenda::test {

// Points the XDG folders at a fresh temporary home for one test.
class ShellHome {
  public:
    ShellHome() {
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const auto path = dir_.path() / name;
            ::setenv(name, path.c_str(), 1);
        }
    }
    const std::filesystem::path& path() const { return dir_.path(); }

  private:
    TempDir dir_{"quenda-shell"};
};

// Records relaunches instead of starting a process; answers what the test says.
class RecordingWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl&) override {
        ++opened;
        return true;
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
        3000);
    return shown ? found : nullptr;
}

inline QStringList buttonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* button : box->buttons())
        texts << button->text();
    return texts;
}

}  // namespace quenda::test
