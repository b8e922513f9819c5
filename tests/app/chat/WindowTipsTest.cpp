// The UI manager's sheets, alerts, toasts and tips over the real main chat window, signed in as
// demo against the test peer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <thread>

#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatSession.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/kernel/WindowSlots.h"
#include "app/shell/UIManager.h"
#include "app/shell/UIOperations.h"
#include "app/toolkit/AppStrings.h"
#include "app/toolkit/ArrowPopover.h"
#include "peer/MessageAnswers.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

class WindowTipsTest : public test::ChatPeerFixture {
  protected:
    void installHooks(AppDelegate::Hooks& hooks) override { installChatWindows(hooks.ui); }

    // Signed in with the main window up at a known place; the UI manager.
    std::shared_ptr<UIManager> ui() {
        manager = signedIn();
        EXPECT_NE(manager, nullptr);
        auto shown = facade.uiManager();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return shown && shown->mainChatWindow() && shown->mainChatWindow()->isVisible(); },
            kWait))
            << "no main chat window after the sign-in";
        if (QWidget* main = shown ? shown->mainChatWindow() : nullptr) {
            main->resize(900, 600);
            main->move(40, 30);
        }
        return shown;
    }

    // The alert the application shows now (a sheet or an application-modal box).
    static QMessageBox* openAlert() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
                return box;
        }
        return nullptr;
    }

    // The text of the main window's toast once one shows; empty when none came.
    static QString shownToastText(UIManager& m) {
        const bool shown = QTest::qWaitFor(
            [&] {
                return m.operations().mainWindowTipToast &&
                       m.operations().mainWindowTipToast->isVisible();
            },
            kWait);
        if (!shown)
            return {};
        return m.operations().mainWindowTipToast->popoverWindow()->popoverWindowFrame()->stringValue;
    }

    std::shared_ptr<ChatManager> manager;
};

// Two toasts within 1.5 s: the first closes the moment the second shows; the second is centred
// over the main window, (text width at 14 pt + 36) x 50 inside its frame, stays for its own
// 1.5 s although the first one's timer fires meanwhile, then closes. Texts are plain text.
TEST_F(WindowTipsTest, ANewToastReplacesTheShownOneAndKeepsItsFullTime) {
    auto m = ui();
    ASSERT_NE(m, nullptr);
    m->operations().ShowMainWindowToast(QStringLiteral("first toast"));
    // Started after the first toast's timer, with its time: fires after it.
    bool firstTimerFired = false;
    QTimer::singleShot(UIOperations::kToastMs, qApp, [&] { firstTimerFired = true; });
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m->operations().mainWindowTipToast != nullptr; }, kWait));
    auto first = m->operations().mainWindowTipToast;
    EXPECT_TRUE(first->isVisible());

    // The second toast comes well after the first, so that their timers fire apart: the time
    // between them is what this case is about, no event stands for it.
    QTest::qWait(800);
    const QString text = QStringLiteral("<b>Pinned</b> chats: 5");
    m->operations().ShowMainWindowToast(text);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return m->operations().mainWindowTipToast != first; }, kWait));
    auto second = m->operations().mainWindowTipToast;
    EXPECT_FALSE(first->isVisible()) << "the older toast stayed";
    ASSERT_TRUE(second->isVisible());

    ArrowPopoverWindow* window = second->popoverWindow();
    QFont font = QApplication::font();
    font.setPixelSize(14);
    EXPECT_EQ(window->contentView()->size(),
              QSize(QFontMetrics(font).horizontalAdvance(text) + 36, 50));
    EXPECT_EQ(window->popoverWindowFrame()->stringValue, text);
    const QRect main = m->getMainWindowRect();
    EXPECT_NEAR(window->frameGeometry().center().x(), main.center().x(), 1);
    EXPECT_NEAR(window->frameGeometry().center().y(), main.center().y(), 1);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window, QStringLiteral("toast"));

    // The first toast's timer fires 1.5 s after it showed: the second stays.
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstTimerFired; }, kWait));
    EXPECT_TRUE(second->isVisible()) << "the first toast's timer closed the second";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !second->isVisible(); }, kWait))
        << "the toast never closed";
}

// A toast asked for from another thread shows on the main thread.
TEST_F(WindowTipsTest, AToastFromAnyThread) {
    auto m = ui();
    ASSERT_NE(m, nullptr);
    std::thread worker(
        [m] { m->operations().ShowMainWindowToast(QStringLiteral("from a worker")); });
    worker.join();
    EXPECT_EQ(shownToastText(*m), QStringLiteral("from a worker"));
}

// Pinning while offline: the chat manager's refusal shows as a toast over the main window.
TEST_F(WindowTipsTest, APinRefusedOfflineShowsItsToast) {
    auto m = ui();
    ASSERT_NE(m, nullptr);
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"pin me\"/></msg>");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->session()->chatList().empty(); }, kWait));
    ChatUIContextPtr chat = manager->session()->chatList().front();
    wire.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !manager->core()->isOnLine(); }, kWait));
    manager->setChatStick(chat, true, true);
    EXPECT_EQ(shownToastText(*m), ui::localized(QStringLiteral("chatManager_SetStickFail")));
}

