// The chat page's and the history pages' right-click menus from real right-clicks in the real
// web engine, the quote, saving and copying pictures, the history page's confirmation, and the
// limits of keeping a picture as a custom emoticon.

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWebEnginePage>

#include "app/chatpage/PageMenus.h"
#include "app/chatpage/ZuWebView.h"
#include "app/pagekit/WebViewEx.h"
#include "app/toolkit/AppStrings.h"
#include "model/message/ZuBMMessageContent.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/toolkit/WebPageWaits.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

// Real mouse events on a small local page check which entries the right-click menus offer, and
// direct calls to PageMenus check quoting, saving, copying and the emoticon limits. The fixture
// writes a page with one line of text and one picture at fixed places; load shows it in a view,
// select sets or clears the selection, and rightClick returns the keys of the resulting menu. The
// view needs its menu installed first and the page loaded before a click. The rules tests use
// process-wide state, namely the notification center, the clipboard and the installed strings.
const bool kWebEngineFlags = [] {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
    qputenv("QT_LOGGING_RULES", "qt.webenginecontext.info=false");
    return true;
}();

// In milliseconds, for page loads, scripts and the saving of emoticons. It is only an upper limit,
// as the waits end as soon as their condition holds.
constexpr int kWait = 20000;

// A missing value is a recorded failure that lets the test go on with an invalid QVariant, so a
// broken script shows up here with its source rather than only in a later comparison.
QVariant runJs(QWebEnginePage* page, const QString& script) {
    const auto value = quenda::test::scriptValue(page, script, kWait);
    EXPECT_TRUE(value) << script.toStdString();
    return value.value_or(QVariant());
}

// A picture file of exactly `size` bytes: a real PNG or GIF, padded after its end.
QString pictureFile(const QTemporaryDir& dir, const QString& name, const char* format, qint64 size) {
    const QString path = dir.filePath(name);
    if (std::string(format) == "GIF") {
        // A 1 x 1 GIF (Qt reads GIF but does not write it).
        static const unsigned char gif[] = {
            'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xff, 0xff, 0xff,
            '!', 0xf9, 4, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};
        // The file object ends with this block, which flushes and closes it before the same path
        // is opened again for padding.
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(reinterpret_cast<const char*>(gif), sizeof(gif));
    } else {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::red);
        EXPECT_TRUE(image.save(path, format));
    }
    // Appending keeps the image data at the front, and the zero bytes after its end leave it
    // readable. If size is not above the length already written, as with 0, nothing is added and
    // the picture keeps its natural length.
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::Append));
    if (size > file.size())
        file.write(QByteArray(size - file.size(), '\0'));
    // Closed before the path is returned, so the bytes are on disk when a caller measures or
    // decodes the file.
    file.close();
    return path;
}

class PageMenusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Later checks compare button labels and tips with English words, so the language is fixed
        // rather than taken from the system.
        installAppStrings(QStringLiteral("en"));
        ASSERT_TRUE(dir_.isValid());
        picture_ = pictureFile(dir_, QStringLiteral("pic.png"), "PNG", 0);
        // With no margin, page coordinates equal widget coordinates: the text starts at 10,10 and
        // the picture covers 10 to 90 across and 100 to 180 down. The click points in the tests
        // depend on these numbers. The file is flushed when this object goes out of scope, before
        // load opens the page.
        QFile page(dir_.filePath(QStringLiteral("page.html")));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(QStringLiteral(
                       "<!DOCTYPE html><html><body style='margin:0;height:600px'>"
                       "<p id='t' style='position:absolute;left:10px;top:10px;margin:0;font-size:20px'>"
                       "hello quoted words</p>"
                       "<img id='i' src='%1' style='position:absolute;left:10px;top:100px;"
                       "width:80px;height:80px'></body></html>")
                       .arg(QUrl::fromLocalFile(picture_).toString())
                       .toUtf8());
    }
    template <class View>
    void load(View& view) {
        // 400 by 400 keeps the click points inside the view, the farthest being 300,350 on the
        // background.
        view.resize(400, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The spy is connected before loading starts, so the finishing signal cannot be missed.
        QSignalSpy loaded(view.page(), &QWebEnginePage::loadFinished);
        const QUrl url = QUrl::fromLocalFile(dir_.filePath(QStringLiteral("page.html")));
        // The two view classes are loaded through different calls, and the choice is made at
        // compile time so that each instance contains only a call its class has.
        if constexpr (std::is_same_v<View, WebViewEx>)
            view.loadUrl(url.toString(), QString());
        else
            view.load(url);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !loaded.isEmpty(); }, kWait));
        // A finished page load is not enough for the clicks; the picture itself must be complete,
        // or a right-click on its place might not find a picture yet.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return runJs(view.page(), "document.getElementById('i').complete").toBool(); }, kWait));
    }
    // Right-clicks at a point of the page; answers the keys of the menu shown (none: empty).
    template <class View>
    QStringList rightClick(View& view, QPoint at, QMenu* (View::*last)() const,
                           const QString& screenshot = QString()) {
        // A web view takes its input through an inner widget, reachable as its focus proxy. Events
        // sent to the outer view would not reach the page.
        QWidget* target = view.focusProxy() ? view.focusProxy() : &view;
        QTest::mouseMove(target, at);
        QTest::mousePress(target, Qt::RightButton, {}, at);
        QTest::mouseRelease(target, Qt::RightButton, {}, at);
        // The menu appears only after the page has reported what is under the pointer. The result
        // of the wait is ignored because having no menu is a valid outcome; such a case uses up
        // the full 3 seconds.
        QStringList keys;
        (void)QTest::qWaitFor([&] { return (view.*last)() != nullptr; }, 3000);
        if (QMenu* menu = (view.*last)()) {
            // The keys come from the actions' data and not their labels, so the result does not
            // depend on the language. Their order is kept and compared as well.
            for (QAction* action : menu->actions())
                keys << action->data().toString();
            if (!screenshot.isEmpty()) {
                // Queued work is let through first so that the menu is drawn before its picture is
                // taken.
                EXPECT_TRUE(quenda::test::waitForQueuedWork());
                quenda::test::saveScreenshot(menu, screenshot);
            }
            // The wait above accepts whatever menu the accessor returns, so one left open could be
            // read as the answer to the next right-click.
            menu->close();
        }
        return keys;
    }
    void select(QWebEnginePage* page, bool on) {
        // Old ranges are removed before the new one is added, so the selection is exactly the
        // paragraph. The view learns of the change later than the script returns, hence the wait
        // on hasSelection.
        runJs(page, on ? "var r = document.createRange(); r.selectNodeContents(document.getElementById('t'));"
                         "getSelection().removeAllRanges(); getSelection().addRange(r);"
                       : "getSelection().removeAllRanges();");
        (void)QTest::qWaitFor([&] { return page->hasSelection() == on; }, 3000);
    }

    QTemporaryDir dir_;
    QString picture_;
};

TEST_F(PageMenusTest, TheChatPagesMenuFollowsWhatIsUnderThePointer) {
    ZuWebView view;
    installChatPageMenu(view);
    ASSERT_NO_FATAL_FAILURE(load(view));
    struct Case {
        const char* tag;
        bool selection;
        QPoint at;
        QStringList keys;
    };
    // 50,140 is the center of the picture and 30,25 lies on the line of text. With a selection the
    // quote comes first, even over the picture. An empty list means that no entry at all may be
    // offered.
    const std::vector<Case> cases = {
        {"a picture", false, {50, 140}, {"global_SaveAs", "global_AddEmotion", "global_CopyImage"}},
        {"selected text", true, {30, 25}, {"global_Quote", "global_Copy"}},
        // The engine drops the selection when the background is pressed: no quote is left.
        {"the background with a selection", true, {300, 350}, {}},
        {"the background", false, {300, 350}, {}},
        {"a picture with a selection", true, {50, 140},
         {"global_Quote", "global_SaveAs", "global_AddEmotion", "global_CopyImage"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        // One view serves all the cases, so each sets its own selection instead of inheriting what
        // the last click left behind.
        select(view.page(), c.selection);
        EXPECT_EQ(rightClick(view, c.at, &ZuWebView::lastPageMenu), c.keys);
    }
    // This extra click is only for the screenshot; its keys were already checked in the loop.
    select(view.page(), true);
    rightClick(view, {30, 25}, &ZuWebView::lastPageMenu, QStringLiteral("chat-menu"));
}

TEST_F(PageMenusTest, TheHistoryPagesMenuAndConfirmation) {
    WebViewEx view;
    installHistoryPageMenu(view, nullptr);
    ASSERT_NO_FATAL_FAILURE(load(view));
    select(view.page(), false);
    EXPECT_EQ(rightClick(view, {300, 350}, &WebViewEx::lastMenu), QStringList{});
    // Unlike the chat page's menu, the history page's offers no entry for keeping a picture as an
    // emoticon.
    EXPECT_EQ(rightClick(view, {50, 140}, &WebViewEx::lastMenu),
              (QStringList{"global_SaveAs", "global_CopyImage"}));
    // A confirmation shows the page's text as it is, with Delete and Cancel.
    for (const auto& [button, answer] : std::vector<std::pair<QString, bool>>{{"Delete", true}, {"Cancel", false}}) {
        QString shown;
        // The timer is set before confirm is called, since the script does not return until the
        // box is answered. It fires in the event loop running meanwhile, then waits up to 5
        // seconds for the box to become the active modal widget.
        QTimer::singleShot(300, [&] {
            (void)QTest::qWaitFor([&] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); }, 5000);
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr)
                return;
            // Read before a button is clicked, because the click closes the box.
            shown = box->informativeText();
            for (auto* b : box->buttons())
                if (b->text() == button)
                    b->click();
        });
        // The script's result is the user's answer: Delete gives true and Cancel gives false. This
        // line finishes only after the timer above has clicked.
        EXPECT_EQ(runJs(view.page(), "confirm('<b>delete</b> these?')").toBool(), answer);
        EXPECT_EQ(shown, "<b>delete</b> these?");
    }
}

