// The compose area of the main chat window of the real application, in-process, signed in as
// demo against the test peer, with the chat page in the window; demo2 is a quenda-chat process
// of its own.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <QTextBlock>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/capture/SnipManager.h"
#include "app/chat/ChatManager.h"
#include "app/chat/ChatServices.h"
#include "app/chat/ChatWindowInstall.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/compose/EditorContents.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/chatpage/HistoryWindows.h"
#include "app/kernel/WindowSlots.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/services/HistoryService.h"
#include "app/shell/UIManager.h"
#include "app/toolkit/AppStrings.h"
#include "model/entity/ZuBMPerson.h"
#include "model/message/ZuBMChatContext.h"
#include "model/session/LoginManager.h"
#include "peer/LoginAnswers.h"
#include "peer/MessageAnswers.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/StringTable.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ChatPageText.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/model/messaging/ChildProcess.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

class ComposeWindowTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}, {"carol", "10003"}};
        wire.setLoginScript(script);
        installAppStrings(QStringLiteral("en"));
        // The window of the application: the chat page and the compose editor in their slots.
        installChatPage(chatPageSupply());
        installComposeEditor();
        test::ChatPeerFixture::SetUp();
    }
    void TearDown() override {
        if (other) {
            other->send("quit");
            other->waitLine("bye");
            other.reset();
        }
        test::ChatPeerFixture::TearDown();
    }
    void installHooks(AppDelegate::Hooks& hooks) override { installChatWindows(hooks.ui); }

    quenda::test::ChildProcess& startDemo2() {
        const auto der = wire.rootPublicKeyDer();
        const QByteArray key =
            QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size()))
                .toBase64();
        other = std::make_unique<quenda::test::ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", std::to_string(wire.port()), "--key", key.toStdString(),
            "--account", "demo2", "--home", (home.path() / "demo2").string()});
        EXPECT_TRUE(other->waitLine("ready"));
        return *other;
    }

    // Opens a chat as the chat manager does for the contacts list and waits for the window.
    void openChat(V2ChatWindowController& window, const std::shared_ptr<ZuBMBaseCharacter>& who) {
        manager->startChat(who);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.context() && window.context()->uid() == who->uid(); }, kWait));
    }

    QTextEdit* editorOf(V2ChatWindowController& window) {
        return window.window()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
    }

    QString pageText(V2ChatWindowController& window) {
        auto* view = quenda::test::chatPageView(window);
        if (!view)
            return {};
        const auto text =
            quenda::test::scriptValue(view->page(), quenda::test::kChatPageTextScript, kWait);
        EXPECT_TRUE(text.has_value()) << "the page did not answer";
        return text.value_or(QVariant()).toString();
    }

    std::shared_ptr<ZuBMPerson> carol() const {
        auto person = std::make_shared<ZuBMPerson>();
        person->setUid(10003);
        person->setType(ZuBMCharacterType::Person);
        person->setCommentName(std::string("Carol"));
        return person;
    }

    bool received(const std::string& text) {
        for (const auto& line : other->linesWith("received 10001 "))
            if (line.ends_with(" " + text))
                return true;
        return false;
    }

    std::shared_ptr<ChatManager> manager;
    std::unique_ptr<quenda::test::ChildProcess> other;
};

// demo types a line with a link into demo2's chat and presses Return: demo2 receives it, the
// line shows in the chat page and the editor and its undo are empty; blank text and Return
// while not editable send nothing, Ctrl+Return puts a line break.
TEST_F(ComposeWindowTest, ReturnSendsTheTypedLineToDemo2) {
    startDemo2();
    manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(980, 660);
    openChat(*window, friendCharacter());
    QTextEdit* editor = editorOf(*window);
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());

    // Blank text: nothing goes and the text stays.
    QTest::keyClicks(editor, QStringLiteral("   "));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("   "));
    editor->clear();

    // Ctrl+Return is a line break, Return sends.
    QTest::keyClicks(editor, QStringLiteral("first"));
    QTest::keyClick(editor, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("first\n"));
    editor->clear();

    // A plain line: demo2 receives it and the chat page shows it.
    QTest::keyClicks(editor, QStringLiteral("hello demo2"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received("hello demo2"); }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pageText(*window).contains(QStringLiteral("hello demo2")); }, kWait))
        << pageText(*window).toStdString();

    // A line with a link: one text and one link reach demo2.
    QTest::keyClicks(editor, QStringLiteral("hi http://a.example/x"));
    window->window()->update();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-area"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    ASSERT_TRUE(QTest::qWaitFor([&] { return received("hi http://a.example/x"); }, kWait))
        << other->linesWith("received").size();

    // Not editable: Return neither sends nor clears.
    window->chatViewController().editorViewController().setEnabled(false);
    editor->setPlainText(QStringLiteral("kept"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("kept"));
    window->chatViewController().editorViewController().setEnabled(true);
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_TRUE(chatProcessRoundTrip(*other));
    EXPECT_FALSE(received("kept"));
}

