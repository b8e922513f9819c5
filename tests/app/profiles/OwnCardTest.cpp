// The own profile card against the test peer: opened from the main window's portrait, the view
// and the edit form; a save sends only the changed fields and the login token, the in-place
// comment goes alone, a refused save keeps the old values, and the birthday lists keep age,
// year, month and day consistent.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

#include "app/profiles/ProfileCalendar.h"
#include "app/profiles/V3PersonInfoView.h"
#include "app/profiles/V3UserInfoViewController.h"
#include "app/profiles/V3UserInfoWindowController.h"
#include "model/entity/ZuBMUser.h"
#include "peer/ChatWindowAnswers.h"
#include "peer/LoginAnswers.h"
#include "peer/ProfileAnswers.h"
#include "peer/ProfileCardAnswers.h"
#include "peer/ProtocolAnswers.h"
#include "tests/app/chat/ChatManagersOf.h"
#include "tests/app/profiles/ProfilePeerFixture.h"

namespace quenda::app {
namespace {

using test::kDemoUid;
using test::kWait;

// Fixture for a signed-in user whose profile the peer knows in full. The tests open the card as a
// user would, then compare its widgets, the client's own user object and the requests the peer
// received.
class OwnCardTest : public test::ProfilePeerFixture {
  protected:
    // The base set-up comes first because it provides the peer. The profile is stored before any
    // test signs in, so the first profile answer already carries these values.
    void SetUp() override {
        test::ProfilePeerFixture::SetUp();
        wire.withFamily<peer::PeerProfileState>([](peer::PeerProfileState& s) {
            s.profiles[kDemoUid] = {{"nickname", "demo"},
                                    {"birthday", "1986-3-31"},
                                    {"sex", "1"},
                                    {"personal_comment", "hello"},
                                    {"korvaid", "demo"}};
            return 0;
        });
    }
    // The tests compare the size of this list before and after a step, so sets sent earlier do not
    // disturb the count.
    std::vector<std::string> userSets() { return peer::protocolRequests(wire, "user", "set"); }
    // Opens the card with a mouse release on the portrait. It returns a value, so gtest's ASSERT
    // macros cannot be used here: failures are recorded with EXPECT and a null pointer is
    // returned, which the caller has to check.
    V3UserInfoViewController* openFromPortrait() {
        auto* portrait = mainChild<QLabel>("ownPortrait");
        EXPECT_NE(portrait, nullptr);
        if (!portrait)
            return nullptr;
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), QPointF(10, 10),
                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the window can be looked up on the
        // next line without a wait.
        QApplication::sendEvent(portrait, &release);
        auto* window = ui->windows().find<V3UserInfoWindowController>("userInfo");
        EXPECT_NE(window, nullptr);
        return window ? window->userInfoViewController() : nullptr;
    }
};

TEST_F(OwnCardTest, ViewEditSaveCommentAndRefusal) {
    signInWithWindow();
    // The same object is kept for the whole test, and saved values are expected to appear in it
    // without fetching it again.
    auto me = profile->myself();
    // The birthday comes from the peer's profile, so its arrival shows that the profile answer is
    // in before the card is opened.
    ASSERT_TRUE(QTest::qWaitFor([&] { return me->birthday().value_or("") == "1986-3-31"; }, kWait))
        << me->birthday().value_or("(none)");
    auto* card = openFromPortrait();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->nicknameVal()->text() == "demo"; }, kWait));
    // Tab 0 is the view and tab 1 the edit form.
    EXPECT_EQ(card->currentTab(), 0);
    EXPECT_EQ(card->personalComment()->text(), QStringLiteral("hello"));
    EXPECT_EQ(card->passportInfoVal()->text(), QStringLiteral("demo"));
    // Just the start is compared: the stored sex "1" reads as Male, and the rest of the line is
    // left open.
    EXPECT_TRUE(card->personInfoVal()->text().startsWith(QStringLiteral("Male  ")));
    std::cout << "screenshot: "
              << quenda::test::saveScreenshot(card->view()->window(),
                                              QStringLiteral("own-card-view"))
                     .toStdString()
              << "\n";

    card->editUserInfoActions();
    EXPECT_EQ(card->currentTab(), 1);
    EXPECT_EQ(card->sexPopUpBut()->currentIndex(), 1);
    // chosenNumber gives the number an entry stands for, not its index in the list.
    EXPECT_EQ(V3UserInfoViewController::chosenNumber(card->yearPopUpBut()), 1986);
    EXPECT_EQ(V3UserInfoViewController::chosenNumber(card->monthPopUpBut()), 3);
    EXPECT_EQ(V3UserInfoViewController::chosenNumber(card->dayPopUpBut()), 31);
    // One character over the limit: of the 21 typed, 20 are expected in the request, on the card
    // and in the peer's store.
    card->nickNameTextField()->setText(QString(21, QLatin1Char('n')));
    quenda::test::saveScreenshot(card->view()->window(), QStringLiteral("own-card-edit"));
    const size_t before = userSets().size();
    card->saveUserInfoBut()->click();
    // The card is back on the view as soon as the click returns, before the peer's answer has been
    // waited for.
    EXPECT_EQ(card->currentTab(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return userSets().size() == before + 1; }, kWait));
    const std::string sent = userSets().back();
    EXPECT_NE(sent.find("nickname=\"" + std::string(20, 'n') + "\""), std::string::npos) << sent;
    EXPECT_NE(sent.find("krsid=\""), std::string::npos) << sent;
    // These fields were loaded into the form but not edited, so their names must not appear in the
    // request at all.
    for (const char* other : {"sex=", "birthday=", "personal_comment="})
        EXPECT_EQ(sent.find(other), std::string::npos) << other << " in " << sent;
    // The request alone proves little, so the test also waits for the view to take the new name,
    // then checks the user object and the peer's stored copy.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return card->nicknameVal()->text() == QString(20, QLatin1Char('n')); }, kWait));
    EXPECT_EQ(me->nickName().value_or(""), std::string(20, 'n'));
    const std::string stored = wire.withFamily<peer::PeerProfileState>(
        [](peer::PeerProfileState& s) { return s.profiles[kDemoUid]["nickname"]; });
    EXPECT_EQ(stored, std::string(20, 'n'));

    // The comment edited in place goes alone, without the token.
    card->personalComment()->setText(QStringLiteral("new words"));
    // setText does not emit editingFinished, so the signal is raised by hand to stand for the user
    // leaving the field.
    emit card->personalComment()->editingFinished();
    ASSERT_TRUE(QTest::qWaitFor([&] { return userSets().size() == before + 2; }, kWait));
    const std::string comment = userSets().back();
    EXPECT_NE(comment.find("personal_comment=\"new words\""), std::string::npos) << comment;
    EXPECT_EQ(comment.find("krsid"), std::string::npos) << comment;
    EXPECT_EQ(comment.find("nickname"), std::string::npos) << comment;
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return me->personalComment().value_or("") == "new words"; }, kWait));

    // A refused save keeps the old values.
    peer::setUserSetAnswerCode(wire, 500);
    // The peer now answers sets with 500. The request still goes out and is counted, but neither
    // the user object nor the label may take "refused".
    card->editUserInfoActions();
    card->nickNameTextField()->setText(QStringLiteral("refused"));
    card->saveUserInfoBut()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return userSets().size() == before + 3; }, kWait));
    ASSERT_TRUE(peerRoundTrip());  // the refusal has reached the card
    EXPECT_EQ(me->nickName().value_or(""), std::string(20, 'n'));
    EXPECT_EQ(card->nicknameVal()->text(), QString(20, QLatin1Char('n')));
}

