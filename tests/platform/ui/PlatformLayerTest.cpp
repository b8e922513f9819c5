/*
 * Drives the Qt UI layer through a live application: work posted to the main thread, text lookup,
 * alerts, link and file routing, and screen geometry. The routing tests set up a UrlRecorder for a
 * list of schemes, act, then read its urls list to see what reached the desktop, clearing that
 * list between cases. The main string table, the own-scheme list and the current workspace are
 * shared by the whole process, so a test that changes one puts it back before it ends.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <atomic>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MiscHelper.h"
#include "platform/ui/Screens.h"
#include "platform/ui/StringTable.h"
#include "platform/ui/ViewHelper.h"
#include "platform/ui/Workspace.h"
#include "tests/platform/ui/UrlRecorder.h"
#include "tests/support/TempDir.h"

namespace quenda::ui {
namespace {

using test::UrlRecorder;

// The thread is joined before the wait starts, so posting has finished by then and the wait covers
// just the delivery by the event loop.
TEST(MainQueuePump, WorkPostedFromAnotherThreadRunsOnTheMainThreadThroughTheQtLoop) {
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> ran{false};
    std::thread poster([&] {
        MainQueue::post([&] {
            // Stored before ran, so once the wait sees ran as true this value is already final.
            ranOnMain = MainQueue::isMainThread();
            ran = true;
        });
    });
    poster.join();
    // Only the Qt event loop runs here: no explicit drain.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ran.load(); }, 5000));
    EXPECT_TRUE(ranOnMain);
}

TEST(StringTable, AKeyWithoutTextShowsAsTheKey) {
    StringTable table;
    EXPECT_EQ(table.localizedString("global_OK"), "global_OK");
    table.setString("global_OK", "OK");
    // An empty text counts as no text, so the lookup below gives the key back instead of a blank
    // label.
    table.setString("global_Tip", "");
    EXPECT_EQ(table.localizedString("global_OK"), "OK");
    EXPECT_EQ(table.localizedString("global_Tip"), "global_Tip");
    EXPECT_TRUE(table.loadJson(R"({"global_Cancel":"Cancel"})"));
    EXPECT_EQ(table.localizedString("global_Cancel"), "Cancel");
    // One value that is not a string rejects the whole object: "a" is well formed here, yet the
    // next lookup shows it was not kept.
    EXPECT_FALSE(table.loadJson(R"({"a":"x","b":3})"));
    EXPECT_EQ(table.localizedString("a"), "a");
    // Valid JSON, but the root is an array and not an object of keys and texts.
    EXPECT_FALSE(table.loadJson("[1]"));
}

// Matches the exact visible text. Gives null when no button carries it, or when the match is not a
// QPushButton.
QPushButton* buttonTitled(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

TEST(Alert, EachButtonOfASheetAnswersItsCode) {
    struct Case {
        QString press;
        int code;
    };
    for (const Case& c : {Case{"Yes", kAlertDefaultReturn}, Case{"No", kAlertAlternateReturn},
                          Case{"Later", kAlertOtherReturn}}) {
        QWidget window;
        window.setGeometry(100, 100, 400, 300);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Empty until the callback runs, which keeps "no answer yet" apart from every possible
        // code.
        std::optional<int> answer;
        // The first text is the message, followed by the default, alternate and other button
        // titles, in the order of the codes expected above.
        QMessageBox* box = Alert::beginSheet({"Delete?", "Yes", "No", "Later", ""}, &window,
                                             [&](int code) { answer = code; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        EXPECT_EQ(box->windowModality(), Qt::WindowModal);
        EXPECT_EQ(box->pos().y(), window.geometry().y());  // hangs from the top edge
        QTest::mouseClick(buttonTitled(box, c.press), Qt::LeftButton);
        // The wait accepts an answer given during the click as well as one that arrives later
        // through the event loop.
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
        EXPECT_EQ(*answer, c.code) << c.press.toStdString();
    }
}

// Escape closes an alert as its cancelling button: the alternate, else the other (a "Cancel"
// offered beside OK alone), else the only answer there is.
TEST(Alert, ClosingWithoutAButtonAnswersTheAlternateOrElseTheOtherOrElseTheDefault) {
    // An empty title means that button is not offered. The second row offers both and shows that
    // the alternate wins over the other.
    const struct {
        QString alternate;
        QString other;
        int expected;
    } cases[] = {{"Cancel", "", kAlertAlternateReturn},
                 {"Cancel", "Later", kAlertAlternateReturn},
                 {"", "Cancel", kAlertOtherReturn},
                 {"", "", kAlertDefaultReturn}};
    for (const auto& c : cases) {
        SCOPED_TRACE((c.alternate + "/" + c.other).toStdString());
        QWidget window;
        window.show();
        std::optional<int> answer;
        QMessageBox* box = Alert::beginSheet({"Tip", "OK", c.alternate, c.other, ""}, &window,
                                             [&](int code) { answer = code; });
        ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
        QTest::keyClick(box, Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 2000));
        EXPECT_EQ(*answer, c.expected);
    }
    // Closed without a key at all (the application quitting): the same answer.
    QMessageBox* box = Alert::create({"Tip", "OK", "", "Cancel", ""});
    // This box is never shown and has no callback, so its answer is read from the box itself with
    // returnCode. With no alternate offered, rejecting it gives the code of "Cancel" in the other
    // place.
    box->reject();
    EXPECT_EQ(Alert::returnCode(*box), kAlertOtherReturn);
    delete box;
}

// The alert is given no button titles, yet a button reading "OK" is looked up and clicked, so the
// main table gets that text first.
TEST(Alert, RunModalAnswersTheDefaultButtonAndShowsMarkupAsPlainText) {
    StringTable::main().setString("global_OK", "OK");
    QString shownText;
    // runModal blocks until the box is answered, so the click has to be queued beforehand. The
    // zero timer fires once the modal loop is running and finds the box as the active modal
    // widget.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        shownText = box->text();
        EXPECT_EQ(box->textFormat(), Qt::PlainText);
        QTest::mouseClick(buttonTitled(box, "OK"), Qt::LeftButton);
    });
    EXPECT_EQ(Alert::runModal({"<a href='x'>x</a>", "", "", "", ""}), kAlertDefaultReturn);
    EXPECT_EQ(shownText, "<a href='x'>x</a>");
    // Empties the shared table so that later tests do not see this text.
    StringTable::main().clear();
}

TEST(Workspace, OnlySafeSchemesAreOpenedAndFilesAreRevealed) {
    struct Case {
        const char* url;
        LinkAction action;
    };
    for (const Case& c : {
             Case{"http://example.com/a", LinkAction::Open},
             Case{"HTTPS://example.com", LinkAction::Open},
             Case{"mailto:a@b.com", LinkAction::Open},
             Case{"zu://message?id=1", LinkAction::Open},
             Case{"korva://message?id=demo2", LinkAction::Open},
             Case{"KORVA://message?id=demo2", LinkAction::Open},
             Case{"file:///tmp/a.txt", LinkAction::Reveal},
             Case{"ftp://example.com/x", LinkAction::Refuse},
             Case{"javascript:alert(1)", LinkAction::Refuse},
             Case{"smb://host/share", LinkAction::Refuse},
             Case{"http://", LinkAction::Refuse},
         }) {
        EXPECT_EQ(linkActionForURL(QUrl(c.url)), c.action) << c.url;
    }
    const QStringList defaults = ownURLSchemes();
    // With the list cut down to "zu", a korva link that was opened in the table above is now
    // refused, so the answer follows the list and not a fixed set of names.
    setOwnURLSchemes({"zu"});
    EXPECT_EQ(linkActionForURL(QUrl("korva://message")), LinkAction::Refuse);
    setOwnURLSchemes(defaults);
}

TEST(Workspace, OpenLinkNormalisesTheTextAndHandsOnlySafeLinksToTheDesktop) {
    // ftp is recorded as well, although it must be refused: a link wrongly handed over would then
    // show up in urls instead of going unnoticed.
    UrlRecorder recorder({"http", "https", "mailto", "zu", "ftp", "file"});
    struct Case {
        const char* link;
        const char* opened;  // nullptr: refused
    };
    for (const Case& c : {
             // Text without a scheme gets one: a bare host becomes http, and text shaped like a
             // mail address becomes mailto.
             Case{"example.com", "http://example.com"},
             Case{"MAILTO:a@b.com", "MAILTO:a@b.com"},
             Case{"someone@example.org", "mailto:someone@example.org"},
             Case{"https://example.com/x?y=1", "https://example.com/x?y=1"},
             Case{"zu://message?type=1", "zu://message?type=1"},
             Case{"ftp://example.com/file", nullptr},
             Case{"javascript:alert(1)", nullptr},
         }) {
        recorder.urls.clear();
        const bool handed = MiscHelper::openLink(c.link);
        if (c.opened == nullptr) {
            EXPECT_FALSE(handed) << c.link;
            EXPECT_TRUE(recorder.urls.isEmpty()) << c.link;
        } else {
            EXPECT_TRUE(handed) << c.link;
            ASSERT_EQ(recorder.urls.size(), 1) << c.link;
            // Both sides are compared as QUrl, so the upper-case MAILTO matches whatever case the
            // scheme was passed on in.
            EXPECT_EQ(recorder.urls[0], QUrl(c.opened)) << c.link;
        }
    }
}

TEST(Workspace, ALocalFileLinkOrAnExecutableFileIsRevealedNeverOpened) {
    UrlRecorder recorder({"file"});
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    const QString script = folder + "/run.sh";
    const QString text = folder + "/notes.txt";
    for (const auto& [path, content] :
         {std::pair{script, "#!/bin/sh\necho hi\n"}, std::pair{text, "plain notes\n"}}) {
        // The file object ends with each pass of the loop, which flushes and closes it before
        // permissions are set and the content is examined.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile::setPermissions(text, QFile::ReadOwner | QFile::WriteOwner);

    // No file manager answers (none by that name, or no session bus): the folder is opened.
    auto desktop = std::make_shared<DesktopWorkspace>("org.quenda.test.NoFileManager");
    // Makes this instance the current workspace for the openLink call further down; the direct
    // openFile calls do not depend on it.
    setWorkspace(desktop);
    EXPECT_FALSE(DesktopWorkspace::isOpenableDocument(script));
    // False means the file itself was not opened. One URL still goes out, that of its folder.
    EXPECT_FALSE(desktop->openFile(script));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(folder));

    recorder.urls.clear();
    // For the same script openLink returns true: it reports that the link was dealt with, even
    // though the file was revealed and not opened.
    EXPECT_TRUE(MiscHelper::openLink(QUrl::fromLocalFile(script).toString()));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(folder));

    recorder.urls.clear();
    EXPECT_TRUE(DesktopWorkspace::isOpenableDocument(text));
    EXPECT_TRUE(desktop->openFile(text));
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(text));
    setWorkspace(nullptr);
}

TEST(Workspace, OnlyDocumentsOfListedTypesAreOpenedAnyOtherFileIsRevealed) {
    UrlRecorder recorder({"file"});
    test::TempDir dir;
    const QString folder = QString::fromStdString(dir.path().string());
    // The length is passed because the data holds zero bytes; without it the array would end at
    // the first one, after 8 of the 16 bytes.
    const QByteArray png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    // The literal is split after \x7f because E is a hex digit and would be read as part of the
    // escape.
    const QByteArray elf("\x7f" "ELF\x02\x01\x01\0\0\0\0\0\0\0\0\0\x02\0>\0", 20);
    struct Case {
        const char* name;
        QByteArray content;
        bool executable;
        bool opened;
    };
    // Name, content and permissions must all agree before a file is opened. A shell script named
    // .txt and a program named .pdf fail on content, plain text without an extension fails on its
    // name, and ordinary notes fail once marked executable. Case in the extension does not matter,
    // and an empty .txt is still opened.
    const Case cases[] = {
        {"notes.txt", "plain notes\n", false, true},
        {"NOTES.TXT", "plain notes\n", false, true},
        {"table.csv", "a,b\n1,2\n", false, true},
        {"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", false, true},
        {"photo.png", png, false, true},
        {"empty.txt", "", false, true},
        {"notes-marked-executable.txt", "plain notes\n", true, false},
        {"run.sh", "#!/bin/sh\necho hi\n", false, false},
        {"script-named.txt", "#!/bin/sh\necho hi\n", false, false},
        {"tool.py", "print('hi')\n", false, false},
        {"page.html", "<html><script>alert(1)</script></html>", false, false},
        {"page.htm", "<html><body>hi</body></html>", false, false},
        {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", false, false},
        {"launcher.desktop", "[Desktop Entry]\nExec=sh\n", false, false},
        {"setup.exe", "MZ\x90\0\x03\0\0\0", false, false},
        {"program-named.pdf", elf, false, false},
        {"macros.docm", "PK\x03\x04", false, false},
        {"bundle.zip", "PK\x03\x04", false, false},
        {"app.jar", "PK\x03\x04", false, false},
        {"no-extension", "plain notes\n", false, false},
    };
    auto desktop = std::make_shared<DesktopWorkspace>("org.quenda.test.NoFileManager");
    for (const Case& c : cases) {
        const QString path = folder + "/" + c.name;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.content);
        // Closed by hand because the object lives to the end of the loop body, while the checks
        // below need the buffered bytes on disk.
        file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                        (c.executable ? QFile::ExeOwner : QFile::Permissions()));
        EXPECT_EQ(DesktopWorkspace::isOpenableDocument(path), c.opened) << c.name;
        recorder.urls.clear();
        EXPECT_EQ(desktop->openFile(path), c.opened) << c.name;
        // Exactly one URL is expected either way, so a refused file must still lead to its folder
        // and must not be launched as well.
        ASSERT_EQ(recorder.urls.size(), 1) << c.name;
        // Opened as itself, or revealed: no file manager answers, so its folder is opened.
        EXPECT_EQ(recorder.urls[0], QUrl::fromLocalFile(c.opened ? path : folder)) << c.name;
    }
}

TEST(Workspace, HyperlinkLabelsOpenOnlySafeLinks) {
    UrlRecorder recorder({"http", "https"});
    HyperlinkTextField field;
    // The label shows rich text, so the markup characters in the title have to be escaped to
    // appear as typed.
    field.setHyperlinkWithLink("https://example.com/?a=1&b=<2>", "Help & <more>");
    EXPECT_EQ(field.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(field.text().contains("Help &amp; &lt;more&gt;"));
    // Emitting the signal stands in for a click. Of the two links activated, just the https one
    // may reach the recorder.
    emit field.linkActivated("https://example.com/help");
    emit field.linkActivated("javascript:alert(1)");
    ASSERT_EQ(recorder.urls.size(), 1);
    EXPECT_EQ(recorder.urls[0], QUrl("https://example.com/help"));

    HyperlinkButton button;
    EXPECT_FALSE(button.linkCursor());
    // Qt sets this attribute when a widget is given a cursor of its own; while it is unset, the
    // button shows its parent's cursor.
    EXPECT_FALSE(button.testAttribute(Qt::WA_SetCursor));
    button.setLinkCursor(QCursor(Qt::PointingHandCursor));
    EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
}

TEST(Screens, TheMainScreenHasAnAreaAndFlippingIsItsOwnInverse) {
    const ScreenInfo main = Screens::main();
    EXPECT_FALSE(main.frame.isEmpty());
    EXPECT_GE(main.devicePixelRatio, 1.0);
    // Flipping in a height of 300 changes y alone: 300 - 279 - 16 = 5, and back again 300 - 5 - 16
    // = 279.
    const QRectF layout(6, 279, 54, 16);
    EXPECT_EQ(Screens::flipped(layout, 300), QRectF(6, 5, 54, 16));
    EXPECT_EQ(Screens::flipped(Screens::flipped(layout, 300), 300), layout);
}

}  // namespace
}  // namespace quenda::ui
