// Pasting and dropping into the real compose editor: pictures up to their limits go into the
// draft as copies in the image cache, other files go to the chat page's file sending, page and
// emoticon links become pictures of their kind, text comes in without its formatting, and a
// stranger's chat or a chat that takes no files refuses what it must.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextEdit>
#include <QUrl>
#include <any>

#include "app/chat/ChatUIContext.h"
#include "app/chat/ChatWindowSlots.h"
#include "app/chat/compose/ComposeSlot.h"
#include "app/chat/compose/EditorPasteDrop.h"
#include "app/chat/compose/EditorView.h"
#include "app/kernel/FileMangeHelper.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/app/chat/PictureBytes.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

using EditorPasteDrop::Editor;

// Tests reach the rules by two ways. Some call EditorPasteDrop directly with editor_, whose
// callbacks note what the rules ask for in inserted_ and mentionSearches_. Others send keys,
// events or paste calls to the widget text_, which does not use editor_, so those tests look at
// the draft itself. Files to be sent are seen in sent_ either way, because they arrive as a
// notification.
class EditorPasteDropTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // directory or its text widget.
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath(QStringLiteral("custom")));
        window_ = std::make_unique<QWidget>();
        compose_ = makeComposeEditor(ChatSlotDeps{nullptr, nullptr, window_.get(), nullptr});
        auto friendPerson = std::make_shared<ZuBMPerson>();
        friendPerson->setUid(77);
        // The tests use relation 2 for a friend and 0 for a stranger.
        friendPerson->setType(ZuBMCharacterType::Person);
        friendPerson->setRelation(2);
        context_ = std::make_shared<ChatUIContext>(friendPerson);
        compose_->setContext(context_);
        // The widget is found by its object name, so renaming it in the compose editor fails every
        // test here.
        text_ = compose_->view()->findChild<QTextEdit*>(QStringLiteral("composeEditor"));
        ASSERT_NE(text_, nullptr);
        editor_.text = text_;
        // Notes the request first and then really inserts the picture, so a test can check both
        // the arguments and the draft.
        editor_.appendImage = [this](const QString& path, const QString& description) {
            inserted_.push_back({path, description});
            compose_->editor()->appendImageByPath(path, description);
        };
        // These callbacks read the fixture's fields at the time of the call. A test may therefore
        // change stranger_, dragDisable_ or context_ midway without building editor_ again.
        editor_.isStranger = [this] { return stranger_; };
        editor_.dragDisable = [this] { return dragDisable_; };
        editor_.context = [this] { return context_; };
        editor_.mentionSearch = [this] { ++mentionSearches_; };
        editor_.customFolder = [this] { return dir_.filePath(QStringLiteral("custom")); };
        // Registered under this, the same key TearDown uses to remove it. The callback captures
        // the fixture and must not stay in the shared center after the test.
        NotificationCenter::defaultCenter().addObserver(
            this, "ZU_SEND_FILE", nullptr, [this](const NotificationCenter::Notification& n) {
                // The pointer form of any_cast gives null for another type instead of throwing. A
                // "files" entry that is not exactly a vector of std::string thus leaves the list
                // empty, and the test's comparison fails.
                Sent sent;
                if (auto it = n.userInfo.find("files"); it != n.userInfo.end())
                    if (auto* files = std::any_cast<std::vector<std::string>>(&it->second))
                        sent.files = *files;
                if (auto it = n.userInfo.find("context"); it != n.userInfo.end())
                    if (auto* c = std::any_cast<ChatUIContextPtr>(&it->second))
                        sent.context = *c;
                // The presence of the key counts here, whatever its value.
                sent.direct = n.userInfo.count("direct") > 0;
                sent_.push_back(sent);
            });
    }
    // The observer goes first, so nothing is recorded during teardown. The compose editor goes
    // before the window, whose raw pointer it was given.
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        compose_.reset();
        window_.reset();
    }

    // Uses EXPECT because gtest's ASSERT macros cannot stand in a function that returns a value.
    // The QFile closes at the end of the scope, so the bytes are written out by the time the
    // caller has the path.
    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir_.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return path;
    }
    // The paths are not checked, so a folder or a missing file can be offered too. The caller owns
    // the result; tests that put it on the clipboard release it, as the clipboard takes ownership.
    std::unique_ptr<QMimeData> filesData(const QStringList& paths) {
        auto data = std::make_unique<QMimeData>();
        QList<QUrl> urls;
        for (const QString& path : paths)
            urls << QUrl::fromLocalFile(path);
        data->setUrls(urls);
        return data;
    }
    std::unique_ptr<QMimeData> textData(const QString& text) {
        auto data = std::make_unique<QMimeData>();
        data->setText(text);
        return data;
    }
    // Clears what was recorded and the draft, but leaves stranger_, dragDisable_ and context_ as
    // they are. A test that changed those must set them again itself.
    void reset() {
        inserted_.clear();
        sent_.clear();
        text_->clear();
        mentionSearches_ = 0;
    }

    // One posted notification: a single entry may name several files.
    struct Sent {
        std::vector<std::string> files;
        ChatUIContextPtr context;
        bool direct = false;
    };
    struct Inserted {
        QString path;
        QString description;
    };

    QTemporaryDir dir_;
    std::unique_ptr<QWidget> window_;
    std::unique_ptr<IChatCompose> compose_;
    ChatUIContextPtr context_;
    QTextEdit* text_ = nullptr;
    Editor editor_;
    // Seen through editor_ alone. For the widget's own paste and drop, a test makes a stranger's
    // chat by giving compose_ another context.
    bool stranger_ = false;
    bool dragDisable_ = false;
    int mentionSearches_ = 0;
    std::vector<Inserted> inserted_;
    std::vector<Sent> sent_;
};