TEST(PageMenuRules, AQuoteIsOneLineOfAtMost100Characters) {
    QString selection;
    // Each piece is 4 + 1 + 3 + 1 + 1 = 10 characters, the modulo keeping the number to one digit,
    // so 15 pieces make 150 and the cut at 100 must take effect.
    for (int i = 0; i < 15; ++i)
        selection += QStringLiteral("line\tof_%1\n").arg(i % 10);  // 10 characters each
    ASSERT_EQ(selection.size(), 150);
    const QString quote = PageMenus::quoteText(selection);
    EXPECT_EQ(quote.size(), 100);
    EXPECT_FALSE(quote.contains('\n'));
    EXPECT_FALSE(quote.contains('\t'));
    // Tab and newline each become one blank, so the length stays the same and the first two pieces
    // still fill 20 characters.
    EXPECT_TRUE(quote.startsWith("line of_0 line of_1 "));

    // Filled by the observer during postQuote. It is read right afterwards with no wait, so the
    // notification has to be delivered before that call returns.
    std::shared_ptr<ZuBMMessageContent> posted;
    const auto token = NotificationCenter::defaultCenter().addObserver(
        nullptr, "ReplyNotification", nullptr, [&](const NotificationCenter::Notification& n) {
            auto it = n.userInfo.find("message");
            // The cast matches only the exact type stored, so the sender has to put in a pointer
            // to the base class; a pointer to the reply class would throw here.
            if (it != n.userInfo.end())
                posted = std::any_cast<std::shared_ptr<ZuBMMessageContent>>(it->second);
        });
    EXPECT_TRUE(PageMenus::postQuote(selection));
    // The observer captures a local variable by reference and the center outlives this test, so it
    // must be removed before the test ends.
    NotificationCenter::defaultCenter().removeObserver(token);
    // Casting a null pointer gives null, so the next check catches both a quote that was not
    // posted and content of another kind.
    auto reply = std::dynamic_pointer_cast<ZuBMMessageContentReply>(posted);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->type, 2);
    EXPECT_EQ(reply->nodeID, "");
    EXPECT_EQ(QString::fromStdString(reply->content), quote);
}

TEST(PageMenuRules, SavingAPicture) {
    // A long base name is cut, here from 40 to 25 characters, and ".png" is added when the source
    // has no extension. An extension already there is kept, and "%20" is turned back into a blank.
    const std::vector<std::pair<QString, QString>> names = {
        {"file:///c/" + QString(40, 'a'), QString(25, 'a') + ".png"},
        {"file:///c/photo.jpg", "photo.jpg"},
        {"file:///c/my%20pic", "my pic.png"},
    };
    for (const auto& [source, name] : names)
        EXPECT_EQ(PageMenus::suggestedSaveName(source), name) << source.toStdString();

    QTemporaryDir dir;
    const QString source = pictureFile(dir, "src.png", "PNG", 0);
    // The target starts as plain text that is no image. Its old words show that a failed copy left
    // it alone, and a successful decode later shows that it was really replaced.
    const QString existing = dir.filePath("keep.png");
    {
        QFile f(existing);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    // A failed copy leaves the file it would have replaced.
    EXPECT_TRUE(PageMenus::copyPictureTo(dir.filePath("missing.png"), existing).has_value());
    QFile kept(existing);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "old contents");
    kept.close();
    // Never over its own source.
    EXPECT_TRUE(PageMenus::copyPictureTo(source, source).has_value());
    // copyPictureTo answers with a value when it fails. A refusal is not enough for a copy onto
    // itself: the source must still decode, so it was not emptied before being read.
    EXPECT_FALSE(QImage(source).isNull());
    // A good copy replaces the file whole.
    EXPECT_FALSE(PageMenus::copyPictureTo(source, existing).has_value());
    EXPECT_FALSE(QImage(existing).isNull());
    // Only local files are pictures to save or copy.
    EXPECT_FALSE(PageMenus::localPicturePath("https://example.com/a.png").has_value());
    EXPECT_FALSE(PageMenus::localPicturePath("qrc:/pages/a.png").has_value());
    EXPECT_EQ(PageMenus::localPicturePath(QUrl::fromLocalFile(source).toString()), source);
    // Cleared first, so that a picture left on the clipboard by something else cannot make the
    // check pass.
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(PageMenus::copyImage(QUrl::fromLocalFile(source).toString()));
    EXPECT_FALSE(QGuiApplication::clipboard()->image().isNull());
    EXPECT_FALSE(PageMenus::copyImage(QUrl::fromLocalFile(dir.filePath("none.png")).toString()));
}