// demo2, signed in in a process of its own, asks the server for demo before and after demo
// saved a new nickname: the answer follows the save.
TEST_F(OwnCardTest, AnotherUsersQueryReturnsTheSavedNickname) {
    peer::PeerLoginScript accounts;
    // Both accounts need their fixed uids before either client signs in, because the question
    // below names demo by uid.
    accounts.accounts = {{"demo", std::to_string(kDemoUid)},
                         {"demo2", std::to_string(test::kFriendUid)}};
    wire.setLoginScript(accounts);
    auto demo2 = startChatProcess("demo2");
    signInWithWindow();
    // The other process answers with the question repeated and the nickname after it, so the
    // question also serves as the prefix to wait for. A missing answer becomes "(no answer)" and
    // fails readably.
    const std::string asked = "person " + std::to_string(kDemoUid);
    demo2->send(asked);
    EXPECT_EQ(demo2->waitLine(asked).value_or("(no answer)"), asked + " demo");

    auto me = profile->myself();
    auto* card = openFromPortrait();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->nicknameVal()->text() == "demo"; }, kWait));
    card->editUserInfoActions();
    card->nickNameTextField()->setText(QStringLiteral("星期五"));
    card->saveUserInfoBut()->click();
    // Waits until the save has come back before demo2 asks again. Without this the second question
    // could overtake the save and get the old name.
    ASSERT_TRUE(QTest::qWaitFor([&] { return me->nickName().value_or("") == "星期五"; }, kWait))
        << "the save never came back with 200";
    demo2->send(asked);
    EXPECT_EQ(demo2->waitLine(asked).value_or("(no answer)"), asked + " 星期五");
    // The "bye" is awaited so that the other process has handled the quit before the fixture is
    // taken down.
    demo2->send("quit");
    demo2->waitLine("bye");
}

