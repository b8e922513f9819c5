/*
 * Drives the compose tests from both ends: it clicks and reads the demo side's widgets in this
 * process, and reads what demo2 received from the lines its child process prints. A test normally
 * starts demo2 if it needs a receiver, signs in, opens a chat, and then uses the toolbar, panel
 * and page helpers on that window. The helpers wait by running the Qt event loop up to kWait, so
 * they belong on the GUI thread. The widget helpers find their targets by object name and keep no
 * pointers between calls.
 */
#pragma once

// The main chat window with its chat page and compose area, signed in as demo against the test
// peer with its image server; demo2 is a quenda-chat process of its own, the seeded directory
// gives groups and discussion groups.

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "app/chat/ChatManager.h"
#include "app/chat/V2ChatViewController.h"
#include "app/chat/compose/ComposeToolbar.h"
#include "app/chatpage/ChatPageSlot.h"
#include "app/pagekit/MessageUIObj.h"
#include "app/toolkit/AlertWindow.h"
#include "model/session/LoginManager.h"
#include "peer/LoginAnswers.h"
#include "peer/PeerMediaServers.h"
#include "runtime/events/NotificationEvent.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/groups/GroupPeerFixture.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/model/messaging/ChildProcess.h"

namespace quenda::app::test {

// The value is never of interest; its initializer sets the variables during static initialization,
// before Qt WebEngine starts and reads its Chromium flags. Values already in the environment are
// overwritten.
inline const bool kComposeWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// Ends each line with a newline, so {"a", "b"} gives "a\nb\n" and an empty list gives an empty
// string. Meant for failure messages.
inline std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines)
        text += line + "\n";
    return text;
}

class ComposePeerFixture : public GroupPeerFixture {
  protected:
    // The accounts are scripted before the base class sets up.
    void SetUp() override {
        peer::PeerLoginScript script;
        script.accounts = {{"demo", "10001"}, {"demo2", "10002"}, {"carol", "10003"}};
        wire.setLoginScript(script);
        installChatPage(chatPageSupply());
        GroupPeerFixture::SetUp();
        ASSERT_TRUE(media.start(wire));
    }
    // demo2 is told to quit and its "bye" awaited before the base teardown; the image server stops
    // only after it.
    void TearDown() override {
        if (other) {
            other->send("quit");
            other->waitLine("bye");
            other.reset();
        }
        // The slots are shared by all tests in the process, and tests fill them with lambdas that
        // capture their locals by reference, so none may outlive its test.
        ComposeToolbarSlots::shared() = {};
        GroupPeerFixture::TearDown();
        media.stop();
    }

    quenda::test::ChildProcess& startDemo2() {
        const auto der = wire.rootPublicKeyDer();
        // The peer's root key is binary DER, so it is passed in Base64 to fit on a command line.
        const QByteArray key =
            QByteArray(reinterpret_cast<const char*>(der.data()), static_cast<int>(der.size()))
                .toBase64();
        other = std::make_unique<quenda::test::ChildProcess>(std::vector<std::string>{
            QUENDA_CHAT_BIN, "--port", std::to_string(wire.port()), "--key", key.toStdString(),
            "--account", "demo2", "--home", (home.path() / "demo2").string()});
        // A missing "ready" marks the test failed but does not stop it; the process is still
        // returned.
        EXPECT_TRUE(other->waitLine("ready"));
        return *other;
    }
    // demo2's "content" lines for what demo sent.
    std::vector<std::string> demo2Contents() {
        return other ? other->linesWith("content 10001 ") : std::vector<std::string>{};
    }

