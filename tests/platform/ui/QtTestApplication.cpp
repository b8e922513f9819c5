/*
 * Gives the UI tests one QApplication for the whole run, through a GoogleTest environment
 * registered during static initialisation. Callbacks handed to beforeApplication run just before
 * the application is built, so they must be registered before SetUp. The remaining helpers wait
 * for queued work, read tooltips and save widget images.
 */
#include "tests/platform/ui/QtTestApplication.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QTest>
#include <QTextDocumentFragment>
#include <QWidget>
#include <memory>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/MainLoop.h"

#ifndef QUENDA_SCREENSHOT_DIR
#define QUENDA_SCREENSHOT_DIR "screenshots"
#endif

namespace quenda::test {

namespace {

// Built on first use, so a static initialiser in another source file can register work whatever
// the initialisation order.
std::vector<void (*)()>& workBeforeApplication() {
    static std::vector<void (*)()> work;
    return work;
}

class QtApplicationEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        // QApplication keeps references to argc and argv, so they must outlive it.
        static int argc = 1;
        static char name[] = "quenda-ui-test";
        static char* argv[] = {name, nullptr};
        // Real windows without a display: Qt's offscreen platform, unless the run chose another.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        for (auto* work : workBeforeApplication())
            work();
        app_ = std::make_unique<QApplication>(argc, argv);
        ui::installMainQueuePump();
    }
    void TearDown() override {
        // The pump is removed while the application still exists.
        ui::uninstallMainQueuePump();
        app_.reset();
    }

  private:
    std::unique_ptr<QApplication> app_;
};

// GoogleTest takes ownership of the environment and deletes it.
[[maybe_unused]] testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace

void beforeApplication(void (*work)()) {
    workBeforeApplication().push_back(work);
}

// Posts one marker to each queue and waits for both; false means the time ran out. The flags are
// shared because a marker may run after that.
bool waitForQueuedWork(int ms) {
    auto queued = std::make_shared<bool>(false);
    auto posted = std::make_shared<bool>(false);
    MainQueue::post([queued] { *queued = true; });
    QMetaObject::invokeMethod(qApp, [posted] { *posted = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&] { return *queued && *posted; }, ms);
}

QString shownToolTip(const QWidget* widget) {
    const QString tip = widget->toolTip();
    return Qt::mightBeRichText(tip) ? QTextDocumentFragment::fromHtml(tip).toPlainText() : tip;
}

QString saveScreenshot(QWidget* widget, const QString& name) {
    const QDir dir(QStringLiteral(QUENDA_SCREENSHOT_DIR));
    dir.mkpath(QStringLiteral("."));
    const QString path = dir.absoluteFilePath(name + QStringLiteral(".png"));
    widget->grab().save(path, "PNG");
    return path;
}

// Draws both at their relative screen positions: a window at (100,100) and a popup at (350,350)
// put the popup at (250,250) in the image.
QString saveScreenshot(QWidget* window, QWidget* popup, const QString& name) {
    const QRect windowRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    const QRect popupRect(popup->mapToGlobal(QPoint(0, 0)), popup->size());
    const QRect all = windowRect.united(popupRect);
    QPixmap shot(all.size());
    shot.fill(Qt::darkGray);
    QPainter painter(&shot);
    painter.drawPixmap(windowRect.topLeft() - all.topLeft(), window->grab());
    painter.drawPixmap(popupRect.topLeft() - all.topLeft(), popup->grab());
    painter.end();
    QLabel label;
    label.setPixmap(shot);
    label.resize(shot.size());
    return saveScreenshot(&label, name);
}

}  // namespace quenda::test
