// The open windows of the real application, in-process and signed in as demo, while the test
// peer stops and starts again on its port: the client comes back online by itself and what the
// user had open stays as it was.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QWindow>
#include <QTest>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/chat/ChatManager.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/search/AddController.h"
#include "app/search/SearchWindows.h"
#include "app/kernel/SessionServices.h"
#include "app/notifybox/NotifyBoxInstall.h"
#include "app/services/NotifyBoxService.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "model/message/ZuBMMessageContent.h"
#include "model/session/LoginManager.h"
#include "peer/NotifyBoxAnswers.h"
#include "peer/SocialAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "platform/ui/StringTable.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPageText.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

// The engine tries the server again at its own pace: a few of its rounds.
constexpr int kBackOnline = 60000;

const bool kPeerRestartWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

class PeerRestartTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        installAppStrings(QStringLiteral("en"));
        // The window of the application: the chat page and the compose editor in their slots.
        installChatPage(chatPageSupply());
        installComposeEditor();
        test::ChatPeerFixture::SetUp();
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        installChatWindows(hooks.ui);
        installSearchWindows();
        installNotifyBox(hooks);
    }

    // The colour of the middle of the header's presence dot.
    static QColor presenceColour(V2ChatViewController& view) {
        const QPixmap dot = view.statusView()->pixmap();
        if (dot.isNull() || !view.statusView()->isVisible())
            return {};
        return dot.toImage().pixelColor(dot.width() / 2, dot.height() / 2);
    }
    bool online(const std::shared_ptr<ChatManager>& manager) {
        auto core = manager->core();
        return core && core->isOnLine();
    }
};

// demo has demo2's chat open with earlier lines and the add window open. The peer stops: the
// header's presence dot turns grey, a line sent then is kept with the offline tip. The peer
// starts again on its port: the client signs in again by itself, the page still shows the
// earlier lines and the tip, later lines come below them, and the add window is still open
// where it was.
TEST_F(PeerRestartTest, OpenWindowsKeepWhatTheyShowThroughAPeerRestart) {
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    for (const char* line : {"earlier one", "earlier two"})
        peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                                std::string("<msg><text c=\"") + line + "\"/></msg>");
    manager->startChat(friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString text = quenda::test::chatPageText(*window);
            return text.contains(QStringLiteral("earlier one")) &&
                   text.contains(QStringLiteral("earlier two"));
        },
        kWait))
        << quenda::test::chatPageText(*window).toStdString();
    V2ChatViewController& view = window->chatViewController();
    const QColor green = presenceColour(view);
    ASSERT_TRUE(green.isValid());

    auto ui = facade.uiManager();
    ASSERT_NE(ui, nullptr);
    QPointer<AddController> add = showAddWindow(ui->windows(), AddWindowPreset{});
    ASSERT_TRUE(add);
    add->move(120, 90);
    ASSERT_TRUE(QTest::qWaitFor([&] { return add->isVisible(); }, kWait));
    const QPoint addAt = add->pos();
    // The window stays the same window on the screen: its native window is never made anew.
    struct SurfaceWatch : QObject {
        int destroyed = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::PlatformSurface &&
                static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                    QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed)
                ++destroyed;
            return false;
        }
    } surfaces;
    QPointer<QWindow> addWindow = add->windowHandle();
    ASSERT_TRUE(addWindow);
    addWindow->installEventFilter(&surfaces);

    const uint16_t port = wire.port();
    wire.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !online(manager); }, kWait));
    // Disconnected: the peer's presence is not known, the dot is grey.
    EXPECT_TRUE(QTest::qWaitFor([&] { return presenceColour(view) != green; }, kWait))
        << "the header keeps the green dot while disconnected";
    auto* editor = window->window()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("written offline"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("written offline"));
    const QString tip = ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSendMsgTip"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return quenda::test::chatPageText(*window).contains(tip); }, kWait))
        << quenda::test::chatPageText(*window).toStdString();

    ASSERT_TRUE(wire.start(port));
    ASSERT_TRUE(QTest::qWaitFor([&] { return online(manager); }, kBackOnline));
    peer::injectPeerMessage(wire, test::kFriendUid, test::kDemoUid,
                            "<msg><text c=\"after the restart\"/></msg>");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return quenda::test::chatPageText(*window).contains(QStringLiteral("after the restart")); },
        kBackOnline))
        << quenda::test::chatPageText(*window).toStdString();
    ASSERT_TRUE(peerRoundTrip());  // a late reload of the page would have emptied it by now
    const QString text = quenda::test::chatPageText(*window);
    EXPECT_TRUE(text.contains(QStringLiteral("earlier one"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("earlier two"))) << text.toStdString();
    EXPECT_TRUE(text.contains(tip)) << text.toStdString();
    EXPECT_LT(text.indexOf(QStringLiteral("earlier two")), text.indexOf(QStringLiteral("after the restart")));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("written offline"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return presenceColour(view) == green; }, kWait));

    ASSERT_TRUE(add) << "the add window was closed";
    EXPECT_TRUE(add->isVisible());
    EXPECT_EQ(add->pos(), addAt);
    EXPECT_EQ(add->windowHandle(), addWindow.data());
    EXPECT_EQ(surfaces.destroyed, 0) << "the add window's native window was made anew";
    quenda::test::saveScreenshot(window->window(), QStringLiteral("chat-after-peer-restart"));
    quenda::test::saveScreenshot(add.data(), QStringLiteral("add-window-after-peer-restart"));
}