// The peer as `quenda-peer --config` runs it: the two demo accounts, nothing told of their
// profiles, the demo directory.
class ProgramPeerCardTest : public OwnCardTest {
  protected:
    // Runs the parent's set-up and then undoes part of it: the profiles stored there are cleared,
    // so a nickname shown on the card cannot come from them. The directory is seeded last, with
    // the same two uids as the accounts.
    void SetUp() override {
        OwnCardTest::SetUp();
        peer::PeerLoginScript accounts;
        accounts.accounts = {{"demo", std::to_string(kDemoUid)},
                             {"demo2", std::to_string(test::kFriendUid)}};
        accounts.unknownAccounts = peer::PeerLoginScript::UnknownAccount::Create;
        wire.setLoginScript(accounts);
        wire.withFamily<peer::PeerProfileState>([](peer::PeerProfileState& s) {
            s.profiles.clear();
            return 0;
        });
        peer::seedDemoDirectory(wire, kDemoUid, test::kFriendUid);
    }
};

// The own card of an account the server knows by its sign-in alone: its name, account name and
// nickname, in the view and in the edit form.
TEST_F(ProgramPeerCardTest, TheOwnCardShowsTheAccountTheServerKnows) {
    signInWithWindow();
    auto me = profile->myself();
    // Nothing was stored for this account, so a nickname equal to the account name must come from
    // what the peer knows through the sign-in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return me->nickName().value_or("") == "demo"; }, kWait))
        << "the user query gave no nickname";
    EXPECT_EQ(me->displayName().value_or(""), "demo");
    auto* card = openFromPortrait();
    ASSERT_NE(card, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->nicknameVal()->text() == "demo"; }, kWait));
    // The three texts are read together and compared in one loop, with the label telling which row
    // failed.
    const struct {
        const char* what;
        QString shown;
    } rows[] = {{"name", card->displayNameInHeadview()->text()},
                {"account", card->passportInfoVal()->text()},
                {"nickname", card->nicknameVal()->text()}};
    for (const auto& row : rows)
        EXPECT_EQ(row.shown, QStringLiteral("demo")) << row.what;
    quenda::test::saveScreenshot(card->view()->window(), QStringLiteral("own-card-program-peer"));
    card->editUserInfoActions();
    EXPECT_EQ(card->passportTextField()->text(), QStringLiteral("demo"));
    EXPECT_EQ(card->nickNameTextField()->text(), QStringLiteral("demo"));
}

// demo2 saves a nickname in a process of its own: demo's client shows it (no remark of demo's
// hides it), and demo's name for demo2 in their group is what demo2's own mention of the name
// reads on both sides.
TEST_F(ProgramPeerCardTest, ANicknameSavedByTheOtherIsTheNameShownForThem) {
    auto demo2 = startChatProcess("demo2");
    signInWithWindow();
    auto core = test::coreOf(*facade.chatManager());
    ASSERT_TRUE(core && core->persons);
    // Looks the person up anew at each call, since the cache may hold nobody under this uid until
    // the contacts have arrived.
    auto friendOf = [&] { return core->persons->getCachedPersonById(UserId(test::kFriendUid)); };
    // The old nickname must be seen first, so that the later wait for "Demo Uno" proves a change
    // and not a first load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return friendOf() && friendOf()->nickName() == "demo2"; }, kWait));
    demo2->send("nickname Demo Uno");
    // The 200 says the server took the name. How it reaches demo's client is a separate step,
    // waited for next.
    ASSERT_EQ(demo2->waitLine("nickname ").value_or("(none)"), "nickname 200");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return friendOf() && friendOf()->nickName().value_or("") == "Demo Uno"; }, kWait))
        << "the nickname never reached demo";
    const auto person = friendOf();
    EXPECT_EQ(person->displayName().value_or(""), "Demo Uno");
    // The group id is taken from the peer's first group, with 0 standing for no group, so an empty
    // directory fails at the assertion below and not in the name lookup.
    const int64_t group = wire.withFamily<peer::SocialState>(
        [](peer::SocialState& s) { return s.groups.empty() ? int64_t{0} : s.groups.begin()->first; });
    ASSERT_NE(group, 0);
    // A mention carries "@" and the public name; the page shows the viewer's name in the group.
    EXPECT_EQ(person->groupDisplayName(group), person->publicDisplayName().value_or(""));
    demo2->send("quit");
    demo2->waitLine("bye");
}