TEST_F(EditorPasteDropTest, PicturesUpToTheirLimitGoIntoTheDraftAndOthersAreSent) {
    // Cleaned so that it can equal QFileInfo::absolutePath() below, which has no trailing slash.
    const QString imageCache = QDir::cleanPath(QString::fromStdString(FileMangeHelper::GetZuImageDir()));
    // The sizes stand on both sides of two different limits. A paste still takes 999,999 bytes
    // into the draft and sends 1,000,000; a drop takes 1,048,575 and sends 1,048,576, which is
    // 1024 * 1024.
    const QString small = file("small.png", test::pngOfSize(999999, 1));
    const QString paste1M = file("paste1m.png", test::pngOfSize(1000000, 2));
    const QString drop1M = file("drop.png", test::pngOfSize(1048575, 3));
    const QString drop1Mplus = file("dropbig.png", test::pngOfSize(1048576, 4));
    const QString notes = file("notes.txt", "plain notes");
    // Named as a picture but without picture bytes: it must be sent as a file, so the name alone
    // does not decide.
    const QString fakePicture = file("fake.png", "not a picture at all");
    // accepted is the return value and does not mean that something happened: a paste of two files
    // is accepted, yet inserts and sends nothing. In sent the outer list holds the notifications
    // and the inner one the files of each, so two dropped files are one entry with two paths.
    struct Case {
        const char* what;
        bool drop;
        QStringList files;
        bool dragDisable;
        bool stranger;
        bool accepted;
        int inserted;  // pictures put in as copies
        std::vector<std::vector<QString>> sent;
    };
    // Paste and drop differ on the same data. A folder or two files are ignored by a paste but
    // sent by a drop, and where files are off a paste still returns true while a drop returns
    // false.
    const std::vector<Case> cases = {
        {"paste a PNG of 999,999 bytes", false, {small}, false, false, true, 1, {}},
        {"paste a PNG of 1,000,000 bytes", false, {paste1M}, false, false, true, 0, {{paste1M}}},
        {"paste it where files are off", false, {paste1M}, true, false, true, 0, {}},
        {"paste a text file", false, {notes}, false, false, true, 0, {{notes}}},
        {"paste a file named as a picture", false, {fakePicture}, false, false, true, 0, {{fakePicture}}},
        {"paste two files", false, {small, notes}, false, false, true, 0, {}},
        {"paste a folder", false, {dir_.path()}, false, false, true, 0, {}},
        {"paste a missing file", false, {dir_.filePath("gone.png")}, false, false, true, 0, {}},
        {"paste into a stranger's chat", false, {small}, false, true, true, 0, {}},
        {"drop a PNG of 1,048,575 bytes", true, {drop1M}, false, false, true, 1, {}},
        {"drop a PNG of 1,048,576 bytes", true, {drop1Mplus}, false, false, true, 0, {{drop1Mplus}}},
        {"drop two files", true, {small, notes}, false, false, true, 0, {{small, notes}}},
        {"drop a folder", true, {dir_.path()}, false, false, true, 0, {{dir_.path()}}},
        {"drop where files are off", true, {small}, true, false, false, 0, {}},
    };
    for (const Case& c : cases) {
        reset();
        // Set for every row, since reset() does not touch the two flags.
        dragDisable_ = c.dragDisable;
        stranger_ = c.stranger;
        auto data = filesData(c.files);
        // The last argument says whether the drag began in this editor; false stands for one from
        // elsewhere.
        const bool accepted = c.drop ? EditorPasteDrop::drop(data.get(), editor_, false)
                                     : EditorPasteDrop::paste(data.get(), editor_);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        ASSERT_EQ(static_cast<int>(inserted_.size()), c.inserted) << c.what;
        for (const auto& in : inserted_) {
            EXPECT_EQ(in.description, QStringLiteral("copy")) << c.what;
            EXPECT_EQ(QFileInfo(in.path).absolutePath(), imageCache) << c.what;
            EXPECT_NE(in.path, c.files.front()) << c.what;
        }
        // Fatal, because the loop below uses the index into sent_ for c.sent as well.
        ASSERT_EQ(sent_.size(), c.sent.size()) << c.what;
        for (size_t i = 0; i < sent_.size(); ++i) {
            std::vector<std::string> expected;
            for (const QString& f : c.sent[i])
                expected.push_back(f.toStdString());
            EXPECT_EQ(sent_[i].files, expected) << c.what;
            // Compares shared pointers, so the notification must carry the very same context
            // object, not an equal one.
            EXPECT_EQ(sent_[i].context, context_) << c.what;
            EXPECT_FALSE(sent_[i].direct) << c.what;
        }
    }
    // The draft keeps its copy when the user's file goes.
    reset();
    // The last row left dragDisable_ on.
    stranger_ = dragDisable_ = false;
    ASSERT_TRUE(EditorPasteDrop::paste(filesData({small}).get(), editor_));
    ASSERT_EQ(inserted_.size(), 1u);
    // Removing the source shows that the draft's picture does not depend on it.
    ASSERT_TRUE(QFile::remove(small));
    EXPECT_TRUE(QFile::exists(inserted_[0].path));
}