TEST(PageMenuRules, EmoticonLimits) {
    installAppStrings(QStringLiteral("en"));
    struct Case {
        const char* tag;
        int32_t count;
        const char* format;
        qint64 size;
        std::optional<QString> tip;  // none: kept
    };
    // The cases sit on both sides of each limit: 178 kept emoticons leave room for one more and
    // 179 do not. A GIF may be exactly 1048576 bytes (1024 x 1024), while a PNG must stay below
    // 4194304 (4 x 1024 x 1024), so that size itself is already refused.
    const std::vector<Case> cases = {
        {"179 kept already", 179, "PNG", 1000, QStringLiteral("You have the most emoticons you can keep.")},
        {"a GIF of 1048576 bytes", 178, "GIF", 1048576, std::nullopt},
        {"a GIF of 1048577 bytes", 0, "GIF", 1048577, QStringLiteral("A GIF over 1 MB cannot be kept as an emoticon.")},
        {"a PNG of 4194303 bytes", 0, "PNG", 4194303, std::nullopt},
        {"a PNG of 4194304 bytes", 0, "PNG", 4194304, QStringLiteral("A picture over 4 MB cannot be kept as an emoticon.")},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const QString path = pictureFile(dir, QString("p%1.%2").arg(c.size).arg(c.format), c.format, c.size);
        // The limits turn on a single byte, so a file of another size would test nothing; the case
        // stops here if the padding went wrong.
        ASSERT_EQ(QFileInfo(path).size(), c.size);
        QString failure;
        std::string added;
        bool saved = false;
        QWidget guard;
        // The callbacks refer to locals of this loop pass, and a picture may be saved after
        // addToEmotions returns. Waiting for showSaved below keeps those locals alive until the
        // work is done.
        PageMenus::EmotionSink sink;
        sink.count = [&] { return c.count; };
        sink.add = [&](const std::string& p) {
            added = p;
            return true;
        };
        sink.showFailure = [&](const QString& tip) { failure = tip; };
        sink.showSaved = [&] { saved = true; };
        PageMenus::addToEmotions(QUrl::fromLocalFile(path).toString(), sink, &guard);
        // Refusals are reported before addToEmotions returns, so no wait is needed, and the
        // picture must not have been given to add.
        if (c.tip) {
            EXPECT_EQ(failure, *c.tip);
            EXPECT_TRUE(added.empty());
            continue;
        }
        // Success is reported later, through showSaved. If it does not come in time, the tip
        // received meanwhile is printed as the likely cause.
        ASSERT_TRUE(QTest::qWaitFor([&] { return saved; }, kWait)) << failure.toStdString();
        if (std::string(c.format) == "GIF") {
            EXPECT_EQ(QString::fromStdString(added), path);  // a GIF keeps its own file
        } else {
            EXPECT_NE(QString::fromStdString(added), path);  // a PNG copy, never the file itself
            EXPECT_FALSE(QImage(QString::fromStdString(added)).isNull());
        }
    }
    // A missing or unreadable picture is refused with a tip, not handed on.
    QString failure;
    // showSaved is left unset, as a picture that does not exist must be refused before anything is
    // reported as saved.
    PageMenus::EmotionSink sink;
    sink.count = [] { return 0; };
    sink.add = [](const std::string&) { return true; };
    sink.showFailure = [&](const QString& tip) { failure = tip; };
    QWidget guard;
    PageMenus::addToEmotions(QUrl::fromLocalFile(dir.filePath("gone.png")).toString(), sink, &guard);
    EXPECT_FALSE(failure.isEmpty());
}

}  // namespace
}  // namespace quenda::app