// Clearing the chat's history empties its page too: the lines go with the store's.
TEST_F(ComposeWindowTest, ClearingTheHistoryEmptiesTheChatPage) {
    manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(980, 660);
    openChat(*window, friendCharacter());
    for (const char* line : {"first line to clear", "second line to clear"})
        peer::injectPeerMessage(wire, kFriendUid, kDemoUid,
                                std::string("<msg><text c=\"") + line + "\"/></msg>");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const QString text = pageText(*window);
            return text.contains(QStringLiteral("first line to clear")) &&
                   text.contains(QStringLiteral("second line to clear"));
        },
        kWait))
        << pageText(*window).toStdString();

    auto history = sessionHistory();
    ASSERT_NE(history, nullptr);
    std::atomic<bool> deleted{false};
    ErrorPtr failure;
    history->deleteAllMsgsForMgrView(ChatKey(ZUBMChatType::Person, kFriendUid),
                                     Completion<void>([&](ErrorPtr error) {
                                         failure = error;
                                         deleted = true;
                                     }));
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted.load(); }, kWait));
    ASSERT_EQ(failure, nullptr);
    window->chatViewController().clearMessageView();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !pageText(*window).contains(QStringLiteral("line to clear")); }, kWait))
        << pageText(*window).toStdString();

    // The page goes on: a new line shows.
    peer::injectPeerMessage(wire, kFriendUid, kDemoUid, "<msg><text c=\"after the clearing\"/></msg>");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return pageText(*window).contains(QStringLiteral("after the clearing")); }, kWait));
    EXPECT_FALSE(pageText(*window).contains(QStringLiteral("line to clear")));
}

// A text of 20481 units gives the too-long line in the chat and keeps the text; so does a body
// of 20481 bytes, while a body of 20480 bytes is sent.
TEST_F(ComposeWindowTest, TextsFrom20481UnitsAreRefusedInTheChat) {
    startDemo2();
    manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    QTextEdit* editor = editorOf(*window);
    ASSERT_NE(editor, nullptr);
    const QString over(20481, QLatin1Char('a'));
    editor->setPlainText(over);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), over);
    const QString tip = ui::localized(QStringLiteral("v2ChatEditorViewController_TextOver"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return pageText(*window).contains(tip); }, kWait))
        << pageText(*window).right(300).toStdString();

    // The body the contents make is longer than their text: a text whose body is 20481 bytes
    // is refused after the text check, one whose body is 20480 bytes goes.
    const qsizetype markup =
        qsizetype(ZuBMChatContext::getBodyLength(contentsOfText(QStringLiteral("b")))) - 1;
    const QString bodyOver(20481 - markup, QLatin1Char('b'));
    ASSERT_EQ(ZuBMChatContext::getBodyLength(contentsOfText(bodyOver)), 20481u);
    editor->setPlainText(bodyOver);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), bodyOver);
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_TRUE(chatProcessRoundTrip(*other));
    EXPECT_TRUE(other->linesWith("received 10001 ").empty());

    const QString bodyAtLimit(20480 - markup, QLatin1Char('c'));
    editor->setPlainText(bodyAtLimit);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return !other->linesWith("received 10001 ").empty(); }, kWait));
}