TEST_F(EditorPasteDropTest, DroppedLinksBecomePicturesOfTheirKindOrText) {
    const QString custom = dir_.filePath(QStringLiteral("custom/abc.png"));
    const QString custom2x = dir_.filePath(QStringLiteral("custom/abc@2x.png"));
    // An empty picture means that nothing may be inserted. appended is the text expected after the
    // draft that is already there.
    struct Case {
        const char* what;
        QString text;
        bool stranger;
        bool accepted;
        QString picture;
        QString description;
        QString appended;
    };
    const std::vector<Case> cases = {
        {"a custom emoticon", "file://" + custom2x, false, true, custom, "cface", ""},
        {"a built-in emoticon", "file:///res/emotion/smile@2x.png", false, true,
         "/res/emotion/smile.png", "face", ""},
        {"a picture of the chat page",
         "javascript:openImage('file%3A%2F%2F%2Fcache%2Fa%20b.png')", false, true,
         "/cache/a b.png", "history", ""},
        {"a custom emoticon of the chat page",
         "javascript:openImage('" + QString::fromUtf8(QUrl::toPercentEncoding(custom)) + "')",
         false, true, custom, "cface", ""},
        {"a link of the chat page", "javascript:openUrl('http%3A%2F%2Fa.example%2Fx%3Fy%3D1')", false,
         true, "", "", "http://a.example/x?y=1"},
        {"a link without its end", "javascript:openUrl('http://a.example", false, true, "", "",
         "javascript:openUrl('http://a.example"},
        {"a picture link without its end", "javascript:openImage('/p.png", false, true, "", "",
         "javascript:openImage('/p.png"},
        {"plain text", "hello <b>there</b>", false, true, "", "", "hello <b>there</b>"},
        {"a file link in a stranger's chat", "file://" + custom, true, false, "", "", ""},
        {"a picture link in a stranger's chat", "javascript:openImage('/p.png')", true, false, "",
         "", ""},
        {"a page link in a stranger's chat", "javascript:openUrl('x')", true, true, "", "", "x"},
    };
    for (const Case& c : cases) {
        reset();
        stranger_ = c.stranger;
        // setPlainText leaves the caret at the start, and the test does not move it. The dropped
        // text is still expected behind "draft ".
        text_->setPlainText(QStringLiteral("draft "));
        const bool accepted = EditorPasteDrop::drop(textData(c.text).get(), editor_, false);
        EXPECT_EQ(accepted, c.accepted) << c.what;
        if (c.picture.isEmpty()) {
            EXPECT_TRUE(inserted_.empty()) << c.what;
        } else {
            // Fatal, as the next lines read the first entry.
            ASSERT_EQ(inserted_.size(), 1u) << c.what;
            EXPECT_EQ(inserted_[0].path, c.picture) << c.what;
            EXPECT_EQ(inserted_[0].description, c.description) << c.what;
        }
        EXPECT_EQ(text_->toPlainText(), "draft " + c.appended) << c.what;
    }
    // The editor's own drag is never taken.
    EXPECT_FALSE(EditorPasteDrop::drop(textData("x").get(), editor_, true));
    // The same data with the flag turned, so the origin of the drag alone makes the difference.
    EXPECT_FALSE(EditorPasteDrop::acceptsDrag(textData("x").get(), true));
    EXPECT_TRUE(EditorPasteDrop::acceptsDrag(textData("x").get(), false));
}