    void openChat(V2ChatWindowController& window, const std::shared_ptr<ZuBMBaseCharacter>& who) {
        facade.chatManager()->startChat(who);
        // startChat's effect is judged by the uid of the window's context. A timeout here ends
        // only this helper, and the calling test runs on with a failure recorded.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return window.context() && window.context()->uid() == who->uid(); }, kWait));
    }
    static QTextEdit* editorOf(V2ChatWindowController& window) {
        return window.window()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
    }
    static IChatCompose& compose(V2ChatWindowController& window) {
        return window.chatViewController().editorViewController();
    }
    // The toolbar's buttons shown now, left to right.
    static std::vector<QAbstractButton*> toolbar(V2ChatWindowController& window) {
        std::vector<QAbstractButton*> row;
        auto* container = window.window()->findChild<QWidget*>(QStringLiteral("composeToolbar"));
        if (!container)
            return row;
        EXPECT_TRUE(quenda::test::waitForQueuedWork());  // the row's layout settles
        for (auto* button : container->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            if (button->isVisibleTo(container))
                row.push_back(button);
        // findChildren answers in child order, not screen order, hence the sort by x.
        std::sort(row.begin(), row.end(),
                  [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
        return row;
    }
    static QStringList names(const std::vector<QAbstractButton*>& row) {
        QStringList list;
        for (auto* button : row)
            list << button->objectName();
        return list;
    }
    // Searches only the buttons now shown, so a hidden button answers null just like an absent
    // one.
    static QAbstractButton* toolbarButton(V2ChatWindowController& window, const QString& name) {
        for (auto* button : toolbar(window))
            if (button->objectName() == name)
                return button;
        return nullptr;
    }
    // The compose area's open panel once it shows.
    static QFileDialog* waitForOpenPanel() {
        QFileDialog* found = nullptr;
        const bool shown = QTest::qWaitFor(
            [&] {
                // Visibility is part of the match, so a panel that was closed but not yet deleted
                // is not taken for the new one.
                for (QWidget* widget : QApplication::allWidgets())
                    if (auto* panel = qobject_cast<QFileDialog*>(widget);
                        panel && panel->objectName() == QStringLiteral("composeOpenPanel") &&
                        panel->isVisible())
                        found = panel;
                return found != nullptr;
            },
            kWait);
        return shown ? found : nullptr;
    }
    // Chooses the files in the panel as a user would type them, then presses Open.
    static void choose(QFileDialog* panel, const QStringList& paths) {
        // Only file names are typed, relative to the first path's folder, so all paths must share
        // that folder. One file gives a.txt; two give "a.txt" "b.txt", the quoted form QFileDialog
        // splits into several names.
        ASSERT_FALSE(paths.isEmpty());
        panel->setDirectory(QFileInfo(paths.first()).absolutePath());
        QStringList quoted;
        for (const QString& path : paths)
            quoted << (paths.size() > 1 ? QStringLiteral("\"%1\"").arg(QFileInfo(path).fileName())
                                        : QFileInfo(path).fileName());
        // This is the name field inside Qt's own dialog; a native platform dialog would not have
        // it.
        auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(edit, nullptr);
        edit->setText(quoted.join(QLatin1Char(' ')));
        // accept is protected in QFileDialog, so it is called by name through the meta-object.
        QMetaObject::invokeMethod(panel, "accept");
    }
    // Runs a script in the chat page and answers its value as text.
    static QString pageJs(V2ChatWindowController& window, const QString& script) {
        auto* view = window.chatViewController()
                         .chatMessageViewController()
                         .view()
                         ->findChild<QWebEngineView*>();
        if (!view)
            return {};
        // Text is read through QVariant, so a script should yield a string or number; an array or
        // object would come out empty. No answer in time also gives an empty string, but fails the
        // test.
        const auto value = quenda::test::scriptValue(view->page(), script, kWait);
        EXPECT_TRUE(value) << "the page did not answer";
        return value.value_or(QVariant()).toString();
    }
    // Whether the chat's one-time lines hold `text`.
    static bool hasOneTimeLine(const ChatUIContextPtr& chat, const QString& text) {
        // The mutex is held for the whole walk over the cached items. Entries without information
        // are skipped, and the text must match exactly.
        std::lock_guard lock(chat->cachedMessages()->mutex);
        for (const auto& item : chat->cachedMessages()->items)
            if (item && item->information() &&
                QString::fromStdString(item->information()->info) == text)
                return true;
        return false;
    }
    void setStatus(int32_t status) {
        auto core = test::coreOf(*facade.chatManager());
        bool done = false;
        // The completion counts as done even when it brings an error; the online check after it
        // shows whether the status took hold. Status 5 must end offline, any other, such as 1,
        // online.
        core->login->setCurrentUserStatus(status, Completion<void>([&](ErrorPtr) { done = true; }));
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kWait)) << status;
        EXPECT_TRUE(QTest::qWaitFor([&] { return core->isOnLine() == (status != 5); }, kWait));
    }

    peer::PeerMediaServers media;
    // Null until startDemo2 runs, and demo2Contents then answers an empty list.
    std::unique_ptr<quenda::test::ChildProcess> other;
};

}  // namespace quenda::app::test
