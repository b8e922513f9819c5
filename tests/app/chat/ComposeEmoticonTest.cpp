// Built-in emoticons in the compose area of the real main chat window, signed in as demo against
// the test peer, sent to demo2 (a quenda-chat process): one picked in the real picker page and
// one pasted as its picture file go out as faces with their node ids, and demo's chat page shows
// the sent one as the emoticon's picture.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/chat/ChatWindowInstall.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/V2ChatWindowController.h"
#include "app/chat/compose/ComposeExtras.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/compose/ComposeToolbar.h"
#include "app/chat/emotion/ChatEmotionWindow.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/pagekit/WebViewEx.h"
#include "app/shell/UIManager.h"
#include "app/kernel/WindowSlots.h"
#include "app/toolkit/AppStrings.h"
#include "model/media/MediaSettings.h"
#include "peer/LoginAnswers.h"
#include "tests/app/chat/ChatPeerFixture.h"
#include "tests/app/chat/WebPaneTestSupport.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using test::kWait;

class ComposeEmoticonTest : public test::ChatPeerFixture {
  protected:
    void SetUp() override {
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}};
        wire.setLoginScript(script);
        installChatPage(chatPageSupply());
        // The built-in emoticon lists as the application's build ships them.
        MediaSettings settings = MediaSettings::current();
        savedMedia_ = settings;
        settings.resourceFolder = QUENDA_APP_FOLDER "/resources/media";
        ASSERT_TRUE(MediaSettings::setCurrent(settings));
        ChatPeerFixture::SetUp();
        installComposeExtras(Facade::sharedInstance().navigator(), sessionEmoticons);
    }
    void installHooks(AppDelegate::Hooks& hooks) override {
        installAppStrings(QStringLiteral("en"));
        installChatWindows(hooks.ui);
        installComposeEditor();
    }
    void TearDown() override {
        if (demo2) {
            demo2->send("quit");
            demo2->waitLine("bye");
            demo2.reset();
        }
        ChatEmotionWindowController::destroy();
        ComposeToolbarSlots::shared() = {};
        ChatWindowSlots::shared().closeEmotionPicker = nullptr;
        ChatPeerFixture::TearDown();
        MediaSettings::setCurrent(savedMedia_);
    }
    // Waits until demo2 printed `line` for what demo sent.
    bool demo2Got(const std::string& line) {
        const bool got = QTest::qWaitFor(
            [&] {
                const auto lines = demo2->linesWith("content 10001 ");
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            },
            kWait);
        EXPECT_TRUE(got) << line;
        return got;
    }
    static QAbstractButton* faceButton(V2ChatWindowController& window) {
        auto* row = window.window()->findChild<QWidget*>(QStringLiteral("composeToolbar"));
        if (!row)
            return nullptr;
        for (auto* button : row->findChildren<QAbstractButton*>(QStringLiteral("face")))
            if (button->isVisibleTo(row))
                return button;
        return nullptr;
    }
    static void pressReturn(QTextEdit* editor) {
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Return);
    }

    std::unique_ptr<quenda::test::ChildProcess> demo2;
    MediaSettings savedMedia_;
};

TEST_F(ComposeEmoticonTest, PickedAndPastedBuiltInEmoticonsReachDemo2AsFaces) {
    demo2 = startChatProcess();
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    facade.chatManager()->startChat(friendCharacter());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return window->context() && window->context()->uid() == test::kFriendUid; }, kWait));
    auto* editor = window->window()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
    ASSERT_NE(editor, nullptr);

    // Picked in the picker: the first emoticon of the default set, after a word.
    QTest::keyClicks(editor, QStringLiteral("hello "));
    QAbstractButton* face = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (face = faceButton(*window)) != nullptr; }, kWait));
    face->click();
    ASSERT_FALSE(ChatEmotionWindowController::isEmpty());
    auto* picker = ChatEmotionWindowController::shareInstance().chatEmotionView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker->isLoaded(); }, kWait));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return test::runPageScript(picker->webview(), QStringLiteral(
                                                   "document.querySelectorAll('#set-default .item').length"))
                       .toInt() > 0;
        },
        kWait));
    test::runPageScript(picker->webview(), QStringLiteral("document.querySelector('#set-default .item').click(); 1"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return editor->toPlainText() == QStringLiteral("hello \uFFFC"); }, kWait))
        << editor->toPlainText().toStdString();
    pressReturn(editor);
    ASSERT_TRUE(demo2Got("content 10001 ZuBMMessageContentFace n1 smile"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->toPlainText().isEmpty(); }, kWait));
    // demo's own chat page shows the sent emoticon as its picture, not as its name in brackets.
    auto* page = window->chatViewController()
                     .chatMessageViewController()
                     .view()
                     ->findChild<QWebEngineView*>();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return test::runPageScript(
                       page, QStringLiteral("Array.from(document.querySelectorAll('img.nofl')).some("
                                            "function (i) { return /emotion\\/smile@2x\\.png$/"
                                            ".test(i.getAttribute('src') || ''); })"))
                .toBool();
        },
        kWait));

    // Pasted as the picture file of a bear emoticon where the application keeps its pictures:
    // it goes in as the emoticon and out as its face, nothing else.
    QTemporaryDir resources;
    ASSERT_TRUE(resources.isValid());
    ASSERT_TRUE(QDir(resources.path()).mkpath(QStringLiteral("emotion")));
    QImage bear(24, 24, QImage::Format_RGB32);
    bear.fill(Qt::darkYellow);
    const QString bearFile = resources.filePath(QStringLiteral("emotion/bhi.png"));
    ASSERT_TRUE(bear.save(bearFile));
    ComposeToolbarSlots::shared().emotionFolder = [path = resources.path()] { return path; };
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(bearFile)});
    QGuiApplication::clipboard()->setMimeData(data);
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->toPlainText() == QStringLiteral("\uFFFC"); }, kWait))
        << editor->toPlainText().toStdString();
    pressReturn(editor);
    ASSERT_TRUE(demo2Got("content 10001 ZuBMMessageContentFace b1 bhi"));
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_TRUE(chatProcessRoundTrip(*demo2));
    EXPECT_EQ(demo2->linesWith("content 10001 ").size(), 2u);
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-emoticons-sent"));
}

}  // namespace
}  // namespace quenda::app