// The error sheet: "Note" with one OK button over the main window, the text as given ("%d"
// stays literally, markup stays text); its handler gets the OK answer.
TEST_F(WindowTipsTest, TheErrorSheetShowsItsTextLiterally) {
    auto m = ui();
    ASSERT_NE(m, nullptr);
    std::vector<int> answers;
    m->operations().showErrorTipSheetModalForWindow(QStringLiteral("Only %d of <i>5</i> sent"),
                                                    m->mainChatWindow(),
                                                    [&](int answer) { answers.push_back(answer); });
    QMessageBox* box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = openAlert()) != nullptr; }, kWait));
    EXPECT_EQ(box->text(), ui::localized(QStringLiteral("global_Tip")));
    EXPECT_EQ(box->informativeText(), QStringLiteral("Only %d of <i>5</i> sent"));
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    auto* informativeLabel = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informativeLabel, nullptr);
    EXPECT_EQ(informativeLabel->textFormat(), Qt::PlainText) << "the text would show as markup";
    EXPECT_EQ(box->buttons().size(), 1);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(box, QStringLiteral("error-sheet"));
    box->buttons().front()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, kWait));
    EXPECT_EQ(answers, std::vector<int>{ui::kAlertDefaultReturn});

    // Without a handler, on the chat window.
    m->operations().showErrorTipSheetModalForChatWindow(QStringLiteral("100%"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return (box = openAlert()) != nullptr; }, kWait));
    EXPECT_EQ(box->informativeText(), QStringLiteral("100%"));
    box->buttons().front()->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return openAlert() == nullptr; }, kWait));
}

// The title-and-text alert asked for from another thread runs application-modal on the main
// thread with the given title and text and one OK button.
TEST_F(WindowTipsTest, TheTitleAndTextAlertFromAnyThread) {
    auto m = ui();
    ASSERT_NE(m, nullptr);
    QString title, informative;
    Qt::WindowModality modality = Qt::NonModal;
    int buttons = 0;
    // Looks for the alert from inside its own event loop and answers it.
    QTimer watch;
    watch.setInterval(50);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QMessageBox* box = openAlert();
        if (box == nullptr || !title.isEmpty())
            return;
        title = box->text();
        informative = box->informativeText();
        modality = box->windowModality();
        buttons = static_cast<int>(box->buttons().size());
        quenda::test::saveScreenshot(box, QStringLiteral("title-text-alert"));
        box->buttons().front()->click();
    });
    watch.start();
    std::thread worker([m] {
        m->operations().showCommonForAlertSomeTips(QStringLiteral("Mail"),
                                                   QStringLiteral("<b>2</b> of 3"));
    });
    worker.join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !title.isEmpty(); }, kWait));
    EXPECT_EQ(title, QStringLiteral("Mail"));
    EXPECT_EQ(informative, QStringLiteral("<b>2</b> of 3"));
    EXPECT_EQ(modality, Qt::ApplicationModal);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return openAlert() == nullptr; }, kWait));
}

// The custom-emoticon tips next to a view of the main window: the failure tip 272 x 30 with
// its top left 280 right of and 358 above the view's bottom left, the "Saved" tip 34 x 14 with
// its bottom left at the view's bottom left less (reWidth, reHeight) (offsets counted
// upwards); each closes a second after it showed and can be shown again.
TEST_F(WindowTipsTest, TheEmoticonTipsSitBesideTheViewAndCloseAfterASecond) {
    auto m = ui();
    ASSERT_NE(m, nullptr);
    QWidget* main = m->mainChatWindow();
    auto* anchor = new QWidget(main);
    anchor->setGeometry(300, 400, 40, 30);
    anchor->show();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    const QPoint bottomLeft = main->mapToGlobal(QPoint(300, 430));

    m->operations().addFailTipPopover(QStringLiteral("Could not add the emoticon"));
    ASSERT_NE(m->operations().tipFailPopover, nullptr);
    EXPECT_EQ(m->operations().tipFailPopover->popoverWindow()->contentView()->size(),
              QSize(272, 30));
    m->operations().showFailTipAddEmotion(anchor);
    ArrowPopoverWindow* fail = m->operations().tipFailPopover->popoverWindow();
    EXPECT_TRUE(fail->isVisible());
    EXPECT_EQ(fail->pos(), QPoint(bottomLeft.x() + 280, bottomLeft.y() - 358));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(fail, QStringLiteral("emoticon-fail-tip"));

    ASSERT_TRUE(installAppStrings(QStringLiteral("en")));
    m->operations().addTipPopover();
    ASSERT_NE(m->operations().tipPopover, nullptr);
    ArrowPopoverWindow* saved = m->operations().tipPopover->popoverWindow();
    EXPECT_EQ(saved->contentView()->size(), QSize(34, 14));
    EXPECT_EQ(saved->popoverWindowFrame()->stringValue, QStringLiteral("Saved"));
    m->operations().showTipAddEmotion(anchor, 6.0f, 12.0f);
    EXPECT_TRUE(saved->isVisible());
    EXPECT_EQ(saved->frameGeometry().left(), bottomLeft.x() - 12);
    EXPECT_EQ(saved->frameGeometry().bottom() + 1, bottomLeft.y() + 6);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(saved, QStringLiteral("emoticon-saved-tip"));

    EXPECT_TRUE(QTest::qWaitFor([&] { return !fail->isVisible() && !saved->isVisible(); }, 3000))
        << "the tips did not close";
    m->operations().showTipAddEmotion(anchor, 6.0f, 12.0f);
    EXPECT_TRUE(saved->isVisible()) << "the tip could not be shown again";
    EXPECT_TRUE(QTest::qWaitFor([&] { return !saved->isVisible(); }, 3000));
}

}  // namespace
}  // namespace quenda::app
