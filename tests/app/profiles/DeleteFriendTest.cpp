// The delete-or-block sheet against the test peer: verification of type 3, the delete with its
// values and the block in order; the code sheet when the server wants a code; a refused delete
// shows the table's text and blocks nothing; the name cut; cancel sends nothing.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/profiles/ZuDeleteFriendTips.h"
#include "app/kernel/ProfileWindowOperations.h"
#include "app/sheets/ErrorInfo.h"
#include "app/sheets/SignInSheets.h"
#include "app/sheets/VerifyCodeWindowController.h"
#include "model/entity/ZuBMPerson.h"
#include "platform/ui/Alert.h"
#include "platform/ui/StringTable.h"
#include "tests/app/profiles/ProfilePeerFixture.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kFriendUid;
using test::kWait;

// Fixture for the tests that open the sheet on the friend kFriendUid. What the sheet asked for is
// read from the requests the peer recorded, and what came of it from the peer's own state, so the
// client's cache is never taken as proof.
class DeleteFriendTest : public test::ProfilePeerFixture {
  protected:
    // The result stays empty until the sheet ends, which keeps "still open" apart from the cancel
    // code 0. The callback holds the optional by reference, so the caller's variable must outlive
    // the sheet.
    ZuDeleteFriendTips* sheet(std::optional<int>& result) {
        auto* tips = new ZuDeleteFriendTips(profile->cachedPerson(UserId(kFriendUid)), profile, sheets,
                                            facade.navigator(), ui->mainChatWindow());
        ui::Sheet::begin(tips, ui->mainChatWindow(), [&result](int code) { result = code; });
        return tips;
    }
    // Verify, delete and block requests in the order the peer got them ("v", "d", "b").
    std::string order() {
        // Other requests add no letter, but repeated ones do: a delete sent twice would give
        // "vddb", so a comparison with "vdb" checks the count as well as the order.
        std::string out;
        for (const auto& t : wire.texts()) {
            if (test::startsWith(t, "security ") && test::headerOf(t, "type") == "3")
                out += "v";
            if (test::startsWith(t, "friend ") && test::headerOf(t, "method") == "delete")
                out += "d";
            if (test::startsWith(t, "friend ") && test::headerOf(t, "method") == "block")
                out += "b";
        }
        return out;
    }
    // Looks in the peer's friend list of the signed-in user, so it turns false once the server
    // side has really dropped the friend.
    bool isFriend() {
        return wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
            for (const auto& f : s.users[kDemoUid].friends)
                if (f.imid == kFriendUid)
                    return true;
            return false;
        });
    }
    // Shared with the sheet under test, so that a test can reach the code window opened through
    // the same object.
    std::shared_ptr<SignInSheets> sheets = std::make_shared<SignInSheets>();
};

// Answers the next alert with OK; its texts land in `seen`.
void answerNextAlert(QStringList& seen) {
    // The timer has to be running before the step that raises the alert. It fires from whatever
    // event loop is turning then, be it the test's wait or the alert's own, and tries again at
    // each tick until a visible box turns up.
    auto* timer = new QTimer();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, &seen] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                // One alert adds two entries, the text at index 0 and the informative text at
                // index 1. They are read before the box is accepted.
                seen << box->text() << box->informativeText();
                box->accept();
                // Deleted later, not at once, because this code runs inside the timer's own
                // signal.
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(50);
}