// Offline, Return puts the offline line into the chat and keeps the text, and nothing reaches
// demo2; back online Return sends the same text to demo2.
TEST_F(ComposeWindowTest, OfflineTheTextStaysAndGoesOnceOnline) {
    startDemo2();
    manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    QTextEdit* editor = editorOf(*window);
    ASSERT_NE(editor, nullptr);
    auto core = test::coreOf(*manager);
    ASSERT_NE(core, nullptr);
    auto setStatus = [&](int32_t status) {
        bool done = false;
        core->login->setCurrentUserStatus(status, Completion<void>([&](ErrorPtr) { done = true; }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWait)) << status;
    };
    setStatus(5);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !core->isOnLine(); }, kWait));
    QTest::keyClicks(editor, QStringLiteral("written offline"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("written offline"));
    const QString tip =
        ui::localized(QStringLiteral("v2ChatEditorViewController_OfflineSendMsgTip"));
    // The chat's one-time line (not stored) holds the offline tip.
    auto chat = window->context();
    ASSERT_NE(chat, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            std::lock_guard lock(chat->cachedMessages()->mutex);
            for (const auto& item : chat->cachedMessages()->items)
                if (item && item->information() &&
                    QString::fromStdString(item->information()->info) == tip)
                    return true;
            return false;
        },
        kWait));

    ASSERT_TRUE(peerRoundTrip());
    ASSERT_TRUE(chatProcessRoundTrip(*other));
    EXPECT_FALSE(received("written offline"));

    setStatus(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return core->isOnLine(); }, kWait));
    // What was written offline stays in the editor through the sign-in.
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("written offline"));
    // Return before the window opened its chat anew (the sign-out closed it), and the window's
    // own reopening right after the send: the text still goes.
    auto shown = window->context();
    ASSERT_NE(shown, nullptr);
    manager->closeContext(shown);
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    manager->closeContext(shown);
    manager->openContext(shown);
    EXPECT_TRUE(QTest::qWaitFor([&] { return received("written offline"); }, kWait));
}

// Each chat keeps its own draft: demo2's "x" survives a visit to Carol's chat, Carol's too,
// and the undo history is empty after each switch; Carol's chat is a stranger's.
TEST_F(ComposeWindowTest, EachChatKeepsItsDraft) {
    manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    QTextEdit* editor = editorOf(*window);
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("x for demo2"));

    auto& compose = window->chatViewController().editorViewController();
    ASSERT_NE(compose.editor(), nullptr);
    EXPECT_EQ(compose.editor()->friendType(), QStringLiteral("user_friend"));

    openChat(*window, carol());
    // Carol is neither a friend nor the user.
    EXPECT_EQ(compose.editor()->friendType(), QStringLiteral("user_stranger"));
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    QTest::keyClicks(editor, QStringLiteral("for carol"));

    openChat(*window, friendCharacter());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("x for demo2"));
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    QTest::keyClicks(editor, QStringLiteral("!"));
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("x for demo2!"));

    openChat(*window, carol());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("for carol"));
    EXPECT_FALSE(editor->document()->isUndoAvailable());

    // The same chat set again keeps the text and its undo.
    QTest::keyClicks(editor, QStringLiteral("?"));
    compose.setContext(window->context());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("for carol?"));
    EXPECT_TRUE(editor->document()->isUndoAvailable());
}

// The end of a screen capture: its picture lands at the selection of the message being written
// (a cancelled capture adds nothing); Return sends the text and the picture to demo2.
TEST_F(ComposeWindowTest, ACapturedPictureLandsInTheMessageBeingWritten) {
    startDemo2();
    manager = signedIn();
    ASSERT_NE(manager, nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    openChat(*window, friendCharacter());
    QTextEdit* editor = editorOf(*window);
    ASSERT_NE(editor, nullptr);
    auto pictures = [&] {
        int count = 0;
        for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    ++count;
        return count;
    };
    QTest::keyClicks(editor, QStringLiteral("look: "));
    NotificationCenter::defaultCenter().post(kNotifyCaptureEnd);
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    EXPECT_EQ(pictures(), 0);
    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::red);
    Dictionary info;
    info["image"] = shot;
    NotificationCenter::defaultCenter().post(kNotifyCaptureEnd, nullptr, std::move(info));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pictures() == 1; }, kWait));
    EXPECT_TRUE(editor->toPlainText().startsWith(QStringLiteral("look: ")));
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-captured-picture"));

    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return received("look: "); }, kWait));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (const auto& line : other->linesWith("content 10001 ZuBMMessageContentPicture "))
                if (line.ends_with(" png"))
                    return true;
            return false;
        },
        kWait));
    EXPECT_EQ(pictures(), 0);
    EXPECT_TRUE(editor->toPlainText().isEmpty());
}

}  // namespace
}  // namespace quenda::app