TEST_F(EditorPasteDropTest, PastedTextLosesItsFormattingAndPicturesAreStoredAsCaptures) {
    // Rich text comes in as its text; a picture of another program is left out.
    auto rich = std::make_unique<QMimeData>();
    // Both forms are offered, as a browser does.
    rich->setText(QStringLiteral("Bold and link"));
    rich->setHtml(QStringLiteral("<b style='color:red'>Bold</b> and <a href='http://x'>link</a>"
                                 "<img src='http://x/y.png'>"));
    ASSERT_TRUE(EditorPasteDrop::paste(rich.get(), editor_));
    EXPECT_EQ(text_->toPlainText(), QStringLiteral("Bold and link"));
    // toHtml() writes red as #ff0000, so this is the form to look for, not the "red" of the
    // source.
    EXPECT_FALSE(text_->toHtml().contains(QStringLiteral("color:#ff0000")));
    EXPECT_FALSE(text_->toHtml().contains(QStringLiteral("href")));
    EXPECT_TRUE(inserted_.empty());

    // HTML above the cap is taken as its plain text.
    reset();
    auto huge = std::make_unique<QMimeData>();
    huge->setText(QStringLiteral("short plain"));
    // With its two tags the HTML is seven characters longer than kHtmlLimit. The plain text
    // differs from the HTML's, so the result shows which of the two was taken.
    huge->setHtml(QStringLiteral("<p>") + QString(EditorPasteDrop::kHtmlLimit, QLatin1Char('x')) +
                  QStringLiteral("</p>"));
    ASSERT_TRUE(EditorPasteDrop::paste(huge.get(), editor_));
    EXPECT_EQ(text_->toPlainText(), QStringLiteral("short plain"));

    // Picture data is kept in the image cache and inserted as a capture.
    reset();
    auto picture = std::make_unique<QMimeData>();
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    picture->setImageData(image);
    ASSERT_TRUE(EditorPasteDrop::paste(picture.get(), editor_));
    ASSERT_EQ(inserted_.size(), 1u);
    EXPECT_EQ(inserted_[0].description, QStringLiteral("capture"));
    // Reads the file back from the recorded path: it must exist and hold a picture of the same
    // size.
    EXPECT_EQ(QImage(inserted_[0].path).size(), QSize(20, 10));

    // In a stranger's chat picture data is refused; in a group a paste opens the mention search.
    reset();
    stranger_ = true;
    // Refused data still counts as handled: paste returns true and inserts nothing.
    ASSERT_TRUE(EditorPasteDrop::paste(picture.get(), editor_));
    EXPECT_TRUE(inserted_.empty());
    stranger_ = false;
    auto group = std::make_shared<ZuBMGroup>();
    group->setUid(300);
    group->setType(ZuBMCharacterType::Group);
    // editor_.context returns the field, so the group takes effect at once. compose_ keeps the
    // friend's context.
    context_ = std::make_shared<ChatUIContext>(group);
    ASSERT_TRUE(EditorPasteDrop::paste(textData("@De").get(), editor_));
    // The counter was zeroed before the stranger's paste above, so 1 also says that that paste
    // opened no search.
    EXPECT_EQ(mentionSearches_, 1);
    // Two files stop early: no search.
    ASSERT_TRUE(EditorPasteDrop::paste(filesData({dir_.filePath("a"), dir_.filePath("b")}).get(),
                                       editor_));
    EXPECT_EQ(mentionSearches_, 1);
}