TEST_F(OwnCardTest, TheBirthdayListsStayConsistent) {
    signInWithWindow();
    auto* card = openFromPortrait();
    ASSERT_NE(card, nullptr);
    card->editUserInfoActions();
    // The current year, from which the list sizes and expected values are worked out, so the test
    // holds in any year.
    const int n = getNowYearsInLocalTimeZone();
    QComboBox* age = card->agePopUpBut();
    QComboBox* year = card->yearPopUpBut();
    QComboBox* month = card->monthPopUpBut();
    QComboBox* day = card->dayPopUpBut();
    // One placeholder plus the years from the current one down to 1900. With 2025 that is 1 + 126
    // = 127 entries, which is 2025 - 1898. The age list has the same length, for ages 0 to 125.
    EXPECT_EQ(age->count(), n - 1898);
    EXPECT_EQ(year->count(), n - 1898);
    auto number = [](QComboBox* list) { return V3UserInfoViewController::chosenNumber(list); };
    // Years run downwards after the placeholder at index 0: the current year is at index 1, and
    // with 2025 as the current year, 2016 is at 2025 + 1 - 2016 = 10. A year of 0 picks the
    // placeholder.
    auto chooseYear = [&](int y) { year->setCurrentIndex(y == 0 ? 0 : n + 1 - y); };

    // Each step starts from the lists as the step before left them, so their order matters. The
    // four numbers are the state expected afterwards, with 0 for a blank entry.
    struct Step {
        const char* what;
        std::function<void()> act;
        int age, year, month, day;
    } steps[] = {
        {"age 30",
         [&] {
             // Index 31 is age 30, because index 0 is the placeholder and index 1 is age 0.
             // Choosing an age moves the year alone; month and day keep the 3 and 31 of the stored
             // birthday.
             age->setCurrentIndex(31);
             card->selectAgeAction();
         },
         30, n - 30, 3, 31},
        {"31 March 2016, then February",
         [&] {
             // Year and March are applied first so that the day list reaches 31 before that day is
             // chosen. February of the leap year 2016 then has to bring the day down to 29.
             chooseYear(2016);
             card->selectYearAction();
             month->setCurrentIndex(3);
             card->selectMonthAction();
             day->setCurrentIndex(31);
             month->setCurrentIndex(2);
             card->selectMonthAction();
         },
         n - 2016, 2016, 2, 29},
        {"31 March 2015, then February",
         [&] {
             // The same path in a common year, where February ends at 28. Going through March
             // again is needed because the step before left a day list for February.
             chooseYear(2015);
             card->selectYearAction();
             month->setCurrentIndex(3);
             card->selectMonthAction();
             day->setCurrentIndex(31);
             month->setCurrentIndex(2);
             card->selectMonthAction();
         },
         n - 2015, 2015, 2, 28},
        {"a year with blank month and day",
         [&] {
             // Month and day are blanked without running their actions, so it is the choice of a
             // year that must fill both with 1.
             month->setCurrentIndex(0);
             day->setCurrentIndex(0);
             chooseYear(2000);
             card->selectYearAction();
         },
         n - 2000, 2000, 1, 1},
        {"the age placeholder clears only the year",
         [&] {
             // Clearing the age blanks the year with it, while the 1 and 1 from the step before
             // stay.
             age->setCurrentIndex(0);
             card->selectAgeAction();
         },
         0, 0, 1, 1},
        {"a month while the year is blank leaves the days",
         [&] {
             // Without a year the length of February is not settled, so the day list must keep the
             // length it had before the month changed.
             const int days = day->count();
             month->setCurrentIndex(2);
             card->selectMonthAction();
             EXPECT_EQ(day->count(), days);
         },
         0, 0, 2, 1},
    };
    for (const Step& s : steps) {
        s.act();
        // The age is the plain difference of the years: 2016 gives n - 2016 whatever the month and
        // day are.
        EXPECT_EQ(number(age), s.age) << s.what;
        EXPECT_EQ(number(year), s.year) << s.what;
        EXPECT_EQ(number(month), s.month) << s.what;
        EXPECT_EQ(number(day), s.day) << s.what;
    }
    // A date chosen only in part sends no birthday.
    const size_t before = userSets().size();
    // The last step left a blank year with month 2 and day 1, and no other field was touched, so
    // the save has nothing to send. The round trip gives a stray request time to show up before
    // the counts are compared.
    card->saveUserInfoBut()->click();
    ASSERT_TRUE(peerRoundTrip());
    EXPECT_EQ(userSets().size(), before) << "nothing changed that a save would send";
}

}  // namespace
}  // namespace quenda::app