TEST(DeleteFriendName, CutAtNineCharactersNeverInsideASurrogatePair) {
    // This one character takes two UTF-16 units in a QString. After seven digits it ends at unit
    // nine and the name stays whole. After eight digits the name has ten units, and a cut at nine
    // would keep half of the pair, so just the eight digits remain before the ellipsis.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");
    struct Case {
        QString name, shown;
    } cases[] = {
        {QStringLiteral("123456789"), QStringLiteral("123456789")},
        {QStringLiteral("1234567890"), QString::fromUtf8("123456789…")},
        {QStringLiteral("1234567") + smile, QStringLiteral("1234567") + smile},
        {QStringLiteral("12345678") + smile, QString::fromUtf8("12345678…")},
        {QStringLiteral("12345678") + smile + QStringLiteral("x"), QString::fromUtf8("12345678…")},
        {QStringLiteral("<img src=x>"), QString::fromUtf8("<img src=…")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZuDeleteFriendTips::shownName(c.name), c.shown) << c.name.toStdString();
}

TEST_F(DeleteFriendTest, DeleteThenBlockInOrderAndDemo2LeavesTheFriends) {
    signInWithWindow();
    std::optional<int> result;
    ZuDeleteFriendTips* tips = sheet(result);
    EXPECT_EQ(tips->tips()->text(), QStringLiteral("Remove Bee from your contacts?"));
    // A friend's name is part of this text. As plain text, any markup in it is shown literally and
    // not rendered.
    EXPECT_EQ(tips->tips()->textFormat(), Qt::PlainText);
    // Must be ticked before OK, since the "b" in the expected order comes from this choice.
    tips->checkBlockPerson()->setChecked(true);
    std::cout
        << "screenshot: "
        << quenda::test::saveScreenshot(tips, QStringLiteral("delete-friend-sheet")).toStdString()
        << "\n";
    tips->btnOk()->click();
    // Checked without a wait: the click itself ends the sheet, before the test has waited for any
    // request.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 1) << "the sheet ends at once";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order() == "vdb"; }, kWait)) << order();
    const auto deletes = textsOf("friend", "delete");
    ASSERT_EQ(deletes.size(), 1u);
    // The four v_ values are those the peer gave out in its answer to the verification, so the
    // delete could not have been built before that answer came.
    EXPECT_EQ(test::headerOf(deletes[0], "v_code"), "issued-token");
    EXPECT_EQ(test::headerOf(deletes[0], "v_url"), "http://127.0.0.1/vcode");
    EXPECT_EQ(test::headerOf(deletes[0], "v_time"), "60");
    EXPECT_EQ(test::headerOf(deletes[0], "v_period"), "300");
    const auto blocks = textsOf("friend", "block");
    EXPECT_NE(blocks[0].find("type=\"1\""), std::string::npos);
    EXPECT_NE(blocks[0].find(std::to_string(kFriendUid)), std::string::npos);
    EXPECT_FALSE(isFriend());
    const bool blocked = wire.withFamily<peer::SocialState>(
        [](peer::SocialState& s) { return s.users[kDemoUid].blocked.contains(kFriendUid); });
    EXPECT_TRUE(blocked);
}

TEST_F(DeleteFriendTest, ARequestedCodeIsTypedAndTravelsAndA461KeepsTheFriendUnblocked) {
    signInWithWindow();
    peer::PeerLoginScript script;
    // Set after the sign-in, so that it is the delete's verification that meets the demand for a
    // code.
    script.needVerifyCode = true;
    wire.setLoginScript(script);
    std::optional<int> result;
    ZuDeleteFriendTips* tips = sheet(result);
    tips->btnOk()->click();
    // The window pointer is null until the peer's answer asks for a code, hence the null test
    // before isVisible.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return sheets->verifyCodeWindow() && sheets->verifyCodeWindow()->isVisible(); },
        kWait))
        << "the code sheet opens";
    quenda::test::saveScreenshot(sheets->verifyCodeWindow(), QStringLiteral("delete-friend-code"));
    wire.withFamily<peer::SocialState>([](peer::SocialState& s) {
        // The refusal is in place before the code is submitted, because the delete follows the
        // submission.
        s.codes["friend delete"] = 461;
        return 0;
    });
    QStringList seen;
    answerNextAlert(seen);
    sheets->verifyCodeWindow()->verifyCodeField->setText(QStringLiteral("k7p2"));
    sheets->verifyCodeWindow()->onBtnOKClicked();
    ASSERT_TRUE(QTest::qWaitFor([&] { return textsOf("friend", "delete").size() == 1; }, kWait));
    // The typed text takes the place that the issued token has when no code is wanted.
    EXPECT_EQ(test::headerOf(textsOf("friend", "delete")[0], "v_code"), "k7p2");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.isEmpty(); }, kWait));
    EXPECT_EQ(seen[0], ui::localized(QStringLiteral("zuDeleteFriendTips_DeleteFriendFail")));
    EXPECT_EQ(seen[1], ErrorInfo::errorInfoForTag(ErrorInfo::kDeleteFriendTag, 461).value_or(""));
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_TRUE(textsOf("friend", "block").empty()) << "a refused delete blocks nothing";
    EXPECT_TRUE(isFriend());
}

TEST_F(DeleteFriendTest, CancelSendsNothingAndTheMenuOperationOpensTheSheet) {
    signInWithWindow();
    std::optional<int> result;
    ZuDeleteFriendTips* tips = sheet(result);
    tips->btnCancel()->click();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 0);
    // A request sent by mistake would need time to arrive. After a full round trip it would be on
    // record, so the empty order then means that nothing was sent.
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(order(), "");

    // This path hands back no pointer, so the new sheet is searched for among the top-level
    // widgets. The visibility test passes over the cancelled sheet, which may not have been
    // destroyed yet.
    ProfileWindowOperations::shared().deleteFriend(profile->cachedPerson(UserId(kFriendUid)));
    ZuDeleteFriendTips* opened = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* t = dynamic_cast<ZuDeleteFriendTips*>(w); t && t->isVisible())
                    opened = t;
            return opened != nullptr;
        },
        kWait));
    EXPECT_EQ(opened->parentWidget(), ui->mainChatWindow());
    // Ends the second sheet so that it does not stay open past the test.
    opened->btnCancel()->click();
}

}  // namespace
}  // namespace quenda::app