// The compose area's own editor takes the paste key and drops on its page through the rules.
TEST_F(EditorPasteDropTest, TheComposeEditorPastesAndTakesDropsByTheRules) {
    const QString small = file("key.png", test::pngOfSize(5000, 9));
    const QString notes = file("key.txt", "notes");
    // Counts image fragments rather than characters. Neighboring pictures with an equal format
    // would share one fragment, which does not matter here as the test pastes a single picture.
    auto imagesOfDraft = [this] {
        int count = 0;
        for (QTextBlock block = text_->document()->begin(); block.isValid(); block = block.next())
            for (auto it = block.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isImageFormat())
                    ++count;
        return count;
    };
    window_->show();
    text_->setFocus();
    // A picture pasted with the paste key goes in as a copy.
    QGuiApplication::clipboard()->setMimeData(filesData({small}).release());
    // The key goes to the widget itself, so its own paste handling is tested and inserted_ stays
    // empty. The picture therefore has to be counted in the document.
    QTest::keyClick(text_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(imagesOfDraft(), 1);
    EXPECT_TRUE(sent_.empty());

    // A file dropped on a friend's chat goes to the file sending; a stranger's chat takes none.
    auto dropFile = [&] {
        // The events keep just a raw pointer to the data, so it has to live until both have been
        // delivered.
        auto dropped = filesData({notes});
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, dropped.get(), Qt::LeftButton,
                              Qt::NoModifier);
        // A QTextEdit gets its drag and drop events through its viewport, hence the target. The
        // enter event comes first, as in a real drag.
        QCoreApplication::sendEvent(text_->viewport(), &enter);
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, dropped.get(), Qt::LeftButton,
                        Qt::NoModifier);
        QCoreApplication::sendEvent(text_->viewport(), &drop);
        // True only if both the enter and the drop were accepted.
        return enter.isAccepted() && drop.isAccepted();
    };
    EXPECT_TRUE(dropFile());
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].files, std::vector<std::string>{notes.toStdString()});
    auto stranger = std::make_shared<ZuBMPerson>();
    stranger->setUid(78);
    stranger->setType(ZuBMCharacterType::Person);
    stranger->setRelation(0);
    // The same widget gets a stranger's context, which must change the outcome of the same drop.
    compose_->setContext(std::make_shared<ChatUIContext>(stranger));
    EXPECT_FALSE(dropFile());
    // Still the one entry of the first drop.
    EXPECT_EQ(sent_.size(), 1u);
    // Plain text pastes as text.
    QGuiApplication::clipboard()->setText(QStringLiteral(" and text"));
    // The chat is still the stranger's: plain text may be pasted there. The check looks at the end
    // of the text because the pasted picture is already in the draft.
    QTest::keyClick(text_, Qt::Key_V, Qt::ControlModifier);
    EXPECT_TRUE(text_->toPlainText().endsWith(QStringLiteral(" and text")));
}

