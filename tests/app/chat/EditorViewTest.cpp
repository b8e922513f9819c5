// The compose text view on its own, offscreen: what a draft converts to, one undo step per
// insertion, a click selecting an attachment with its frame, and attachments copied out.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QTextTable>
#include <QUrl>

#include <cstring>
#include <filesystem>
#include <vector>

#include "app/chat/compose/EditorView.h"
#include "model/media/ZuBMEmontionManager.h"
#include "model/media/ZuBMImageManager.h"
#include "model/media/ZuBMResourceConsoleService.h"
#include "runtime/crypto/SecurityHelper.h"
#include "tests/platform/ui/QtTestApplication.h"

namespace quenda::app {
namespace {

class EditorViewTest : public ::testing::Test {
  public:
    void SetUp() override {
        view = std::make_unique<EditorView>(nullptr);
        view->resize(420, 160);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // A PNG file in the test's folder.
    QString picture(const QString& name, QColor colour = Qt::red) {
        QImage image(36, 24, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = folder.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    static QImage textImage() {
        QImage image(60, 16, QImage::Format_RGB32);
        image.fill(Qt::yellow);
        return image;
    }
    static std::shared_ptr<ZuBMMessageContentReply> reply(const std::string& text) {
        auto content = std::make_shared<ZuBMMessageContentReply>();
        content->type = 2;
        content->content = text;
        return content;
    }
    static std::shared_ptr<ZuBMMessageContentGroupAt> mention(int64_t imid) {
        auto content = std::make_shared<ZuBMMessageContentGroupAt>();
        content->username = "@demo2";
        content->displayname = "@Bee";
        content->imid = imid;
        content->type = 2;
        return content;
    }
    // The draft's contents, one line each (without a resource service pictures fail).
    std::optional<std::vector<std::string>> convert() {
        bool done = false;
        std::optional<std::vector<ZuBMMessageContentPtr>> result;
        EditorView::PictureUploads uploads;
        if (resource)
            uploads = [resource = resource](std::vector<ImageUploadItem> items,
                                            IChatRoomService::PicturesAnswer answer) {
                resource->uploadResources(std::move(items), std::move(answer));
            };
        view->getMessageContent(std::move(uploads), emoticons, [&](auto contents) {
            result = std::move(contents);
            done = true;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        if (!result)
            return std::nullopt;
        std::vector<std::string> lines;
        for (const auto& content : *result) {
            if (auto t = std::dynamic_pointer_cast<ZuBMMessageContentText>(content))
                lines.push_back("t:" + t->text);
            else if (auto a = std::dynamic_pointer_cast<ZuBMMessageContentHref>(content))
                lines.push_back("a:" + a->text + ">" + a->ref);
            else if (auto r = std::dynamic_pointer_cast<ZuBMMessageContentReply>(content))
                lines.push_back("reply:" + r->content);
            else if (auto m = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(content))
                lines.push_back("at:" + std::to_string(m->imid) + "/" + std::to_string(m->type));
            else if (auto f = std::dynamic_pointer_cast<ZuBMMessageContentFace>(content))
                lines.push_back("face:" + f->name + "/" + f->nodeID);
            else if (auto p = std::dynamic_pointer_cast<ZuBMMessageContentPicture>(content))
                lines.push_back("picture:" + p->fileID + "/" + p->type);
            else
                lines.push_back(std::string("other:") + content->className());
        }
        return lines;
    }
    void type(const QString& text) { view->textCursor().insertText(text); }
    // The built-in emoticon sets as the application ships them, their pictures laid out in
    // the test's folder as in the application's ("emotion/<icon>"); custom ones in "custom".
    void useBuiltInEmoticons() {
        ZuBMEmontionManager::Dependencies deps;
        deps.userId = 7301;
        deps.customFolder = folder.filePath(QStringLiteral("custom")).toStdString();
        deps.oldFolder = folder.filePath(QStringLiteral("old")).toStdString();
        deps.normalListPath = QUENDA_APP_FOLDER "/resources/media/NormalEmotionImage.plist";
        deps.bearListPath = QUENDA_APP_FOLDER "/resources/media/BearEmotionImage.plist";
        emoticons = std::make_shared<ZuBMEmontionManager>(deps);
        ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("emotion")));
        for (const char* icon : {"smile.png", "bhi.png"})
            picture(QStringLiteral("emotion/") + QLatin1String(icon), Qt::yellow);
    }

    QTemporaryDir folder;
    std::unique_ptr<EditorView> view;
    std::shared_ptr<IZuBMEmoticons> emoticons;
    std::shared_ptr<ZuBMResourceConsoleService> resource;
};

// What drafts convert to, in order: an empty draft to nothing, text with links, a reply before
// text (the line break after the reply goes with the text), a mention among text (its two
// spaces with the text after it), a picture whose name looks like an emoticon to nothing, an
// image that is no attachment stays in the text, and a picture that cannot be uploaded fails
// the whole draft. Built-in emoticons put in as emoticons go out as faces with their node ids;
// the same picture put in as a picture, or another picture put in as an emoticon, is a picture
// to upload.
TEST_F(EditorViewTest, DraftsConvertToContentsInOrder) {
    useBuiltInEmoticons();
    const QString smile = folder.filePath(QStringLiteral("emotion/smile.png"));
    const QString bear = folder.filePath(QStringLiteral("emotion/bhi.png"));
    struct Case {
        const char* name;
        std::function<void(EditorViewTest&)> write;
        std::optional<std::vector<std::string>> contents;
    };
    const QString face = picture(QStringLiteral("face_smile.png"));
    const QString photo = picture(QStringLiteral("photo.png"), Qt::blue);
    const Case cases[] = {
        {"empty", [](EditorViewTest&) {}, std::vector<std::string>{}},
        {"text and links",
         [](EditorViewTest& t) {
             t.type(QStringLiteral("hi http://a.example/x and mailto:bob@c.example"));
         },
         std::vector<std::string>{"t:hi ", "a:http://a.example/x>http://a.example/x", "t: and ",
                                  "t:mailto:", "a:bob@c.example>mailto:bob@c.example"}},
        {"reply then text",
         [](EditorViewTest& t) {
             t.view->appendImage(textImage(), reply("quoted words"));
             t.type(QStringLiteral("my answer"));
         },
         std::vector<std::string>{"reply:quoted words", "t:\nmy answer"}},
        {"mention among text",
         [](EditorViewTest& t) {
             t.type(QStringLiteral("hi "));
             t.view->appendAtInfoImage(textImage(), mention(10002), 3, 0);
             t.type(QStringLiteral("see this"));
         },
         std::vector<std::string>{"t:hi ", "at:10002/2", "t:  see this"}},
        {"picture named like an emoticon",
         [&](EditorViewTest& t) {
             t.type(QStringLiteral("a"));
             t.view->appendImageByPath(face, QStringLiteral("copy"));
         },
         std::vector<std::string>{"t:a"}},
        {"lines",
         [](EditorViewTest& t) {
             t.type(QStringLiteral("one http://a.example/x\ntwo "));
             t.view->appendImage(textImage(), reply("quoted"));
             t.type(QStringLiteral("three\n\nwww.b.example"));
         },
         std::vector<std::string>{"t:one ", "a:http://a.example/x>http://a.example/x", "t:\ntwo ",
                                  "reply:quoted", "t:\nthree\n\n",
                                  "a:www.b.example>http://www.b.example"}},
        {"foreign image",
         [](EditorViewTest& t) {
             QImage image(8, 8, QImage::Format_RGB32);
             image.fill(Qt::green);
             t.view->document()->addResource(QTextDocument::ImageResource, QUrl("foreign"), image);
             t.type(QStringLiteral("a"));
             QTextImageFormat format;
             format.setName(QStringLiteral("foreign"));
             t.view->textCursor().insertImage(format);
             t.type(QStringLiteral("b"));
         },
         std::vector<std::string>{std::string("t:a") + "\xEF\xBF\xBC" + "b"}},
        {"built-in emoticons among text",
         [&](EditorViewTest& t) {
             t.type(QStringLiteral("hi "));
             t.view->appendImageByPath(smile, QStringLiteral("face"));
             t.type(QStringLiteral(" and "));
             t.view->appendImageByPath(bear, QStringLiteral("face"));
         },
         std::vector<std::string>{"t:hi ", "face:smile/n1", "t: and ", "face:bhi/b1"}},
        {"an emoticon's picture put in as a picture",
         [&](EditorViewTest& t) { t.view->appendImageByPath(smile, QStringLiteral("copy")); },
         std::nullopt},
        {"another picture put in as an emoticon",
         [&](EditorViewTest& t) { t.view->appendImageByPath(photo, QStringLiteral("face")); },
         std::nullopt},
        {"picture without upload",
         [&](EditorViewTest& t) {
             t.type(QStringLiteral("look"));
             t.view->appendImageByPath(photo, QStringLiteral("capture"));
             t.view->appendAtInfoImage(textImage(), mention(10002), 5, 0);
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view->clear();
        c.write(*this);
        EXPECT_EQ(convert(), c.contents);
    }

    // A table's cells (frames between their blocks) are lines of the text like any others.
    view->clear();
    type(QStringLiteral("before"));
    QTextTable* table = view->textCursor().insertTable(1, 2);
    table->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("x"));
    table->cellAt(0, 1).firstCursorPosition().insertText(QStringLiteral("y"));
    view->moveCursor(QTextCursor::End);
    type(QStringLiteral("after"));
    const QString text = view->draftText();
    ASSERT_TRUE(text.contains(QStringLiteral("x\ny"))) << text.toStdString();
    EXPECT_EQ(convert(), std::vector<std::string>{"t:" + text.toStdString()});
}

// The pictures of a draft are stored through the resource service and image manager together
// and come out as pictures named by their MD5 in the draft's order, the same picture twice
// twice. Once the pictures' folder has gone the next draft's pictures are kept in it again, and
// without an image manager the draft fails.
TEST_F(EditorViewTest, DraftPicturesAreStoredTogetherAndComeOutInOrder) {
    ZuBMImageManager::Dependencies deps;
    deps.userId = 7302;
    deps.root = folder.filePath(QStringLiteral("media")).toStdString();
    auto images = ZuBMImageManager::create(std::move(deps));
    resource = ZuBMResourceConsoleService::create({images, {}, {}, {}, {}});
    const QString red = picture(QStringLiteral("red.png"), Qt::red);
    const QString blue = picture(QStringLiteral("blue.png"), Qt::blue);
    auto md5 = [](const QString& path) {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        return SecurityHelper::md5(std::string(bytes.constData(), bytes.size()));
    };
    const std::string redMd5 = md5(red), blueMd5 = md5(blue);
    ASSERT_NE(redMd5, blueMd5);
    auto write = [&] {
        view->clear();
        type(QStringLiteral("a"));
        view->appendImageByPath(red, QStringLiteral("copy"));
        type(QStringLiteral(" b http://x.example "));
        view->appendImageByPath(blue, QStringLiteral("capture"));
        view->appendImageByPath(red, QStringLiteral("copy"));
        type(QStringLiteral(" c"));
    };
    const std::vector<std::string> expected{"t:a",
                                            "picture:" + redMd5 + "/png",
                                            "t: b ",
                                            "a:http://x.example>http://x.example",
                                            "t: ",
                                            "picture:" + blueMd5 + "/png",
                                            "picture:" + redMd5 + "/png",
                                            "t: c"};
    const std::filesystem::path stored = images->imageFolder();
    for (const char* round : {"first draft", "after the folder went"}) {
        SCOPED_TRACE(round);
        write();
        EXPECT_EQ(convert(), expected);
        for (const std::string& name : {redMd5, blueMd5}) {
            const auto path = images->getImageResourcePath(name);
            ASSERT_TRUE(path) << name;
            EXPECT_EQ(std::filesystem::path(*path).parent_path(), stored);
        }
        std::filesystem::remove_all(stored);
    }

    images.reset();
    write();
    EXPECT_EQ(convert(), std::nullopt);
}

// A pasted file is taken for a built-in emoticon only when it is the picture of a normal or
// bear entry where the application keeps them; nothing is one without the emoticon sets.
TEST_F(EditorViewTest, BuiltInEmoticonFilesAreKnownByTheirPlace) {
    useBuiltInEmoticons();
    const QString resources = folder.path();
    struct Case {
        QString path;
        bool builtIn;
    };
    const Case cases[] = {
        {resources + QStringLiteral("/emotion/smile.png"), true},
        {resources + QStringLiteral("/emotion/bhi.png"), true},
        {resources + QStringLiteral("/emotion/smile@2x.png"), false},
        {resources + QStringLiteral("/emotion/nosuch.png"), false},
        {resources + QStringLiteral("/emotion/smile"), false},
        {resources + QStringLiteral("/other/smile.png"), false},
        {QStringLiteral("/elsewhere/emotion/smile.png"), false},
        {QStringLiteral("smile.png"), false},
        {QString(), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EditorView::checkEmotion(emoticons.get(), c.path, resources), c.builtIn)
            << c.path.toStdString();
    EXPECT_FALSE(EditorView::checkEmotion(nullptr, cases[0].path, resources));
}

// Each insertion is one undo step; a file that is no picture puts nothing in; the draft's text
// counts an attachment as one character.
TEST_F(EditorViewTest, InsertionsAreOneUndoStepEach) {
    type(QStringLiteral("abc"));
    view->appendImageByPath(picture(QStringLiteral("p.png")), QStringLiteral("copy"));
    view->appendAtInfoImage(textImage(), mention(10002), 4, 0);
    EXPECT_EQ(view->draftText(), QStringLiteral("abc\uFFFC\uFFFC  "));
    const QString notPicture = folder.filePath(QStringLiteral("notes.png"));
    QFile file(notPicture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();
    view->appendImageByPath(notPicture, QStringLiteral("copy"));
    EXPECT_EQ(view->draftText(), QStringLiteral("abc\uFFFC\uFFFC  "));
    view->undo();
    EXPECT_EQ(view->draftText(), QStringLiteral("abc\uFFFC"));
    view->undo();
    EXPECT_EQ(view->draftText(), QStringLiteral("abc"));
    // Typing right after an attachment is plain text, not part of it.
    view->appendImageByPath(picture(QStringLiteral("q.png")), QStringLiteral("copy"));
    QTest::keyClicks(view.get(), QStringLiteral("xy"));
    EXPECT_EQ(view->draftText(), QStringLiteral("abc\uFFFCxy"));
    EXPECT_NE(view->attachmentAt(3), nullptr);
    EXPECT_EQ(view->attachmentAt(4), nullptr);
}

// A document whose memory, once deleted, is filled with a pattern and held back from reuse until
// released: a read through a stale pointer to it faults at once instead of finding whatever
// happens to lie there.
class EditorViewPoisonedDocument : public QTextDocument {
  public:
    using QTextDocument::QTextDocument;
    static void* operator new(size_t size) { return ::operator new(size); }
    static void operator delete(void* memory, size_t size) {
        std::memset(memory, 0xA5, size);
        graves().push_back(memory);
    }
    static std::vector<void*>& graves() {
        static std::vector<void*> kept;
        return kept;
    }
    static void release() {
        for (void* memory : graves())
            ::operator delete(memory);
        graves().clear();
    }
};

// Showing a document (a draft kept aside) takes it over and deletes the one shown only when the
// editor owns it: the text control's own document (every editor's first), which the control
// deletes itself as it takes the next, is not touched again; one owned elsewhere stays; the
// editor goes on drawing its attachments in what it shows.
TEST_F(EditorViewTest, ShowingADraftDeletesOnlyTheDocumentTheEditorOwns) {
    QObject* control = view->document()->parent();
    ASSERT_NE(control, view.get());
    auto* first = new EditorViewPoisonedDocument(control);
    view->setDocument(first);
    QPointer<QTextDocument> firstAlive(first);

    auto* draft = new QTextDocument;
    draft->setPlainText(QStringLiteral("kept aside"));
    view->showDocument(draft);
    EXPECT_TRUE(firstAlive.isNull());
    EXPECT_EQ(view->document(), draft);
    EXPECT_EQ(draft->parent(), view.get());
    EXPECT_EQ(view->draftText(), QStringLiteral("kept aside"));

    QPointer<QTextDocument> draftAlive(draft);
    view->showDocument(new QTextDocument);
    EXPECT_TRUE(draftAlive.isNull());

    QObject owner;
    auto* elsewhere = new QTextDocument(&owner);
    view->setDocument(elsewhere);
    auto* last = new QTextDocument;
    view->showDocument(last);
    EXPECT_EQ(elsewhere->parent(), &owner);
    EXPECT_EQ(view->document(), last);

    view->moveCursor(QTextCursor::End);
    view->appendImageByPath(picture(QStringLiteral("shown.png")), QStringLiteral("copy"));
    EXPECT_NE(view->attachmentAt(0), nullptr);
    view->repaint();
    EditorViewPoisonedDocument::release();
}

// A click on an attachment selects exactly it, and the attachment selected alone has a black
// frame; a wider selection draws none.
TEST_F(EditorViewTest, AClickSelectsAnAttachmentAndFramesIt) {
    type(QStringLiteral("ab "));
    view->appendImageByPath(picture(QStringLiteral("white.png"), Qt::white), QStringLiteral("copy"));
    type(QStringLiteral(" cd"));
    QTextCursor at(view->document());
    at.setPosition(3);
    const QRect caret = view->cursorRect(at);
    const QPoint inside(caret.left() + 18, caret.bottom() - 6);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, inside);
    EXPECT_EQ(view->textCursor().selectionStart(), 3);
    EXPECT_EQ(view->textCursor().selectionEnd(), 4);
    auto blackAtLeftEdge = [&] {
        const QImage shot = view->viewport()->grab().toImage();
        for (int y = caret.top(); y <= caret.bottom(); ++y)
            for (int x = caret.left() - 1; x <= caret.left() + 1; ++x)
                if (shot.rect().contains(x, y) && shot.pixelColor(x, y) == QColor(Qt::black))
                    return true;
        return false;
    };
    EXPECT_TRUE(blackAtLeftEdge());
    quenda::test::saveScreenshot(view.get(), QStringLiteral("compose-attachment-selected"));
    QTextCursor wide(view->document());
    wide.setPosition(2);
    wide.setPosition(5, QTextCursor::KeepAnchor);
    view->setTextCursor(wide);
    EXPECT_FALSE(blackAtLeftEdge());
}

// Copied out, a picture goes as its file and a mention as its image.
TEST_F(EditorViewTest, AttachmentsAreCopiedAsFilesAndImages) {
    const QString path = picture(QStringLiteral("copied.png"));
    view->appendImageByPath(path, QStringLiteral("copy"));
    view->appendAtInfoImage(textImage(), mention(10002), 1, 0);
    QTextCursor cursor(view->document());
    cursor.setPosition(0);
    cursor.setPosition(1, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    view->copy();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(path)});
    ASSERT_NE(view->attachmentAt(1), nullptr);
    EXPECT_EQ(view->attachmentAt(1)->kind, EditorAttachment::Kind::Mention);
    cursor.setPosition(1);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    view->copy();

    data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(data->hasImage());
    EXPECT_FALSE(data->hasUrls());
}

// A mention's name is drawn as it is: markup in it is not read.
TEST_F(EditorViewTest, MentionNamesAreDrawnAsPlainText) {
    const QFont font = view->font();
    const QImage plain = EditorView::mentionImage(QStringLiteral("@<b>Bee</b>"), font);
    const QFontMetrics metrics(font);
    EXPECT_GE(plain.width(), metrics.horizontalAdvance(QStringLiteral("@<b>Bee</b>")));
    bool coloured = false;
    for (int y = 0; y < plain.height() && !coloured; ++y)
        for (int x = 0; x < plain.width() && !coloured; ++x)
            coloured = plain.pixelColor(x, y).alpha() > 0;
    EXPECT_TRUE(coloured);
}

}  // namespace
}  // namespace quenda::app
