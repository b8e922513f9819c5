// Drafts with attachments in the real main chat window against the test peer: a quoted reply,
// text, a picture and a mention sent in one go to demo2 (a quenda-chat process), and a draft
// with a picture kept across a visit to another chat.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QImage>

#include "app/chat/compose/EditorView.h"
#include "model/entity/ZuBMGroup.h"
#include "model/groups/GroupManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/MiscHelper.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ComposePeerFixture.h"

namespace quenda::app {
namespace {

using test::kWait;

class ComposeDraftTest : public test::ComposePeerFixture {
  protected:
    QString pictureFile(const QString& name, QColor colour) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = QString::fromStdString((home.path() / name.toStdString()).string());
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    static std::string md5(const QString& path) {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex().toStdString();
    }
    bool demo2Has(const std::string& line) {
        auto lines = demo2Contents();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
};

// demo quotes a message, types, puts in a picture and mentions demo2 (as the chat page and the
// member list do), then presses Return twice at once: demo2 receives one message holding the
// picture under its MD5 and the mention with its id and type; the editor and its undo are
// empty. Screenshot of the draft.
TEST_F(ComposeDraftTest, AReplyTextPictureAndMentionReachDemo2InOneMessage) {
    startDemo2();
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(980, 660);
    openChat(*window, friendCharacter());
    auto* editor = dynamic_cast<EditorView*>(editorOf(*window));
    ASSERT_NE(editor, nullptr);

    auto reply = std::make_shared<ZuBMMessageContentReply>();
    reply->type = 2;
    reply->content = "the plan for today";
    ui::ReplyQuote quote;
    quote.type = 2;
    quote.content = QStringLiteral("the plan for today");
    NotificationCenter::defaultCenter().post(
        "ReplyNotification", nullptr,
        Dictionary{{"message", ZuBMMessageContentPtr(reply)}, {"image", ui::MiscHelper::generateImage(quote)}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->attachmentAt(0) != nullptr; }, kWait));
    QTest::keyClicks(editor, QStringLiteral("agreed, see "));
    const QString picture = pictureFile(QStringLiteral("sketch.png"), QColor(0x40, 0x8f, 0xe1));
    compose(*window).editor()->appendImageByPath(picture, QStringLiteral("capture"));
    QTest::keyClicks(editor, QStringLiteral(" and "));
    auto mention = std::make_shared<ZuBMMessageContentGroupAt>();
    mention->username = "@demo2";
    mention->displayname = "@Bee";
    mention->imid = test::kFriendUid;
    mention->type = 2;
    NotificationCenter::defaultCenter().post("atSendNotification", nullptr,
                                             Dictionary{{"message", ZuBMMessageContentPtr(mention)}});
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return editor->draftText().count(QChar::ObjectReplacementCharacter) == 3; }, kWait))
        << editor->draftText().toStdString();
    EXPECT_EQ(editor->draftText(),
              QStringLiteral("\uFFFC\nagreed, see \uFFFC and \uFFFC  "));
    window->window()->update();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-draft"));

    QTest::keyClick(editor, Qt::Key_Return);
    // The picture is being uploaded: the editor takes nothing, a second Return sends nothing.
    EXPECT_TRUE(editor->isReadOnly());
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return demo2Has("content 10001 ZuBMMessageContentPicture " + md5(picture) + " png"); },
        kWait))
        << test::joined(other->linesWith(""));
    // The mention travels as the member's id; at demo2 it names demo2 itself (type 1). demo2
    // says each content on a line of its own, so this one may come a moment after the picture's.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return demo2Has("content 10001 ZuBMMessageContentGroupAt 10002 1"); }, kWait))
        << test::joined(other->linesWith(""));
    EXPECT_TRUE(editor->toPlainText().isEmpty());
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    EXPECT_FALSE(editor->isReadOnly());
    // A second message would have reached the peer, and from there demo2.
    ASSERT_TRUE(peerRoundTrip());
    ASSERT_TRUE(chatProcessRoundTrip(*other));
    EXPECT_EQ(other->linesWith("received 10001 ").size(), 1u) << test::joined(other->linesWith(""));
    EXPECT_TRUE(QTest::qWaitFor([&] { return media.images().hasImage(md5(picture)); }, kWait));
}

// demo2's draft "x" with a picture survives a visit to a group's chat, the undo history is
// empty after each switch, and the restored picture is sent.
TEST_F(ComposeDraftTest, ADraftKeepsItsPictureAcrossChats) {
    const auto seeded = seed(1, 0);
    startDemo2();
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    auto core = test::coreOf(*facade.chatManager());
    std::shared_ptr<ZuBMGroup> group;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (group = core->groups->getCachedGroupById(GroupId(seeded.groups[0]))) != nullptr;
        },
        kWait));
    openChat(*window, friendCharacter());
    auto* editor = dynamic_cast<EditorView*>(editorOf(*window));
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor, QStringLiteral("x"));
    const QString picture = pictureFile(QStringLiteral("kept.png"), Qt::darkGreen);
    compose(*window).editor()->appendImageByPath(picture, QStringLiteral("copy"));
    ASSERT_EQ(editor->draftText(), QStringLiteral("x\uFFFC"));

    openChat(*window, group);
    EXPECT_TRUE(editor->draftText().isEmpty());
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    QTest::keyClicks(editor, QStringLiteral("for the group"));

    openChat(*window, friendCharacter());
    EXPECT_EQ(editor->draftText(), QStringLiteral("x\uFFFC"));
    EXPECT_FALSE(editor->document()->isUndoAvailable());
    const EditorAttachment* restored = editor->attachmentAt(1);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->imagePath, picture);
    window->window()->update();
    ASSERT_TRUE(quenda::test::waitForQueuedWork());
    quenda::test::saveScreenshot(window->window(), QStringLiteral("compose-draft-restored"));

    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return demo2Has("content 10001 ZuBMMessageContentPicture " + md5(picture) + " png"); },
        kWait))
        << test::joined(other->linesWith(""));

    openChat(*window, group);
    EXPECT_EQ(editor->draftText(), QStringLiteral("for the group"));
}

}  // namespace
}  // namespace quenda::app