// What the editor copies pastes back as itself: pictures and replies as attachments again, a
// mention as its name; the menu's Paste takes the same rules as the paste key.
TEST_F(EditorPasteDropTest, CopiesFromTheEditorPasteBackAndTheMenuPasteTakesTheRules) {
    // The attachment calls below belong to EditorView, while the fixture knows the widget as a
    // QTextEdit.
    auto* view = dynamic_cast<EditorView*>(text_);
    ASSERT_NE(view, nullptr);
    window_->show();
    text_->setFocus();
    const QString picture = file("own.png", test::pngOfSize(5000, 11));
    view->appendImageByPath(picture, QStringLiteral("copy"));
    text_->textCursor().insertText(QStringLiteral(" said "));
    auto reply = std::make_shared<ZuBMMessageContentReply>();
    QImage quote(60, 20, QImage::Format_RGB32);
    quote.fill(Qt::gray);
    view->appendImage(quote, reply);
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->displayname = "@Bee";
    mention->imid = 10002;
    const int at = text_->textCursor().position();
    view->appendAtInfoImage(EditorView::mentionImage(QStringLiteral("@Bee"), text_->font()),
                            mention, at, 0);
    // Asks for an attachment at each index of the draft text. Ordinary characters give null and
    // are skipped, so the kinds come out in draft order.
    auto kinds = [view] {
        std::vector<EditorAttachment::Kind> out;
        const QString draft = view->draftText();
        for (int i = 0; i < draft.size(); ++i)
            if (const EditorAttachment* a = view->attachmentAt(i))
                out.push_back(a->kind);
        return out;
    };
    using Kind = EditorAttachment::Kind;
    ASSERT_EQ(kinds(), (std::vector<Kind>{Kind::Image, Kind::Reply, Kind::Mention}));
    text_->selectAll();
    text_->copy();
    // The editor's own format must be on the clipboard along with what other programs can read, as
    // replies could not be restored from plain text.
    ASSERT_TRUE(QGuiApplication::clipboard()->mimeData()->hasFormat(EditorView::kPiecesMimeType));
    text_->clear();
    QTest::keyClick(text_, Qt::Key_V, Qt::ControlModifier);
    // Three attachments were copied and two come back: the mention returns as the characters
    // "@Bee", checked below, and no longer as an attachment.
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Image, Kind::Reply}));
    EXPECT_TRUE(view->draftText().contains(QStringLiteral(" said ")));
    EXPECT_TRUE(view->draftText().contains(QStringLiteral("@Bee")));
    EXPECT_TRUE(sent_.empty()) << "the copied picture is no file to send";
    const EditorAttachment* image = view->attachmentAt(0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->kind, Kind::Image);

    // The menu's Paste (the text view's paste action): two files do nothing, one picture goes
    // in as a copy, text loses its formatting.
    struct Case {
        const char* what;
        // A function, not finished data: the clipboard takes ownership of what it is given, so
        // each row makes its own when its turn comes.
        std::function<QMimeData*()> data;
        int pictures;
        QString text;
    };
    const QString small = file("menu.png", test::pngOfSize(4000, 12));
    const QString notes = file("menu.txt", "notes");
    const std::vector<Case> cases = {
        {"two files", [&] { return filesData({small, notes}).release(); }, 0, QString()},
        {"one picture", [&] { return filesData({small}).release(); }, 1, QString()},
        {"rich text",
         [&] {
             auto* data = new QMimeData;
             data->setText(QStringLiteral("bold"));
             data->setHtml(QStringLiteral("<b style='color:red'>bold</b>"));
             return data;
         },
         0, QStringLiteral("bold")},
    };
    for (const Case& c : cases) {
        text_->clear();
        sent_.clear();
        QGuiApplication::clipboard()->setMimeData(c.data());
        // Called on the widget, so fixture flags and callbacks play no part.
        text_->paste();
        EXPECT_EQ(static_cast<int>(kinds().size()), c.pictures) << c.what;
        // Pictures stand in the draft text as object replacement characters. Without them the
        // typed text is left, which is empty for the picture row.
        EXPECT_EQ(view->draftText().remove(QChar::ObjectReplacementCharacter), c.text) << c.what;
        EXPECT_TRUE(sent_.empty()) << c.what;
        if (c.text == QStringLiteral("bold")) {
            QTextCursor cursor(text_->document());
            // charFormat() describes the character before the cursor, so position 1 asks about the
            // first letter, "b".
            cursor.setPosition(1);
            EXPECT_FALSE(cursor.charFormat().font().bold()) << c.what;
        }
    }
}

