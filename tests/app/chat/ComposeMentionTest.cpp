// The @-mention completion of the compose editor in the real main chat window, signed in as
// demo against the test peer, in a group of 2,000 members with demo2 among them.
#include <gtest/gtest.h>

#include <algorithm>

#include <QClipboard>
#include <QGuiApplication>
#include <QListWidget>

#include "app/chat/compose/EditorView.h"
#include "app/chat/compose/MentionCompletion.h"
#include "model/entity/ZuBMGroup.h"
#include "model/entity/ZuBMPerson.h"
#include "model/groups/GroupManager.h"
#include "peer/ComposeAnswers.h"
#include "peer/MessageAnswers.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/chat/ComposePeerFixture.h"

namespace quenda::app {
namespace {

using test::kWait;

class ComposeMentionTest : public test::ComposePeerFixture {
  protected:
    std::vector<peer::StoredPeerMessage> storedPeerMessagesTo(int64_t to) {
        std::vector<peer::StoredPeerMessage> found;
        for (auto& message : peer::storedPeerMessages(wire))
            if (message.to == to)
                found.push_back(message);
        return found;
    }
    QWidget* popup(V2ChatWindowController& window) {
        return window.window()->findChild<QWidget*>(QStringLiteral("mentionPopup"));
    }
    QListWidget* list(V2ChatWindowController& window) {
        return window.window()->findChild<QListWidget*>(QStringLiteral("mentionList"));
    }
    static QStringList rows(QListWidget* list) {
        QStringList names;
        for (int i = 0; i < list->count(); ++i)
            names << list->item(i)->text();
        return names;
    }
};

// Where the list goes: under the "@" line, 26 points a row below five rows, 130 from five on,
// 14 points right of the "@"; near the screen's bottom it ends 20 points above the line's
// bottom instead.
TEST(MentionPopupFrame, HangsUnderTheLineOrAboveNearTheBottom) {
    const QRect line(100, 200, 1, 18);  // bottom 217
    struct Case {
        int count;
        int screenBottom;
        QRect frame;
    };
    const Case cases[] = {
        {1, 1000, {114, 218, 150, 26}},
        {3, 1000, {114, 218, 150, 78}},
        {5, 1000, {114, 218, 150, 130}},
        {40, 1000, {114, 218, 150, 130}},
        // The list's height reaches the bottom: it sits above.
        {3, 217 + 78, {114, 218 - 20 - 78, 150, 78}},
        {3, 217 + 79, {114, 218, 150, 78}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        SCOPED_TRACE(c.screenBottom);
        EXPECT_EQ(MentionCompletion::popupFrame(line, c.count, c.screenBottom), c.frame);
    }
}

// "@" offers the first five members (never demo) with the first highlighted; Down and Up move
// the highlight, Escape closes; "@Be" finds demo2 by demo's remark first; Return puts the
// mention in (the message is not sent), a second Return sends it and the peer holds a mention
// of demo2; afterwards a bare "@" offers demo2 first, as recently mentioned.
TEST_F(ComposeMentionTest, TheListOffersMembersAndReturnPicksThenSends) {
    const int64_t gid = peer::addLargeGroup(wire, test::kDemoUid, 2000, {test::kFriendUid});
    startDemo2();  // a member, in its own process
    ASSERT_NE(signedIn(), nullptr);
    auto window = mainWindow();
    ASSERT_NE(window, nullptr);
    window->window()->resize(980, 660);
    auto core = test::coreOf(*facade.chatManager());
    std::shared_ptr<ZuBMGroup> group;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (group = core->groups->getCachedGroupById(GroupId(gid))) != nullptr; },
        kWait));
    ASSERT_TRUE(
        offMain([&] { return core->groups->loadGroupMemberList(GroupId(gid), false); }).ok());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return core->groups->getCachedGroupMemberList(GroupId(gid)).size() == 2002u; },
        kWait))
        << core->groups->getCachedGroupMemberList(GroupId(gid)).size();
    openChat(*window, group);
    auto* editor = dynamic_cast<EditorView*>(editorOf(*window));
    ASSERT_NE(editor, nullptr);
    editor->setFocus();

    QTest::keyClicks(editor, QStringLiteral("@"));
    ASSERT_NE(popup(*window), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup(*window)->isVisible(); }, kWait));
    QListWidget* names = list(*window);
    ASSERT_EQ(names->count(), 5);
    EXPECT_EQ(popup(*window)->size(), QSize(150, 130));
    EXPECT_EQ(names->currentRow(), 0);
    const auto firstFive = core->groups->getCachedGroupMemberListExceptMe(GroupId(gid));
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(names->item(i)->text().toStdString(), firstFive[static_cast<size_t>(i)]->groupDisplayName(gid));
    QTextCursor at(editor->document());
    at.setPosition(0);
    const QPoint caret = editor->viewport()->mapToGlobal(editor->cursorRect(at).topLeft());
    EXPECT_EQ(popup(*window)->geometry().x(), caret.x() + 14);
    QTest::keyClick(editor, Qt::Key_Down);
    QTest::keyClick(editor, Qt::Key_Down);
    EXPECT_EQ(names->currentRow(), 2);
    QTest::keyClick(editor, Qt::Key_Up);
    EXPECT_EQ(names->currentRow(), 1);
    EXPECT_EQ(editor->draftText(), QStringLiteral("@")) << "the list's keys change no text";
    quenda::test::saveScreenshot(window->window(), popup(*window), QStringLiteral("mention-popup"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(popup(*window)->isVisible());

    QTest::keyClicks(editor, QStringLiteral("Be"));
    ASSERT_TRUE(popup(*window)->isVisible());
    ASSERT_GE(names->count(), 1);
    EXPECT_EQ(names->item(0)->text(), QStringLiteral("Bee"));
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_FALSE(popup(*window)->isVisible());
    EXPECT_EQ(editor->draftText(), QStringLiteral("\uFFFC  "));
    const EditorAttachment* picked = editor->attachmentAt(0);
    ASSERT_NE(picked, nullptr);
    auto mention = std::dynamic_pointer_cast<ZuBMMessageContentGroupAt>(picked->content);
    ASSERT_NE(mention, nullptr);
    EXPECT_EQ(mention->imid, test::kFriendUid);
    EXPECT_EQ(mention->type, 2);
    EXPECT_EQ(mention->displayname, "@Bee");
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(storedPeerMessagesTo(gid).empty()) << "the pick sends nothing";

    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !storedPeerMessagesTo(gid).empty(); }, kWait));
    EXPECT_NE(storedPeerMessagesTo(gid).front().body.find("imid=\"10002\""), std::string::npos)
        << storedPeerMessagesTo(gid).front().body;
    EXPECT_TRUE(editor->draftText().isEmpty());
    // demo2 receives the group's message with its mention of demo2.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto lines = demo2Contents();
            return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
                return line.starts_with("content 10001 ZuBMMessageContentGroupAt 10002 ");
            });
        },
        kWait))
        << "demo2 never received the mention";

    // demo2 was mentioned last: a bare "@" offers it first.
    QTest::keyClicks(editor, QStringLiteral("@"));
    ASSERT_TRUE(popup(*window)->isVisible());
    EXPECT_EQ(names->item(0)->text(), QStringLiteral("Bee"));
    // A click in the editor closes the list.
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(200, 40));
    EXPECT_FALSE(popup(*window)->isVisible());

    // A pasted "@" text opens the list as typing does; a mention copied from the editor pastes
    // back as its name in plain text.
    editor->clear();
    QGuiApplication::clipboard()->setText(QStringLiteral("@Be"));
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup(*window)->isVisible(); }, kWait));
    ASSERT_GE(names->count(), 1);
    EXPECT_EQ(names->item(0)->text(), QStringLiteral("Bee"));
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_NE(editor->attachmentAt(0), nullptr);
    editor->selectAll();
    editor->copy();
    editor->clear();
    QTest::keyClick(editor, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editor->draftText(), QStringLiteral("@Bee  "));
    EXPECT_EQ(editor->attachmentAt(0), nullptr);
}

}  // namespace
}  // namespace quenda::app