constexpr int64_t kCarol = 10003;

// carol asks demo to be a friend and demo agrees: the notice waits in the friend box as the
// server pushed it. The peer restarts and the client signs in again by itself: nothing of the
// box goes back to the server, so the peer holds no message from demo to demo and demo's chat
// list has no row for demo.
TEST_F(PeerRestartTest, AnAnsweredFriendRequestIsNotSentBackAfterAPeerRestart) {
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        s.persons[kCarol] = {{"nickname", "carol"}, {"status", "1"}};
        return 0;
    });
    auto manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto core = test::coreOf(*manager);
    ASSERT_NE(core, nullptr);
    const auto carolsRequest = [&]() -> std::optional<BoxMessageRow> {
        auto services = facade.sessionServices();
        auto box = services ? services->notifyBox() : nullptr;
        if (!box)
            return std::nullopt;
        for (const auto& row : box->queryBoxMessages(ZUBMChatType::FriendNotifyBox))
            if (row.addresseeUid == kCarol)
                return row;
        return std::nullopt;
    };
    peer::askAsFriend(wire, kCarol, test::kDemoUid, "hello demo");
    ASSERT_TRUE(QTest::qWaitFor([&] { return carolsRequest().has_value(); }, kWait));
    core->persons->friendAddAckImid(UserId(kCarol), true, "");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
                return std::any_of(s.requests.begin(), s.requests.end(), [](const std::string& r) {
                    return r.find("add_ack") != std::string::npos;
                });
            });
        },
        kWait));

    const int fetches = peer::peerRequestCount(wire, "get_offline_msg");
    const uint16_t port = wire.port();
    wire.stop();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !online(manager); }, kWait));
    ASSERT_TRUE(wire.start(port));
    // Back online, past the new sign-in's fetch of what came meanwhile (what the sign-in sends
    // again is queued before that fetch).
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return online(manager) && peer::peerRequestCount(wire, "get_offline_msg") > fetches; },
        kBackOnline));
    // A line to demo2 queued after that: once the peer holds it, and a round trip later, what
    // the sign-in sent before it has reached the peer.
    manager->startChat(friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait));
    auto line = std::make_shared<ZuBMMessageContentText>();
    line->text = "after the restart";
    manager->sendMessages({line}, window->context(), [](ErrorPtr) {});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& m : peer::storedPeerMessages(wire))
                if (m.from == test::kDemoUid && m.body.find("after the restart") != std::string::npos)
                    return true;
            return false;
        },
        kWait));
    ASSERT_TRUE(peerRoundTrip());
    for (const auto& m : peer::storedPeerMessages(wire))
        EXPECT_FALSE(m.from == test::kDemoUid && m.to == test::kDemoUid)
            << "demo sent demo: " << m.body;
    EXPECT_EQ(core->conversations->conversationOf(ChatKey{ZUBMChatType::Person, test::kDemoUid}),
              nullptr);
}

}  // namespace
}  // namespace quenda::app