// A drag from elsewhere that ends, dropped or not, leaves the selection collapsed to its start.
TEST_F(EditorPasteDropTest, ADragFromElsewhereEndsWithTheSelectionCollapsedToItsStart) {
    window_->show();
    // A stranger's chat refuses a dropped emoticon link: the drop changes no text.
    auto stranger = std::make_shared<ZuBMPerson>();
    stranger->setUid(79);
    stranger->setType(ZuBMCharacterType::Person);
    stranger->setRelation(0);
    compose_->setContext(std::make_shared<ChatUIContext>(stranger));
    struct Case {
        const char* what;
        bool drops;
    };
    // One row ends the drag by leaving, the other by a drop that is refused. Both must leave the
    // same selection and text.
    for (const Case c : {Case{"left", false}, Case{"dropped and refused", true}}) {
        text_->setPlainText(QStringLiteral("hello world"));
        QTextCursor selection(text_->document());
        // "hello " has six characters, so 6 to 11 selects "world" with the caret at its end. The
        // caret must later be at 6, so dropping the selection where the caret stands would not
        // pass.
        selection.setPosition(6);
        selection.setPosition(11, QTextCursor::KeepAnchor);
        text_->setTextCursor(selection);
        auto data = textData(QStringLiteral("file:///tmp/face.png"));
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton,
                              Qt::NoModifier);
        QCoreApplication::sendEvent(text_->viewport(), &enter);
        // The enter is accepted even in a stranger's chat; the refusal comes with the drop.
        ASSERT_TRUE(enter.isAccepted()) << c.what;
        EXPECT_TRUE(text_->textCursor().hasSelection()) << c.what << ": the drag is still on";
        if (c.drops) {
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, data.get(), Qt::LeftButton,
                            Qt::NoModifier);
            QCoreApplication::sendEvent(text_->viewport(), &drop);
            // The refused drop must still clean up the selection, which the checks below test for
            // both rows.
            EXPECT_FALSE(drop.isAccepted()) << c.what;
        } else {
            QDragLeaveEvent leave;
            // A leave event carries no data, so the widget has to end the drag without seeing
            // again what was dragged.
            QCoreApplication::sendEvent(text_->viewport(), &leave);
        }
        EXPECT_FALSE(text_->textCursor().hasSelection()) << c.what;
        EXPECT_EQ(text_->textCursor().position(), 6) << c.what;
        EXPECT_EQ(text_->toPlainText(), QStringLiteral("hello world")) << c.what;
    }
}

}  // namespace
}  // namespace quenda::app
