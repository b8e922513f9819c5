#pragma once

// What the tests of the main window's web panes (the home page, the app centre) share: the web
// engine's flags for offscreen runs, a desktop that records the addresses and files handed to
// it, and a script run in a pane's page with a bounded wait.

#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <mutex>

#include "platform/ui/Workspace.h"
#include "tests/app/toolkit/WebPageWaits.h"

namespace quenda::app::test {

inline const bool kWebPaneFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// The desktop as a pane sees it: every address opened and every file shown, nothing run.
class AddressWorkspace : public ui::IWorkspace {
  public:
    bool openURL(const QUrl& url) override {
        std::lock_guard lock(mutex_);
        opened_ << url.toString();
        return true;
    }
    bool openFile(const QString&) override { return false; }
    bool revealInFileManager(const QString& path) override {
        std::lock_guard lock(mutex_);
        revealed_ << path;
        return true;
    }
    bool relaunch() override { return false; }
    QStringList opened() {
        std::lock_guard lock(mutex_);
        return opened_;
    }
    QStringList revealed() {
        std::lock_guard lock(mutex_);
        return revealed_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        opened_.clear();
        revealed_.clear();
    }

  private:
    std::mutex mutex_;
    QStringList opened_, revealed_;
};

// The value of a script run in the view's page; an invalid value when it did not answer within
// `wait` milliseconds (a failure of the calling test).
inline QVariant runPageScript(QWebEngineView* view, const QString& script, int wait = 20000) {
    const auto value = quenda::test::scriptValue(view->page(), script, wait);
    EXPECT_TRUE(value) << script.toStdString();
    return value.value_or(QVariant());
}

}  // namespace quenda::app::test
